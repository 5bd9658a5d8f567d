#!/usr/bin/env bash
# Throwaway PostgreSQL 15 and MariaDB servers on free loopback ports, each with a password-protected
# user reached over TCP. MariaDB offers TLS with a certificate made here; QB_MY_TLS=0 starts it without.
# QB_MY_SERVER_OPTION, one mariadbd option, is given to the server of start-my (and its restarts),
# after the defaults, which it overrides;
# QB_PG_SERVER_OPTIONS, postgres "-c name=value" options, to the server of start-pg (the later wins).
#   scripts/servers.sh start DIR   start both under DIR; writes DIR/env (mode 600) with the QB_* variables
#   scripts/servers.sh start-my DIR  start only MariaDB; DIR/env holds plain QB_MY_* lines
#   scripts/servers.sh kill-my DIR   kill that MariaDB at once (SIGKILL), as a crash would
#   scripts/servers.sh restart-my DIR  start it again on its data, port and TLS setting
#   scripts/servers.sh start-pg DIR  start only PostgreSQL; DIR/env holds plain QB_PG_* lines
#   scripts/servers.sh stop-pg DIR   stop that PostgreSQL (fast shutdown: its sessions are ended)
#   scripts/servers.sh restart-pg DIR  start it again on its data and port
#   scripts/servers.sh stop DIR    stop both and remove DIR
set -euo pipefail

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

