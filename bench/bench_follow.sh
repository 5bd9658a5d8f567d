#!/usr/bin/env bash
# Measures the follow against the source's own pace in the same run. pgbench writes single-row
# transactions (an insert, an update, a delete by key, round robin over four tables) at full speed
# for SECONDS_WRITING while nothing follows; then --cutover applies that backlog, timed. Prints the
# source's commit rate, the apply rate and the ratio cut-over time / writing time (goal: at most
# 0.5), the cut-over's peak memory for that backlog and for one twice as big (goal: flat), and the
# largest lag --follow showed while following the same writer live (goal: under one second).
# First, the cut-over's downtime while a writer runs across it, against a full --verify-only of the
# same tables in the same run: on a film-rental database (bench/film_rental.sql; goal: at most 1 s)
# and on a table of 1M rows, with a key and without one (goal: at most a quarter of the --verify-only).
#   bench/bench_follow.sh PATH/TO/quillbridge-cli      (under scripts/with-test-servers.sh)
# LIVE_ONLY=1 measures only the lag behind a live writer; DOWNTIME_ONLY=1 only the downtime.
set -euo pipefail
cli=$1
seconds=${SECONDS_WRITING:-20}
clients=${CLIENTS:-4}
source "$(dirname "$0")/clients.sh"
export PGOPTIONS="-c client_min_messages=warning"
db=qb_bench_follow
work=$(mktemp -d /tmp/qb-bench-follow.XXXXXX)
writer=
trap 'rm -rf "$work"; [ -z "$writer" ] || kill "$writer" 2>/dev/null' EXIT
pgbench=${PGBENCH:-/usr/lib/postgresql/15/bin/pgbench}

from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$db"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$db"

fresh() {
  "${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
  "${my[@]}" -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
  "${pg[@]}" -d "$db" <<'SQL'
DO $$ BEGIN
  FOR i IN 1..4 LOOP
    EXECUTE format('CREATE TABLE w%s (id bigint PRIMARY KEY, n int NOT NULL, label text, at timestamptz)', i);
    EXECUTE format('INSERT INTO w%s SELECT g, 0, md5(g::text), now() FROM generate_series(1, 100000) g', i);
  END LOOP;
END $$;
SQL
}

# One transaction a call: a new row, a changed row and a deleted row, each on its own table.
cat >"$work/write.sql" <<'SQL'
\set id random(1, 100000)
INSERT INTO w1 (id, n, label, at) VALUES (1000000 + nextval('s'), 1, 'new', now());
UPDATE w2 SET n = n + 1, at = now() WHERE id = :id;
UPDATE w3 SET label = md5(label) WHERE id = :id;
DELETE FROM w4 WHERE id = :id;
SQL

# The copy and the slot, then nothing follows while the writer runs.
start_follow_and_stop() {
  "$cli" --from "$from" --to "$to" --follow -q >"$work/follow.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 600); do
    "${my[@]}" -N -B "$db" -e "SELECT phase FROM quillbridge_follow_state" 2>/dev/null | grep -q following && break
    sleep 0.1
  done
  kill -INT "$pid"; wait "$pid" || true
}

write_for() {  # write_for SECONDS: the number of transactions committed
  "$pgbench" -n -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER" -c "$clients" -j "$clients" -T "$1" \
    -f "$work/write.sql" "$db" 2>/dev/null | awk '/number of transactions actually processed/ {split($0, a, ": "); split(a[2], b, "/"); print b[1]}'
}

cutover() {  # prints seconds and peak kB
  local start end
  start=$(now)
  /usr/bin/time -f "%M" -o "$work/rss" "$cli" --from "$from" --to "$to" --cutover -q >"$work/cutover.log" 2>&1 ||
    { cat "$work/cutover.log" >&2; echo "cut-over failed" >&2; exit 1; }
  end=$(now)
  echo "$(echo "$end - $start" | bc -l) $(cat "$work/rss")"
}

run_backlog() {  # run_backlog SECONDS
  fresh >/dev/null
  "${pg[@]}" -d "$db" -c "CREATE SEQUENCE s" >/dev/null
  start_follow_and_stop
  local statements start end written
  start=$(now)
  statements=$(write_for "$1")
  end=$(now)
  written=$(echo "$end - $start" | bc -l)
  read -r cut rss < <(cutover)
  # pgbench counts its script runs: each is four source transactions.
  local txns=$((statements * 4))
  printf '%-10s %8d %10.0f %10.0f %10.2f %10.2f %8.3f %10d\n' "${1}s" "$txns" "$(echo "$txns / $written" | bc -l)" \
    "$(echo "$txns / $cut" | bc -l)" "$written" "$cut" "$(echo "$cut / $written" | bc -l)" "$rss"
}

