#!/usr/bin/env bash
# Times quillbridge-cli's --check of the narrow benchmark table (bench_rows, as bench_copy.cpp makes
# it), its copy and --verify-only over the same table, in one run, and prints each as a ratio of
# the copy. Goal: each at most 0.5 x the copy.
#   bench/bench_check.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
# ROWS (default 1000000) changes the size.
set -euo pipefail
cli=$1
rows=${ROWS:-1000000}
source "$(dirname "$0")/clients.sh"
src=qb_bench_check
dst=qb_bench_check
log=$(mktemp /tmp/qb-bench-check.XXXXXX)
trap 'rm -f "$log"' EXIT

from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$dst"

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
"${my[@]}" -e "DROP DATABASE IF EXISTS $dst; CREATE DATABASE $dst CHARACTER SET utf8mb4"

timed() {  # timed LABEL ARGS...: runs the CLI, prints its seconds
  local label=$1 start end status=0
  shift
  start=$(now)
  "$cli" --from "$from" --to "$to" --tables bench_rows "$@" >"$log" 2>&1 || status=$?
  end=$(now)
  if [ "$status" != 0 ]; then
    echo "$label: exit status $status" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  echo "$end - $start" | bc
}

# The check first, as before a cut-over: after the copy it would find the table there already.
check=$(timed --check --check)
copy=$(timed copy --indexes none --constraints none)
printf 'copy: %.2f s\n' "$copy"
printf -- '--check: %.2f s, %.2f x the copy (goal: at most 0.5)\n' "$check" "$(echo "$check / $copy" | bc -l)"
if "$cli" --help | grep -q -- --verify-only; then
  verify=$(timed --verify-only --verify-only)
  printf -- '--verify-only: %.2f s, %.2f x the copy (goal: at most 0.5)\n' "$verify" "$(echo "$verify / $copy" | bc -l)"
else
  echo "--verify-only: not in this build"
fi
"${my[@]}" -e "DROP DATABASE $dst"
"${pg[@]}" -d postgres -c "DROP DATABASE $src"
