#!/usr/bin/env bash
# Measures the way back against the forward follow in the same run, at each table size of SIZES. The
# same TRANSACTIONS (each a new row, a changed row, another changed row and a deleted row over four
# tables of SIZE rows) are written once on the source while nothing follows, then applied by
# --follow, timed; and, after the cut-over, once on the destination while nothing reverses, then
# applied by --reverse, timed. Prints both apply rates and their ratio (reverse / forward); then
# --fallback with every committed destination transaction on the source (the row counts and a
# --verify-only equal, nothing doubled), its downtime and its whole run; and the largest size's
# downtime against the smallest's, which the comparison of only the rows changed since the first
# check keeps near 1 however large the tables.
#   bench/bench_reverse.sh PATH/TO/quillbridge-cli      (under scripts/with-test-servers.sh)
#   SIZES="100000 1000000" TRANSACTIONS=5000 bench/bench_reverse.sh ...
set -euo pipefail
cli=$1
transactions=${TRANSACTIONS:-5000}
read -r -a sizes <<<"${SIZES:-100000 1000000}"
source "$(dirname "$0")/clients.sh"
export PGOPTIONS="-c client_min_messages=warning"
db=qb_bench_reverse
work=$(mktemp -d /tmp/qb-bench-reverse.XXXXXX)
trap 'rm -rf "$work"' EXIT
from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$db"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$db"

# One run a size, each a process of its own; then the largest size's downtime against the smallest's.
if [ -z "${SIZE:-}" ]; then
  downtimes=()
  for size in "${sizes[@]}"; do
    SIZE=$size "$0" "$cli" | tee "$work/out"
    downtimes+=("$(sed -n 's/.*downtime_seconds \([0-9.]*\).*/\1/p' "$work/out")")
  done
  if [ "${#sizes[@]}" -gt 1 ]; then
    printf 'fallback downtime at %s rows / at %s rows: %.2f\n' "${sizes[-1]}" "${sizes[0]}" \
      "$(echo "${downtimes[-1]} / ${downtimes[0]}" | bc -l)"
  fi
  exit 0
fi
size=$SIZE
"${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db"
"${my[@]}" -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4"
"${pg[@]}" -d "$db" -v size="$size" >/dev/null <<'SQL'
SELECT set_config('bench.size', :'size', false);
DO $$ BEGIN
  FOR i IN 1..4 LOOP
    EXECUTE format('CREATE TABLE w%s (id bigint PRIMARY KEY, n int NOT NULL, label text, at timestamp)', i);
    EXECUTE format('INSERT INTO w%s SELECT g, 0, md5(g::text), now() FROM generate_series(1, %s) g', i,
                   current_setting('bench.size'));
  END LOOP;
END $$;
SQL

# The transactions of one side: OFFSET keeps the two sides' new rows and deleted rows apart. BEGIN
# and COMMIT are the same words on both.
script() {  # script OFFSET NOW [COUNT]
  python3 - "${3:-$transactions}" "$1" "$2" "$size" <<'PY'
import sys
n, offset, now, size = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
for i in range(1, n + 1):
    k = offset + i
    print(f"BEGIN; INSERT INTO w1 (id, n, label, at) VALUES ({size + k}, 1, 'new', {now}); "
          f"UPDATE w2 SET n = n + 1, at = {now} WHERE id = {k}; UPDATE w3 SET label = md5(label) WHERE id = {k}; "
          f"DELETE FROM w4 WHERE id = {k}; COMMIT;")
PY
}

wait_for() {  # wait_for COMMAND... : until it prints "ok"
  for _ in $(seq 1 6000); do [ "$("$@")" = ok ] && return 0; sleep 0.05; done
  echo "timed out" >&2; exit 1
}

# applied STEP DONE: the seconds --STEP takes until DONE prints "ok"; then it is stopped.
applied() {
  local start pid
  start=$(now)
  "$cli" --from "$from" --to "$to" "--$1" -q >"$work/$1.log" 2>&1 &
  pid=$!
  wait_for "$2"
  echo "$(now) - $start" | bc -l
  kill -INT "$pid"; wait "$pid" || true
}

# Forward: the copy and the slot, the backlog written with nothing following, then --follow applies it.
"$cli" --from "$from" --to "$to" --follow -q >"$work/follow.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  "${my[@]}" -N -B "$db" -e "SELECT phase FROM quillbridge_follow_state" 2>/dev/null | grep -q following && break
  sleep 0.1
done
kill -INT "$pid"; wait "$pid" || true
script 0 "now()" | "${pg[@]}" -d "$db" >/dev/null
forward_done() { [ "$("${my[@]}" -N -B "$db" -e "SELECT COUNT(*) FROM w4")" = $((size - transactions)) ] && echo ok; }
forward=$(applied follow forward_done)
"$cli" --from "$from" --to "$to" --cutover -q >"$work/cutover.log" 2>&1 || { cat "$work/cutover.log" >&2; exit 1; }

# Back: the application writes on the destination with nothing reversing, then --reverse applies it.
script "$transactions" "UTC_TIMESTAMP(6)" | "${my[@]}" "$db"
reverse_done() { [ "$("${pg[@]}" -d "$db" -At -c "SELECT count(*) FROM w4")" = $((size - 2 * transactions)) ] && echo ok; }
reverse=$(applied reverse reverse_done)

# A last few on the destination, then the fall back: everything there, nothing doubled.
script $((2 * transactions)) "UTC_TIMESTAMP(6)" 100 | "${my[@]}" "$db"
start=$(now)
"$cli" --from "$from" --to "$to" --fallback -v --report "$work/report.json" >"$work/fallback.log" 2>&1 ||
  { cat "$work/fallback.log" >&2; echo "fallback failed" >&2; exit 1; }
whole=$(echo "$(now) - $start" | bc -l)
grep -q "verified whole under the fence" "$work/fallback.log" &&
  { cat "$work/fallback.log" >&2; echo "a table was compared whole under the fence" >&2; exit 1; }
downtime=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["reverse"]["downtime_seconds"])' "$work/report.json")
"$cli" --from "$from" --to "$to" --verify-only --tables w1,w2,w3,w4 -q >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; echo "not equal" >&2; exit 1; }
rows=$("${pg[@]}" -d "$db" -At -c "SELECT count(*) FROM w1")
expected=$((size + 2 * transactions + 100))
[ "$rows" = "$expected" ] || { echo "w1 holds $rows rows on the source, not $expected" >&2; exit 1; }

echo "== four tables of $size rows"
printf '%-8s %12s %10s %12s\n' side transactions seconds "per second"
printf '%-8s %12d %10.2f %12.0f\n' forward "$transactions" "$forward" "$(echo "$transactions / $forward" | bc -l)"
printf '%-8s %12d %10.2f %12.0f\n' reverse "$transactions" "$reverse" "$(echo "$transactions / $reverse" | bc -l)"
printf 'reverse / forward apply rate: %.2f\n' "$(echo "$forward / $reverse" | bc -l)"
printf 'fallback: every table equal (--verify-only), w1 %d rows; downtime_seconds %.3f (the whole --fallback %.2f s)\n' \
  "$rows" "$downtime" "$whole"
