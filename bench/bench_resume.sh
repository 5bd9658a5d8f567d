#!/usr/bin/env bash
# What a run killed late costs to finish, against a clean run in the same process: two tables of
# SMALL rows then one of BIG rows (default 1M, 1M, 3M), each run with --verify. A second run is
# killed (kill -9) once the source has sent 90% of the big table's rows; then the same command
# with --resume finishes it; for comparison, another run killed alike is finished by a rerun with
# --mode drop (what finished it before --resume). Prints the seconds of each and their ratios to the clean run.
#   bench/bench_resume.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
set -euo pipefail
cli=$1
small=${SMALL:-1000000}
big=${BIG:-3000000}
source "$(dirname "$0")/clients.sh"
src=qb_bench_resume
work=$(mktemp -d /tmp/qb-bench-resume.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT && echo "work: $work"

args() {
  echo --from "postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src" --to "mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$1" --verify
}
run() {  # run DATABASE [OPTION]...: seconds of one run that must succeed
  local db=$1 start end
  shift
  start=$(now)
  # shellcheck disable=SC2046
  "$cli" $(args "$db") "$@" 2>"$work/cli.log" || { tail -20 "$work/cli.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

echo "source: a_done and b_done of $small rows, c_big of $big rows"
"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" <<SQL
CREATE TABLE a_done (id int PRIMARY KEY, name varchar(40), amount numeric(12,2), note text);
CREATE TABLE b_done (id int PRIMARY KEY, a_id int REFERENCES a_done, name varchar(40) UNIQUE, note text);
CREATE TABLE c_big (id int PRIMARY KEY, b_id int REFERENCES b_done, amount numeric(12,2), note text);
INSERT INTO a_done SELECT g, 'name ' || g, g * 1.5, repeat('x', g % 50) FROM generate_series(1, $small) g;
INSERT INTO b_done SELECT g, g, 'name ' || g, repeat('y', g % 50) FROM generate_series(1, $small) g;
INSERT INTO c_big SELECT g, g % $small + 1, g * 0.5, repeat('z', g % 50) FROM generate_series(1, $big) g;
ANALYZE;
SQL

killed_run() {  # killed_run DATABASE: a run killed once the source has sent 90% of c_big; its seconds
  fresh_target "$1"
  local start pid
  start=$(now)
  # shellcheck disable=SC2046
  "$cli" $(args "$1") 2>"$work/killed.log" &
  pid=$!
  # The source's COPY of the big table tells how many rows it has sent; the smaller ones never reach 90%.
  local sent="SELECT COALESCE(MAX(tuples_processed), 0) FROM pg_stat_progress_copy WHERE datname = '$src'"
  until (( $("${pg[@]}" -d "$src" -tA -c "$sent") >= big * 9 / 10 )); do
    sleep 0.02
  done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(now) - $start" | bc
}

fresh_target qb_bench_clean
clean=$(run qb_bench_clean)

killed=$(killed_run qb_bench_killed)
resumed=$(run qb_bench_killed --resume --report "$work/resumed.json")
kept=$(python3 -c 'import json,sys; print(",".join(t["table"] for t in json.load(open(sys.argv[1]))["tables"] if t.get("resumed")))' "$work/resumed.json")
# What finished it before --resume: everything again, after a kill of its own.
killed2=$(killed_run qb_bench_rerun)
rerun=$(run qb_bench_rerun --mode drop)

printf '%-28s %8s %8s\n' "" seconds "x clean"
row() { printf '%-28s %8.2f %8.2f\n' "$1" "$2" "$(echo "$2 / $clean" | bc -l)"; }
row "clean run" "$clean"
row "killed at 90% of c_big" "$killed"
row "--resume (kept: $kept)" "$resumed"
row "killed + --resume" "$(echo "$killed + $resumed" | bc)"
row "--mode drop rerun" "$rerun"
row "killed + --mode drop rerun" "$(echo "$killed2 + $rerun" | bc)"
for db in qb_bench_clean qb_bench_killed qb_bench_rerun; do "${my[@]}" -e "DROP DATABASE IF EXISTS $db"; done
"${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $src"
