#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and times a schema-only run of 1,000
# tables with several indexes each against a statement-per-index reference (bench/bench_schema.sh).
#   scripts/bench-schema.sh
#   REPS=3 TABLES=1000 scripts/bench-schema.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_schema.sh
