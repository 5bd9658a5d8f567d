#!/usr/bin/env bash
# Times quillbridge-cli's passes over one large table in the same run: the copy (the CLI converting the
# table into a fresh database), then --check (when the program has it) and --verify-only against that
# copy, and prints each pass as a ratio of the copy's time. The table is the row benchmark's narrow
# bench_rows (bench/bench_copy.cpp).
#   bench/bench_cli_table.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
# ROWS (default 1000000) changes the size; REPS (default 1) repeats every pass and keeps the best.
set -euo pipefail
cli=$1
rows=${ROWS:-1000000}
reps=${REPS:-1}
: "${QB_PG_PORT:?run under scripts/with-test-servers.sh}"

# Passwords reach the clients through their environment only.
export PGPASSWORD=$QB_PG_PASSWORD MYSQL_PWD=$QB_MY_PASSWORD
pg=(psql -X -q -v ON_ERROR_STOP=1 -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER")
my=(mariadb --no-defaults -h "$QB_MY_HOST" -P "$QB_MY_PORT" -u "$QB_MY_USER")
src=qb_bench_table
dst=qb_bench_table
work=$(mktemp -d /tmp/qb-bench-table.XXXXXX)
trap 'rm -rf "$work"' EXIT
from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$dst"

now() { date +%s.%N; }

echo "source: bench_rows, $rows rows"
"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" <<SQL
CREATE TABLE bench_rows (id serial PRIMARY KEY, name varchar(40), amount numeric(12,2), qty integer, flag boolean,
                         ts timestamp, note text);
INSERT INTO bench_rows (name, amount, qty, flag, ts, note)
  SELECT left(md5(i::text), 5 + i % 35), ((i::bigint * 7919) % 100000000) / 100.0 - 500000,
         (i::bigint * 104729) % 2000000 - 1000000, i % 3 = 0, timestamp '2000-01-01' + i * interval '17 seconds',
         left(md5(i::text) || md5((i + 1)::text), i % 50)
  FROM generate_series(1, $rows) i;
VACUUM (FREEZE, ANALYZE) bench_rows;
SQL

# pass NAME EXPECTED-STATUS OPTION...: runs the CLI over the table and prints its seconds.
pass() {
  local name=$1 expected=$2 start end status=0
  shift 2
  start=$(now)
  "$cli" --from "$from" --to "$to" --tables bench_rows "$@" >"$work/$name.out" 2>"$work/$name.log" || status=$?
  end=$(now)
  if [ "$status" != "$expected" ]; then
    echo "$name: exit status $status, expected $expected" >&2
    tail -20 "$work/$name.log" >&2
    exit 1
  fi
  echo "$end - $start" | bc
}

has_check=0
"$cli" --help | grep -q -- '--check' && has_check=1
best() { printf '%s\n' "$@" | sort -g | head -1; }
copy=() check=() verify=()
for ((r = 1; r <= reps; r++)); do
  "${my[@]}" -e "DROP DATABASE IF EXISTS $dst; CREATE DATABASE $dst CHARACTER SET utf8mb4"
  copy+=("$(pass copy 0)")
  line="round $r: copy ${copy[-1]} s"
  if ((has_check)); then
    check+=("$(pass check 0 --check)")
    line+=", --check ${check[-1]} s"
  fi
  verify+=("$(pass verify 0 --verify-only)")
  line+=", --verify-only ${verify[-1]} s"
  echo "$line"
done
grep -q "equal" "$work/verify.log" || { echo "the verification did not find the copy equal" >&2; cat "$work/verify.log" >&2; exit 1; }

C=$(best "${copy[@]}")
printf 'copy (quillbridge-cli converting the table): %.2f s\n' "$C"
if ((has_check)); then
  K=$(best "${check[@]}")
  printf -- '--check: %.2f s, %.2f x the copy (goal: at most 0.5)\n' "$K" "$(echo "$K / $C" | bc -l)"
fi
V=$(best "${verify[@]}")
printf -- '--verify-only: %.2f s, %.2f x the copy (goal: at most 0.5)\n' "$V" "$(echo "$V / $C" | bc -l)"
"${my[@]}" -e "DROP DATABASE $dst"
"${pg[@]}" -d postgres -c "DROP DATABASE $src"
