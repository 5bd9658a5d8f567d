#!/usr/bin/env bash
# Installs what is missing, builds, and opens the window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-deps.sh"
"$here/build.sh"
exec "$here/../build/app/quillbridge"
