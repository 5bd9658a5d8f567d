#!/usr/bin/env bash
# Installs what is missing, builds, starts throwaway PostgreSQL and MariaDB servers, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh"
"$here/build.sh"
# One test at a time: some tests change the servers' global settings (local_infile,
# max_allowed_packet) that a test running beside them would see.
"$here/with-test-servers.sh" ctest --test-dir "$here/../build" --output-on-failure "$@"
