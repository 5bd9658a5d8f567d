#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and times it over 1,000 small tables
# against one psql COPY session feeding one mariadb LOAD DATA LOCAL session (bench/bench_cli.sh).
#   scripts/bench-cli.sh                 # 1,000 tables of 100 rows, one round
#   REPS=3 TABLES=1000 scripts/bench-cli.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_cli.sh
