#!/usr/bin/env bash
# Builds qb_bench (Release), starts throwaway servers and times the row copy against the
# psql | mariadb pipe. Arguments go to qb_bench, e.g.: scripts/bench.sh --rows 1000000:3,5000000:1 --wide-rows 30000:3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target qb_bench
exec "$here/with-test-servers.sh" "$build/bench/qb_bench" "$@"
