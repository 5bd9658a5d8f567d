# Sourced by the benchmark scripts run under scripts/with-test-servers.sh: the two servers'
# command-line clients as arrays, pg and my. Passwords reach them through their environment only.
: "${QB_PG_PORT:?run under scripts/with-test-servers.sh}"
export PGPASSWORD=$QB_PG_PASSWORD MYSQL_PWD=$QB_MY_PASSWORD
# shellcheck disable=SC2034  # used by the scripts that source this
pg=(psql -X -q -v ON_ERROR_STOP=1 -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER")
# shellcheck disable=SC2034
my=(mariadb --no-defaults -h "$QB_MY_HOST" -P "$QB_MY_PORT" -u "$QB_MY_USER")

# Seconds since the epoch, to the nanosecond; and an empty destination database of the name given.
now() { date +%s.%N; }
fresh_target() { "${my[@]}" -e "DROP DATABASE IF EXISTS $1; CREATE DATABASE $1 CHARACTER SET utf8mb4"; }
