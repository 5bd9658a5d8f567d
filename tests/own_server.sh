#!/usr/bin/env bash
# The MariaDB of the tests that change a server global (ctest's fixture "own_mariadb"): started beside
# the shared servers (TLS on, as theirs), so those tests run one at a time on it while the
# rest run side by side on the shared one. Without the shared servers (QB_MY_PORT unset) nothing starts,
# and the tests skip or fail as they would.
#   own_server.sh start DIR | stop DIR
set -euo pipefail
servers=$(cd "$(dirname "$0")/../scripts" && pwd)/servers.sh
case "${1:-}" in
  start)
    "$servers" stop "$2"  # a run that ended without its cleanup
    [ -n "${QB_MY_PORT:-}" ] || exit 0
    "$servers" start-my "$2" >/dev/null ;;
  stop) "$servers" stop "$2" ;;
  *) echo "usage: own_server.sh start|stop DIR" >&2; exit 2 ;;
esac
