#!/usr/bin/env bash
# Throwaway PostgreSQL and MariaDB servers with a sample database, to try the window or the command
# line without servers of one's own.
#   scripts/demo-servers.sh start   start both under /tmp/quillbridge-demo (or $QB_DEMO_DIR), load
#                                   scripts/sample.sql into the PostgreSQL database "qb" and print what
#                                   to type into the window and a quillbridge-cli command line
#   scripts/demo-servers.sh stop    stop both and remove the folder
# The passwords are never printed: each one is in a file readable only by its owner.
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${QB_DEMO_DIR:-/tmp/quillbridge-demo}

die() { echo "demo-servers.sh: $*" >&2; exit 1; }

# The command line to show: the installed one, else the one the scripts built into build/.
cli_program() {
  local built
  if command -v quillbridge-cli >/dev/null; then echo quillbridge-cli; return; fi
  built=$here/../build/app/quillbridge-cli
  if [ -x "$built" ]; then echo "$(cd "$(dirname "$built")" && pwd)/quillbridge-cli"; return; fi
  echo quillbridge-cli
}

show() {
  # shellcheck disable=SC1091
  source "$dir/env"
  cat <<TEXT
The demo servers run under $dir. Type these into the window:

  PostgreSQL  Host: $QB_PG_HOST   Port: $QB_PG_PORT   Database: $QB_PG_DATABASE   UserName: $QB_PG_USER
              Password: the text of $dir/pg-password
  MySQL       Host: $QB_MY_HOST   Port: $QB_MY_PORT   Database: $QB_MY_DATABASE   UserName: $QB_MY_USER
              Password: the text of $dir/mysql-password

Show a password with: cat $dir/pg-password

Or convert every table from a terminal (the passwords come from the files named here):

  PGPASSFILE=$dir/pgpass $(cli_program) \\
    --from postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$QB_PG_DATABASE \\
    --to mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$QB_MY_DATABASE \\
    --to-password-file $dir/mysql-password --mode drop

Stop the servers with: scripts/demo-servers.sh stop
TEXT
}

start() {
  if [ -f "$dir/env" ]; then
    echo "The demo servers are already running."
    show
    return
  fi
  # A start that broke off half-way leaves a folder behind: clear it first.
  "$here/servers.sh" stop "$dir"
  trap '"$here/servers.sh" stop "$dir"' ERR
  "$here/servers.sh" start "$dir"

  # shellcheck disable=SC1091
  source "$dir/env"
  (
    umask 077
    printf '%s' "$QB_PG_PASSWORD" > "$dir/pg-password"
    printf '%s' "$QB_MY_PASSWORD" > "$dir/mysql-password"
    # libpq's password file; a ':' or '\' in the password is escaped as that file wants it.
    printf '%s:%s:*:%s:%s\n' "$QB_PG_HOST" "$QB_PG_PORT" "$QB_PG_USER" \
      "$(printf '%s' "$QB_PG_PASSWORD" | sed 's/[\\:]/\\&/g')" > "$dir/pgpass"
    printf '[client]\nhost=%s\nport=%s\nuser=%s\npassword=%s\n' \
      "$QB_MY_HOST" "$QB_MY_PORT" "$QB_MY_USER" "$QB_MY_PASSWORD" > "$dir/mysql-client.cnf"
  )

  # Both logins are checked the way the window makes them: over TCP with the password.
  PGPASSWORD=$QB_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER" \
    -d "$QB_PG_DATABASE" -f "$here/sample.sql" >/dev/null
  mariadb --defaults-file="$dir/mysql-client.cnf" --protocol=TCP -e "SELECT 1" "$QB_MY_DATABASE" >/dev/null
  trap - ERR
  show
}

case "${1:-}" in
  start) start ;;
  stop) "$here/servers.sh" stop "$dir" ;;
  *) die "usage: demo-servers.sh start|stop" ;;
esac
