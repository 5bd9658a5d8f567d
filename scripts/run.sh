#!/usr/bin/env bash
# Installs what is missing, builds the two programs (only their targets, not the tests) into build/,
# and opens the window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh"
"$here/build.sh" quillbridge quillbridge-cli
exec "$here/../build/app/quillbridge"
