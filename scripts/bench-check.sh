#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and times --check of the 1M-row narrow
# benchmark table, its copy, then --verify-only over it, printing each as a ratio of the copy
# (bench/bench_check.sh).
#   scripts/bench-check.sh               # 1,000,000 rows
#   ROWS=100000 scripts/bench-check.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_check.sh
