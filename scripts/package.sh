#!/usr/bin/env bash
# Installs what is missing, builds the two programs and the manual page (not the tests) into build/
# and makes the two Debian packages with CPack: quillbridge-cli (the command line, its manual page
# and bash completion, no Qt) and quillbridge (the window, its desktop entry and icon), each with
# the README and the copyright file. Prints the packages' paths.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$here/install-deps.sh"
"$here/build.sh" quillbridge quillbridge-cli qb_man_page
rm -f "$root"/build/quillbridge*.deb
(cd "$root/build" && cpack -G DEB >/dev/null)
ls "$root"/build/quillbridge*.deb
