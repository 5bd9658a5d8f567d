#!/usr/bin/env bash
# Times quillbridge-cli over many small tables against a reference in the same run: one psql session
# dumping every table with COPY into one mariadb session creating the same tables (the DDL the tool
# writes) and loading them with LOAD DATA LOCAL, the two sessions streaming through one named pipe per
# table. Prints the seconds of each contender, best of REPS rounds, and the two ratios.
#   bench/bench_cli.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
# TABLES (default 1000), ROWS per table (100) and REPS (1) change the size.
set -euo pipefail
cli=$1
tables=${TABLES:-1000}
rows=${ROWS:-100}
reps=${REPS:-1}
source "$(dirname "$0")/clients.sh"
src=qb_bench_cli
work=$(mktemp -d /tmp/qb-bench-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT

from() { echo "postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src"; }
to() { echo "mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$1"; }
# Every table's row count added up, a hundred tables a statement.
total_rows() {
  local total=0 sql i
  for ((i = 1; i <= tables; i++)); do
    sql+=$(printf ' + (SELECT count(*) FROM t%04d)' "$i")
    if ((i % 100 == 0 || i == tables)); then
      total=$((total + $("${my[@]}" -N -B "$1" -e "SELECT 0 $sql")))
      sql=
    fi
  done
  echo "$total"
}

echo "source: $tables tables of $rows rows"
"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" <<SQL
DO \$\$ BEGIN FOR i IN 1..$tables LOOP
  EXECUTE format('CREATE TABLE t%s (id int PRIMARY KEY, name varchar(40), amount numeric(12,2), at timestamp, note text)',
                 lpad(i::text, 4, '0'));
  EXECUTE format('INSERT INTO t%s SELECT g, ''name '' || g, g * 1.5, TIMESTAMP ''2024-01-01'' + g * INTERVAL ''1 minute'', '
                 'repeat(''x'', g %% 50) FROM generate_series(1, %s) g', lpad(i::text, 4, '0'), $rows);
END LOOP; END \$\$;
SET client_min_messages = error;
ANALYZE;
SQL

# The tables as the tool creates them, for the reference.
fresh_target qb_bench_ddl
"$cli" --from "$(from)" --to "$(to qb_bench_ddl)" --no-data --indexes none --constraints none \
  --script "$work/ddl.sql" 2>/dev/null
mkdir "$work/fifo"
: >"$work/dump.sql"
cp "$work/ddl.sql" "$work/load.sql"
for ((i = 1; i <= tables; i++)); do
  t=$(printf 't%04d' "$i")
  echo "\\copy $t TO '$work/fifo/$t'" >>"$work/dump.sql"
  echo "LOAD DATA LOCAL INFILE '$work/fifo/$t' INTO TABLE $t;" >>"$work/load.sql"
done

reference() {
  fresh_target qb_bench_ref
  rm -f "$work"/fifo/*
  for ((i = 1; i <= tables; i++)); do mkfifo "$(printf '%s/fifo/t%04d' "$work" "$i")"; done
  local start end
  start=$(now)
  "${pg[@]}" -d "$src" -f "$work/dump.sql" &
  "${my[@]}" --local-infile=1 qb_bench_ref <"$work/load.sql"
  wait $!
  end=$(now)
  echo "$end - $start" | bc
}

tool() {  # tool JOBS
  fresh_target "qb_bench_j$1"
  local start end
  start=$(now)
  "$cli" --from "$(from)" --to "$(to "qb_bench_j$1")" --jobs "$1" --indexes none --constraints none 2>"$work/cli.log" \
    || { tail -20 "$work/cli.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

best() { printf '%s\n' "$@" | sort -g | head -1; }
ref=() j1=() j2=()
for ((r = 1; r <= reps; r++)); do
  ref+=("$(reference)")
  j1+=("$(tool 1)")
  j2+=("$(tool 2)")
  echo "round $r: reference ${ref[-1]} s, --jobs 1 ${j1[-1]} s, --jobs 2 ${j2[-1]} s"
done

expected=$((tables * rows))
for db in qb_bench_ref qb_bench_j1 qb_bench_j2; do
  got=$(total_rows "$db")
  [ "$got" = "$expected" ] || { echo "$db holds $got rows, expected $expected" >&2; exit 1; }
done

R=$(best "${ref[@]}") J1=$(best "${j1[@]}") J2=$(best "${j2[@]}")
printf 'reference (psql COPY -> mariadb LOAD DATA LOCAL): %.2f s\n' "$R"
printf 'quillbridge-cli --jobs 1: %.2f s, %.2f x the reference (goal: at most 1.5)\n' "$J1" "$(echo "$J1 / $R" | bc -l)"
printf 'quillbridge-cli --jobs 2: %.2f s, %.2f x faster than --jobs 1 (goal: at least 1.5)\n' "$J2" "$(echo "$J1 / $J2" | bc -l)"
for db in qb_bench_ddl qb_bench_ref qb_bench_j1 qb_bench_j2; do "${my[@]}" -e "DROP DATABASE $db"; done
"${pg[@]}" -d postgres -c "DROP DATABASE $src"
