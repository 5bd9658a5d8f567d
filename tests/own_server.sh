#!/usr/bin/env bash
# The servers of ctest's fixtures own_mariadb and own_postgres (tests/CMakeLists.txt), started beside
# the shared ones: a MariaDB (TLS on, as theirs) for the tests that change a global, one at a time; a
# PostgreSQL (logical replication on) for the live-move tests. Without the shared servers
# (QB_MY_PORT unset) nothing starts, and the tests skip or fail as they would.
#   own_server.sh start-mariadb DIR | start-postgres DIR | stop DIR
set -euo pipefail
servers=$(cd "$(dirname "$0")/../scripts" && pwd)/servers.sh
start() {
  "$servers" stop "$2"  # a run that ended without its cleanup
  [ -n "${QB_MY_PORT:-}" ] || exit 0
  "$servers" "$1" "$2" >/dev/null
}
case "${1:-}" in
  start-mariadb) start start-my "$2" ;;
  start-postgres) start start-pg "$2" ;;
  stop) "$servers" stop "$2" ;;
  *) echo "usage: own_server.sh start-mariadb|start-postgres|stop DIR" >&2; exit 2 ;;
esac
