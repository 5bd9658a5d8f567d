#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and measures the way back
# (bench/bench_reverse.sh): --reverse's apply rate against --follow's on the same transactions, then
# --fallback's downtime.
#   scripts/bench-reverse.sh
#   TRANSACTIONS=20000 scripts/bench-reverse.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_reverse.sh
