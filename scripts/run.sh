#!/usr/bin/env bash
# Installs what is missing, builds the two programs (no tests) into build-app/, and opens the window.
# A build directory of its own, so it never reconfigures the test build in build/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/install-deps.sh"
cmake -S "$root" -B "$root/build-app" -G Ninja -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-app" -j"$(nproc)" --target quillbridge quillbridge-cli
exec "$root/build-app/app/quillbridge"
