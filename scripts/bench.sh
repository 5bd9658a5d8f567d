#!/usr/bin/env bash
# Builds qb_bench (Release), starts throwaway servers and times the row copy against the
# psql | mariadb pipe. Arguments go to qb_bench, e.g.: scripts/bench.sh --rows 1000000:3,5000000:1 --wide-rows 30000:3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
source "$here/bench-build.sh"
bench_build qb_bench
exec "$here/with-test-servers.sh" "$build/bench/qb_bench" "$@"
