#!/usr/bin/env bash
# Runs a command with throwaway test servers: starts them, exports their QB_* variables, runs the
# command, then stops and removes them whatever the command's outcome.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d /tmp/quillbridge-servers.XXXXXX)
trap '"$here/servers.sh" stop "$dir"' EXIT
"$here/servers.sh" start "$dir"
# shellcheck disable=SC1091
source "$dir/env"
"$@"
