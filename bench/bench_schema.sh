#!/usr/bin/env bash
# Times a schema-only run (--no-data) of many tables with several indexes and a foreign key each
# against a reference in the same run: the same statements the tool writes with --script (CREATE
# TABLE, then one CREATE INDEX per index, then the foreign keys) fed to one mariadb session, a
# statement per index. Prints tables per second of each, best of REPS rounds, and the ratio.
#   bench/bench_schema.sh PATH/TO/quillbridge-cli        (under scripts/with-test-servers.sh)
# TABLES (default 1000) and REPS (1) change the size.
set -euo pipefail
cli=$1
tables=${TABLES:-1000}
reps=${REPS:-1}
source "$(dirname "$0")/clients.sh"
src=qb_bench_schema
work=$(mktemp -d /tmp/qb-bench-schema.XXXXXX)
trap 'rm -rf "$work"' EXIT

from() { echo "postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src"; }
to() { echo "mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$1"; }
count_indexes() {
  "${my[@]}" -N -B "$1" -e "SELECT count(DISTINCT table_name, index_name) FROM information_schema.statistics
                            WHERE table_schema = DATABASE()"
}

echo "source: $tables tables, each with a primary key, four indexes and a foreign key"
"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" <<SQL
DO \$\$ BEGIN FOR i IN 1..$tables LOOP
  EXECUTE format('CREATE TABLE t%s (id int PRIMARY KEY, parent int %s, code varchar(40) UNIQUE, name varchar(100), '
                 'state smallint, amount numeric(12,2), at timestamp, note text)',
                 lpad(i::text, 4, '0'),
                 CASE WHEN i > 1 THEN format('REFERENCES t%s', lpad((i - 1)::text, 4, '0')) ELSE '' END);
  EXECUTE format('CREATE INDEX t%1\$s_name ON t%1\$s (name)', lpad(i::text, 4, '0'));
  EXECUTE format('CREATE INDEX t%1\$s_state_at ON t%1\$s (state, at)', lpad(i::text, 4, '0'));
  EXECUTE format('CREATE INDEX t%1\$s_parent ON t%1\$s (parent)', lpad(i::text, 4, '0'));
END LOOP; END \$\$;
SQL

# The statements as the tool writes them, one CREATE INDEX each, for the reference.
"$cli" --from "$(from)" --to "$(to mysql)" --no-data --script "$work/ddl.sql" 2>/dev/null

reference() {
  fresh_target qb_bench_ref
  local start end
  start=$(now)
  "${my[@]}" qb_bench_ref <"$work/ddl.sql"
  end=$(now)
  echo "$end - $start" | bc
}

tool() {
  fresh_target qb_bench_tool
  local start end
  start=$(now)
  "$cli" --from "$(from)" --to "$(to qb_bench_tool)" --no-data 2>"$work/cli.log" || { tail -20 "$work/cli.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

best() { printf '%s\n' "$@" | sort -g | head -1; }
ref=() run=()
for ((r = 1; r <= reps; r++)); do
  ref+=("$(reference)")
  run+=("$(tool)")
  echo "round $r: reference ${ref[-1]} s, quillbridge-cli ${run[-1]} s"
done

# Both hold every table, index and key.
a=$(count_indexes qb_bench_ref) b=$(count_indexes qb_bench_tool)
[ "$a" = "$b" ] || { echo "indexes: reference $a, tool $b" >&2; exit 1; }

R=$(best "${ref[@]}") T=$(best "${run[@]}")
printf 'reference (CREATE TABLE, a CREATE INDEX per index, the keys; one mariadb session): %.2f s, %.1f tables/s\n' \
  "$R" "$(echo "$tables / $R" | bc -l)"
printf 'quillbridge-cli --no-data: %.2f s, %.1f tables/s (goal: 30), %.2f x the reference'"'"'s speed\n' \
  "$T" "$(echo "$tables / $T" | bc -l)" "$(echo "$R / $T" | bc -l)"
for db in qb_bench_ref qb_bench_tool; do "${my[@]}" -e "DROP DATABASE $db"; done
"${pg[@]}" -d postgres -c "DROP DATABASE $src"
