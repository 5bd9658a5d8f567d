#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and measures what --resume costs after a
# run killed at 90% of a 3M-row table, against a clean run (bench/bench_resume.sh).
#   scripts/bench-resume.sh              # 1M, 1M and 3M rows
#   SMALL=100000 BIG=300000 scripts/bench-resume.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_resume.sh