die() { echo "servers.sh: $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

random_secret() { head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20; }

# Run a command as the unprivileged owner of a server's files when we are root.
as_owner() {
  local owner=$1; shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$owner" -- "$@"; else "$@"; fi
}

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

pg_owner() { [ "$(id -u)" -eq 0 ] && echo postgres || id -un; }

# Starts PostgreSQL on a data directory made by start_pg, on the port start_pg wrote beside it.
# Tests run side by side on it: slots and senders for each follow at once, and connections enough
# that a slot's initial snapshot (which counts every transaction id since the oldest one running,
# whichever database wrote it) stays under its limit of one per possible backend.
run_pg() {
  local dir=$1 port
  port=$(cat "$dir/pg/port")
  as_owner "$(pg_owner)" "$PG_BIN/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c wal_level=logical -c max_replication_slots=64 -c max_wal_senders=64 -c max_connections=1000 $(cat "$dir/pg/options" 2>/dev/null)" \
    start >/dev/null || { cat "$dir/pg/server.log" >&2; die "PostgreSQL did not start"; }
}

stop_pg() {
  local dir=$1
  as_owner "$(pg_owner)" "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m fast -w -t 60 stop >/dev/null || die "PostgreSQL did not stop"
}

start_pg() {
  local dir=$1 port=$2 password=$3 owner
  owner=$( [ "$(id -u)" -eq 0 ] && echo postgres || id -un )
  mkdir -p "$dir/pg"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pg"
  local pwfile="$dir/pg/.superpw"
  random_secret > "$pwfile"; chmod 600 "$pwfile"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pwfile"
  as_owner "$owner" "$PG_BIN/initdb" -D "$dir/pg/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --pwfile="$pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/pg/initdb.log" 2>&1 || { cat "$dir/pg/initdb.log" >&2; die "initdb failed"; }
  # wal_level=logical and the slots and senders let the tests follow changes by logical replication. Its
  # walsender (replication=database) matches pg_hba's ordinary lines, not the "replication" ones, so
  # initdb's "host all all 127.0.0.1/32 scram-sha-256" lets the REPLICATION role in with its password.
  echo "$port" > "$dir/pg/port"
  printf '%s' "${QB_PG_SERVER_OPTIONS:-}" > "$dir/pg/options"
  run_pg "$dir"
  as_owner "$owner" "$PG_BIN/psql" -h "$dir/pg" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<SQL >/dev/null
CREATE ROLE qb LOGIN CREATEDB REPLICATION PASSWORD '$password';
CREATE DATABASE qb OWNER qb;
SQL
}

# A throwaway CA and a server certificate signed by it, so that the destination offers TLS as MySQL 8
# does by default.
make_certs() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quillbridge test CA" \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" >/dev/null 2>&1 || die "openssl: CA failed"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server-key.pem" -out "$dir/server.csr" >/dev/null 2>&1 || die "openssl: key failed"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial -days 2 \
    -out "$dir/server-cert.pem" >/dev/null 2>&1 || die "openssl: certificate failed"
  chmod 644 "$dir"/*.pem
}

# Starts mariadbd on a data directory made by start_my, with the settings start_my wrote beside it.
# Its binary log is on, of whole rows, so that a move's changes on it can be followed back; each
# server keeps its own log under its own data directory.
run_mariadbd() {
  local dir=$1 user_opt=() tls_opt=() extra_opt=() port flush
  port=$(cat "$dir/my/port"); flush=$(cat "$dir/my/flush")
  if [ -s "$dir/my/option" ]; then extra_opt=("$(cat "$dir/my/option")"); fi
  if [ -d "$dir/my/tls" ]; then
    tls_opt=(--ssl-ca="$dir/my/tls/ca.pem" --ssl-cert="$dir/my/tls/server-cert.pem" --ssl-key="$dir/my/tls/server-key.pem")
  fi
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=mysql); fi
  mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/my/data" --tmpdir="$dir/my/tmp" --socket="$dir/my/mysqld.sock" \
    --pid-file="$dir/my/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --local-infile=1 \
    --log-bin="$dir/my/data/binlog" --binlog-format=ROW --binlog-row-image=FULL --server-id=1 \
    --binlog-expire-logs-seconds=86400 --innodb-flush-log-at-trx-commit="$flush" --innodb-buffer-pool-size=512M \
    --innodb-log-file-size=256M --max-allowed-packet=64M --max-connections=500 "${tls_opt[@]}" "${extra_opt[@]}" \
    --log-error="$dir/my/server.log" >/dev/null 2>&1 &
  wait_for 60 mariadb-admin --no-defaults --socket="$dir/my/mysqld.sock" -uroot ping \
    || { cat "$dir/my/server.log" >&2; die "MariaDB did not start"; }
}

# FLUSH is innodb_flush_log_at_trx_commit: 0 is fastest; 2 keeps every commit through a killed server.
start_my() {
  local dir=$1 port=$2 password=$3 flush=${4:-0} user_opt=()
  mkdir -p "$dir/my"
  if [ "${QB_MY_TLS:-1}" = 1 ]; then
    make_certs "$dir/my/tls"
  fi
  echo "$port" > "$dir/my/port"; echo "$flush" > "$dir/my/flush"
  printf '%s' "${QB_MY_SERVER_OPTION:-}" > "$dir/my/option"
  # A temporary directory of its own: servers installed at the same moment name their temporary
  # files alike in a shared /tmp.
  mkdir -p "$dir/my/tmp"
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=mysql); chown -R mysql: "$dir/my"; fi
  mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/my/data" --tmpdir="$dir/my/tmp" \
    --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/my/install.log" 2>&1 || { cat "$dir/my/install.log" >&2; die "mariadb-install-db failed"; }
  run_mariadbd "$dir"
  mariadb --no-defaults --socket="$dir/my/mysqld.sock" -uroot <<SQL
CREATE USER 'qb'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'qb'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'qb'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'qb'@'localhost' WITH GRANT OPTION;
CREATE DATABASE qb CHARACTER SET utf8mb4;
SQL
}

start() {
  local dir=$1
  mkdir -p "$dir"; chmod 755 "$dir"
  local pg_port my_port pg_pw my_pw
  pg_port=$(free_port); my_port=$(free_port)
  pg_pw=$(random_secret); my_pw=$(random_secret)
  start_pg "$dir" "$pg_port" "$pg_pw"
  start_my "$dir" "$my_port" "$my_pw"
  umask 077
  cat > "$dir/env" <<ENV
export QB_PG_HOST=127.0.0.1
export QB_PG_PORT=$pg_port
export QB_PG_DATABASE=qb
export QB_PG_USER=qb
export QB_PG_PASSWORD='$pg_pw'
export QB_PG_SOCKET_DIR='$dir/pg'
export QB_MY_HOST=127.0.0.1
export QB_MY_PORT=$my_port
export QB_MY_DATABASE=qb
export QB_MY_USER=qb
export QB_MY_PASSWORD='$my_pw'
export QB_MY_SOCKET='$dir/my/mysqld.sock'
export QB_SERVERS_DIR='$dir'
ENV
}

# Only a MariaDB server, for a test that needs one of its own (to stop it, or to start it without TLS).
start_my_only() {
  local dir=$1 my_port my_pw
  mkdir -p "$dir"; chmod 755 "$dir"
  my_port=$(free_port); my_pw=$(random_secret)
  start_my "$dir" "$my_port" "$my_pw" 2
  umask 077
  cat > "$dir/env" <<ENV
QB_MY_HOST=127.0.0.1
QB_MY_PORT=$my_port
QB_MY_USER=qb
QB_MY_PASSWORD=$my_pw
ENV
}

# Only a PostgreSQL server, for a test that needs one of its own (to stop and start it).
start_pg_only() {
  local dir=$1 pg_port pg_pw
  mkdir -p "$dir"; chmod 755 "$dir"
  pg_port=$(free_port); pg_pw=$(random_secret)
  start_pg "$dir" "$pg_port" "$pg_pw"
  umask 077
  cat > "$dir/env" <<ENV
QB_PG_HOST=127.0.0.1
QB_PG_PORT=$pg_port
QB_PG_USER=qb
QB_PG_PASSWORD=$pg_pw
QB_PG_SOCKET_DIR=$dir/pg
ENV
}

kill_my() {
  local dir=$1 pid
  pid=$(cat "$dir/my/mysqld.pid" 2>/dev/null) || die "no MariaDB under $dir"
  kill -9 "$pid" 2>/dev/null || true
  wait_for 30 bash -c "! kill -0 $pid" || die "MariaDB $pid did not end"
  rm -f "$dir/my/mysqld.pid"
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  if [ -f "$dir/pg/data/postmaster.pid" ]; then
    as_owner "$( [ "$(id -u)" -eq 0 ] && echo postgres || id -un )" "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -f "$dir/my/mysqld.pid" ]; then
    local pid; pid=$(cat "$dir/my/mysqld.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait_for 30 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) [ -n "${2:-}" ] || die "usage: servers.sh start DIR"; start "$2" ;;
  start-my) [ -n "${2:-}" ] || die "usage: servers.sh start-my DIR"; start_my_only "$2" ;;
  kill-my) [ -n "${2:-}" ] || die "usage: servers.sh kill-my DIR"; kill_my "$2" ;;
  restart-my) [ -n "${2:-}" ] || die "usage: servers.sh restart-my DIR"; run_mariadbd "$2" ;;
  start-pg) [ -n "${2:-}" ] || die "usage: servers.sh start-pg DIR"; start_pg_only "$2" ;;
  stop-pg) [ -n "${2:-}" ] || die "usage: servers.sh stop-pg DIR"; stop_pg "$2" ;;
  restart-pg) [ -n "${2:-}" ] || die "usage: servers.sh restart-pg DIR"; run_pg "$2" ;;
  stop) [ -n "${2:-}" ] || die "usage: servers.sh stop DIR"; stop "$2" ;;
  *) die "usage: servers.sh start|start-my|kill-my|restart-my|start-pg|stop-pg|restart-pg|stop DIR" ;;
esac
