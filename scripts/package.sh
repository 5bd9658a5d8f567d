#!/usr/bin/env bash
# Installs what is missing, builds the two programs (no tests, no benchmarks) into build-app/ and
# makes the Debian package of them with CPack: the programs, the man page, the bash completion, the
# desktop entry and the icon. Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/install-deps.sh"
cmake -S "$root" -B "$root/build-app" -G Ninja -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-app" -j"$(nproc)"
(cd "$root/build-app" && cpack -G DEB >/dev/null)
ls "$root"/build-app/quillbridge_*.deb
