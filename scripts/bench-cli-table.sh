#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and times its passes over the 1M-row
# bench_rows table: the copy, then the check and the verification as ratios of it (bench/bench_cli_table.sh).
#   scripts/bench-cli-table.sh               # 1M rows, one round
#   ROWS=200000 REPS=3 scripts/bench-cli-table.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target quillbridge-cli
exec "$here/with-test-servers.sh" bash "$root/bench/bench_cli_table.sh" "$build/app/quillbridge-cli"
