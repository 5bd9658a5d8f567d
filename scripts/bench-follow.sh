#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and measures the follow (bench/bench_follow.sh):
# the cut-over of a backlog against the time it took to write it, and the lag behind a writer at
# full speed.
#   scripts/bench-follow.sh
#   SECONDS_WRITING=30 CLIENTS=4 scripts/bench-follow.sh
set -euo pipefail
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_follow.sh
