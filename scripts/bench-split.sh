#!/usr/bin/env bash
# Builds a Release quillbridge-cli, starts throwaway servers and measures a big table copied in
# ranges: --jobs N against --jobs 1 and N split pipes, and --resume after a kill at 90%
# (bench/bench_split.sh).
#   scripts/bench-split.sh               # 3M rows, 8 jobs
#   BIG=5000000 JOBS=4 scripts/bench-split.sh
# Its MariaDB gets a redo log sized for several sessions loading one table (the test servers' 256M
# makes them wait on its checkpoints); QB_MY_SERVER_OPTION= (empty) keeps the test servers' own.
set -euo pipefail
export QB_MY_SERVER_OPTION=${QB_MY_SERVER_OPTION---innodb-log-file-size=3G}
source "$(dirname "$0")/bench-build.sh"
bench_cli bench_split.sh
