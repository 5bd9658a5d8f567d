#!/usr/bin/env bash
# Installs what is missing, builds, starts throwaway PostgreSQL and MariaDB servers, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh"
"$here/build.sh"
# Side by side, one test per core: the tests that change a server global run one at a time on a
# MariaDB of their own (tests/CMakeLists.txt). Arguments go to ctest (-j 1 runs them one at a time).
"$here/with-test-servers.sh" ctest --test-dir "$here/../build" --output-on-failure -j "$(nproc)" "$@"
