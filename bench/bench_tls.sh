#!/usr/bin/env bash
# The CPU a run spends setting up TLS to the destination: the same runs (a 200,000-row table with
# --jobs 1, and --no-data of it with --jobs 8: 16 sessions) once with SSL_CERT_FILE naming the
# system's CA bundle, which every destination session parsed before, and once as the tool starts
# by itself, alternating. Prints the tool's user+system seconds of each and their ratio.
#   bench/bench_tls.sh PATH/TO/quillbridge-cli      (under scripts/with-test-servers.sh)
set -euo pipefail
cli=$1
rounds=${ROUNDS:-5}
bundle=${BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
source "$(dirname "$0")/clients.sh"
src=qb_bench_tls
[ -r "$bundle" ] || { echo "no CA bundle at $bundle" >&2; exit 1; }

"${pg[@]}" -d postgres -c "SET client_min_messages = error" -c "DROP DATABASE IF EXISTS $src" -c "CREATE DATABASE $src"
"${pg[@]}" -d "$src" -c "CREATE TABLE t (id int PRIMARY KEY, note text)" \
  -c "INSERT INTO t SELECT g, md5(g::text) FROM generate_series(1, 200000) g" -c "ANALYZE t"
fresh_target "$src"
from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$src"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$src"

cpu() {  # cpu [SSL_CERT_FILE] -- OPTION...: the tool's user+system seconds of one run that must succeed
  local file=$1 t
  shift
  TIMEFORMAT='%3U %3S'
  t=$( { time env -u SSL_CERT_FILE ${file:+SSL_CERT_FILE="$file"} "$cli" --from "$from" --to "$to" --mode drop -q "$@" >/dev/null 2>&1; } 2>&1 ) ||
    { echo "the run failed: $*" >&2; exit 1; }
  echo "$t" | awk '{ print $1 + $2 }'
}

declare -A sum=([copy_old]=0 [copy_new]=0 [schema_old]=0 [schema_new]=0)
for ((r = 0; r < rounds; r++)); do
  sum[copy_old]=$(echo "${sum[copy_old]} + $(cpu "$bundle" --jobs 1)" | bc)
  sum[copy_new]=$(echo "${sum[copy_new]} + $(cpu "" --jobs 1)" | bc)
  sum[schema_old]=$(echo "${sum[schema_old]} + $(cpu "$bundle" --no-data --jobs 8)" | bc)
  sum[schema_new]=$(echo "${sum[schema_new]} + $(cpu "" --no-data --jobs 8)" | bc)
done

printf '%-40s %10s %10s %7s\n' "CPU seconds over $rounds runs" bundle "as is" ratio
row() { printf '%-40s %10.2f %10.2f %7.2f\n' "$1" "$2" "$3" "$(echo "$3 / $2" | bc -l)"; }
row "copy of 200,000 rows, --jobs 1" "${sum[copy_old]}" "${sum[copy_new]}"
row "--no-data, --jobs 8 (16 sessions)" "${sum[schema_old]}" "${sum[schema_new]}"
"${my[@]}" -e "DROP DATABASE IF EXISTS $src"
"${pg[@]}" -d postgres -c "DROP DATABASE IF EXISTS $src"
