#!/usr/bin/env bash
# One big table (default 3M rows, a secondary index), copied in ranges: --jobs N against --jobs 1
# and against N concurrent split pipes on the same table (\copy of a key range | LOAD DATA LOCAL,
# then one ALTER TABLE for the index: the ceiling), in the same process; then a --jobs N run killed
# (kill -9) once 90% of the rows are committed and finished by --resume, against the clean run.
# Prints the seconds of each and their ratios.
#   bench/bench_split.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
set -euo pipefail
cli=$1
big=${BIG:-3000000}
jobs=${JOBS:-8}
source "$(dirname "$0")/clients.sh"
src=qb_bench_split
work=$(mktemp -d /tmp/qb-bench-split.XXXXXX)
trap 'rm -rf "$work"' EXIT

args() { echo --from "postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src" --to "mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$1"; }
run() {  # run DATABASE [OPTION]...: seconds of one run that must succeed
  local db=$1 start end
  shift
  start=$(now)
  # shellcheck disable=SC2046
  "$cli" $(args "$db") "$@" 2>"$work/cli.log" || { tail -20 "$work/cli.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}
count() { "${my[@]}" -N -e "SELECT count(*) FROM $1.c_big"; }

echo "source: c_big of $big rows; $jobs jobs; MariaDB's innodb_log_file_size $("${my[@]}" -N -e "SELECT @@innodb_log_file_size DIV 1048576")M"
"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" <<SQL
CREATE TABLE c_big (id int PRIMARY KEY, b_id int, amount numeric(12,2), note text);
INSERT INTO c_big SELECT g, g % 100000, g * 0.5, repeat('z', g % 50) FROM generate_series(1, $big) g;
CREATE INDEX c_big_b ON c_big (b_id);
ANALYZE c_big;
SQL

# The ceiling: N pipes on disjoint key ranges into the table without its index, then the index.
pipes() {
  fresh_target "$1"
  "${my[@]}" "$1" -e "CREATE TABLE c_big (id int NOT NULL PRIMARY KEY, b_id int, amount decimal(12,2), note longtext) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"
  local start i low high
  start=$(now)
  for ((i = 0; i < jobs; i++)); do
    low=$((i * big / jobs + 1)) high=$(((i + 1) * big / jobs + 1))
    "${pg[@]}" -d "$src" -c "\\copy (SELECT id, b_id, amount, note FROM c_big WHERE id >= $low AND id < $high) TO STDOUT" |
      "${my[@]}" --local-infile=1 "$1" -e "LOAD DATA LOCAL INFILE '/dev/stdin' INTO TABLE c_big CHARACTER SET utf8mb4" &
  done
  wait
  local loaded
  loaded=$(now)
  "${my[@]}" "$1" -e "ALTER TABLE c_big ADD INDEX c_big_b (b_id)"
  echo "$(now) - $loaded" | bc >"$work/alter"
  echo "$(now) - $start" | bc
}

killed_run() {  # killed_run DATABASE: a --jobs run killed once 90% of the rows are committed; its seconds
  fresh_target "$1"
  local start pid done=0
  start=$(now)
  # shellcheck disable=SC2046
  "$cli" $(args "$1") --jobs "$jobs" 2>"$work/killed.log" &
  pid=$!
  local committed="SELECT COALESCE(SUM(rows_copied), 0) FROM $1.quillbridge_run_state WHERE part <> ''"
  until ((done >= big * 9 / 10)); do
    sleep 0.02
    done=$("${my[@]}" -N -e "$committed" 2>/dev/null || echo 0)
  done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(now) - $start" | bc
}

fresh_target qb_bench_one
one=$(run qb_bench_one --jobs 1)
fresh_target qb_bench_split
split=$(run qb_bench_split --jobs "$jobs")
ceiling=$(pipes qb_bench_pipes)
for db in qb_bench_one qb_bench_split qb_bench_pipes; do
  [ "$(count $db)" = "$big" ] || { echo "$db: $(count $db) rows, not $big" >&2; exit 1; }
done
killed=$(killed_run qb_bench_killed)
left=$(count qb_bench_killed)
resumed=$(run qb_bench_killed --jobs "$jobs" --resume)
[ "$(count qb_bench_killed)" = "$big" ] || { echo "resumed: $(count qb_bench_killed) rows" >&2; exit 1; }

printf '%-34s %8s %8s\n' "" seconds ratio
row() { printf '%-34s %8.2f %8.2f  %s\n' "$1" "$2" "$(echo "$2 / $3" | bc -l)" "$4"; }
row "--jobs 1" "$one" "$one" "x --jobs 1"
row "--jobs $jobs (split)" "$split" "$one" "x --jobs 1 (goal 0.5 or less)"
row "$jobs split pipes + ALTER" "$ceiling" "$ceiling" ""
row "  of which the ALTER" "$(cat "$work/alter")" "$ceiling" "x the pipes"
row "--jobs $jobs against the pipes" "$split" "$ceiling" "x the pipes (goal 1.15 or less)"
row "killed at 90% ($left rows kept)" "$killed" "$split" "x clean --jobs $jobs"
row "--resume" "$resumed" "$split" "x clean --jobs $jobs (goal 0.25 or less)"
for db in qb_bench_one qb_bench_split qb_bench_pipes qb_bench_killed; do "${my[@]}" -e "DROP DATABASE IF EXISTS $db"; done
"${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $src"