# The cut-over with the application still writing (pgbench at RATE transactions/s until the fence
# refuses it): the report's downtime, then a full --verify-only of the fenced source, timed.
run_downtime() {  # run_downtime NAME SETUP_FILE WRITE_FILE
  "${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db" >/dev/null
  "${my[@]}" -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
  "${pg[@]}" -d "$db" -f "$2" >/dev/null
  start_follow_and_stop
  "$pgbench" -n -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER" -c 2 -j 2 -R "${RATE:-200}" -T 600 -f "$3" "$db" \
    >/dev/null 2>&1 &
  writer=$!
  local start end rows
  sleep 2
  "$cli" --from "$from" --to "$to" --cutover -q --report "$work/report.json" >"$work/cutover.log" 2>&1 ||
    { cat "$work/cutover.log" >&2; echo "cut-over failed" >&2; exit 1; }
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  writer=
  local downtime
  downtime=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["follow"]["cutover"]["downtime_seconds"])' \
    "$work/report.json")
  start=$(now)
  "$cli" --from "$from" --to "$to" --verify-only -q >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; echo "--verify-only found a difference" >&2; exit 1; }
  end=$(now)
  rows=$("${pg[@]}" -d "$db" -At -c "SELECT sum(n_live_tup) FROM pg_stat_user_tables")
  "$cli" --from "$from" --to "$to" --unfence -q >/dev/null 2>&1
  printf '%-12s %10s %12.3f %14.3f %8.3f\n' "$1" "$rows" "$downtime" "$(echo "$end - $start" | bc -l)" \
    "$(echo "$downtime / ($end - $start)" | bc -l)"
}

if [ -z "${LIVE_ONLY:-}" ]; then
  cat >"$work/rental.sql" <<'SQL'
\set c random(1, 599)
\set i random(1, 4581)
BEGIN;
INSERT INTO rental (rental_date, inventory_id, customer_id, staff_id) VALUES (now(), :i, :c, 1) RETURNING rental_id \gset
INSERT INTO payment (customer_id, staff_id, rental_id, amount, payment_date) VALUES (:c, 1, :rental_id, 2.99, now());
UPDATE customer SET last_update = now() WHERE customer_id = :c;
END;
SQL
  cat >"$work/million.sql" <<'SQL'
CREATE TABLE big (id bigint PRIMARY KEY, n int NOT NULL, label text, at timestamptz);
INSERT INTO big SELECT g, 0, md5(g::text), now() FROM generate_series(1, 1000000) g;
CREATE SEQUENCE s START 2000000;
SQL
  cat >"$work/big.sql" <<'SQL'
\set id random(1, 1000000)
UPDATE big SET n = n + 1, at = now() WHERE id = :id;
INSERT INTO big VALUES (nextval('s'), 1, 'new', now());
SQL
  # A table without a key, written as pgbench writes its history: REPLICA IDENTITY FULL, inserts.
  cat >"$work/keyless.sql" <<'SQL'
CREATE TABLE hist (tid int, bid int, aid int, delta int, mtime timestamp, filler char(22));
ALTER TABLE hist REPLICA IDENTITY FULL;
INSERT INTO hist SELECT g % 10, 1, g, g % 5000, now()::timestamp, NULL FROM generate_series(1, 1000000) g;
SQL
  cat >"$work/hist.sql" <<'SQL'
\set aid random(1, 1000000)
\set delta random(-5000, 5000)
INSERT INTO hist VALUES (:aid % 10, 1, :aid, :delta, now()::timestamp, NULL);
SQL
  echo "downtime: the cut-over while pgbench writes ${RATE:-200} transactions/s, against a full --verify-only"
  printf '%-12s %10s %12s %14s %8s\n' database rows downtime_s verify_only_s ratio
  run_downtime film-rental "$(dirname "$0")/film_rental.sql" "$work/rental.sql"
  run_downtime 1M-rows "$work/million.sql" "$work/big.sql"
  run_downtime 1M-keyless "$work/keyless.sql" "$work/hist.sql"
  echo "goals: film-rental downtime at most 1 s; 1M-rows ratio at most 0.25; 1M-keyless downtime near 1M-rows'"
fi
[ -n "${DOWNTIME_ONLY:-}" ] && exit 0

if [ -z "${LIVE_ONLY:-}" ]; then
  echo "backlog: $clients pgbench clients writing single-row transactions, nothing following; then --cutover"
  printf '%-10s %8s %10s %10s %10s %10s %8s %10s\n' writing txns commit/s apply/s write_s cutover_s ratio peak_kB
  run_backlog "$seconds"
  run_backlog $((seconds * 2))
fi

# Following live: the largest lag the follow's log lines showed while the writer ran.
fresh >/dev/null
"${pg[@]}" -d "$db" -c "CREATE SEQUENCE s" >/dev/null
"$cli" --from "$from" --to "$to" --follow -v >"$work/live.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do grep -q "following the changes since" "$work/live.log" && break; sleep 0.1; done
write_for "$seconds" >/dev/null
sleep 2
kill -INT "$pid"; wait "$pid" || true
# "following: lag 1.2 MB, 0.4 s; ...": the seconds of each line while the writer ran
lags=$(grep -o 'lag [^;]*;' "$work/live.log" | sed -E 's/.*, ([0-9.]+) s;/\1/' || true)
max_lag=$(echo "$lags" | sort -g | tail -1)
median_lag=$(echo "$lags" | sort -g | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}')
echo "live: lag each second (s): $(echo $lags | tr "\n" " ")"
echo "live: lag while following the writer: median ${median_lag:-?} s, largest ${max_lag:-?} s (goal: under 1 s)"
"$cli" --from "$from" --to "$to" --cutover -q >/dev/null 2>&1 || true
"${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $db" >/dev/null
"${my[@]}" -e "DROP DATABASE IF EXISTS $db"
