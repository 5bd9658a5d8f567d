#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and measures the CPU its destination
# sessions' TLS set-up costs, against parsing the system CA bundle in each (bench/bench_tls.sh).
#   scripts/bench-tls.sh             # 5 rounds
#   ROUNDS=10 scripts/bench-tls.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_tls.sh
