#!/usr/bin/env bash
# Builds the engine tests and quillbridge-cli with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/, then, against throwaway servers, runs the tests and converts the sample
# database on each way of copying rows with --verify. Any sanitizer report fails the run, even one
# from a program a test expected to fail: the reports go to files, which are checked at the end.
#   scripts/sanitize.sh            build, start servers, run everything, stop them
#   scripts/sanitize.sh --inside   run with the servers of the environment (QB_* set)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-asan"

if [ "${1:-}" != --inside ]; then
  start=$(date +%s)
  "$here/install-deps.sh"
  launcher=()
  # ccache, where installed, keeps the objects between runs.
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DQB_BUILD_TESTS=ON -DQB_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target qb_unit_tests qb_engine_tests quillbridge-cli
  built=$(date +%s)
  status=0
  "$here/with-test-servers.sh" bash "$here/sanitize.sh" --inside || status=$?
  end=$(date +%s)
  echo "sanitize: build $((built - start)) s, tests and conversions $((end - built)) s"
  exit "$status"
fi

reports=$(mktemp -d /tmp/quillbridge-sanitize.XXXXXX)
# Every report is written to a file of its own (log_path adds the process id): a test that expects
# a program to fail would otherwise take the sanitizer's exit for the failure it expected.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
status=0

# The unit and engine tests, side by side as scripts/test.sh runs them; the window's tests are not built here.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '_NOT_BUILT|^Package\.' || status=1

cli="$build/app/quillbridge-cli"
export PGPASSWORD=$QB_PG_PASSWORD MYSQL_PWD=$QB_MY_PASSWORD
psql -X -q -v ON_ERROR_STOP=1 -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER" -d "$QB_PG_DATABASE" \
  -f "$here/sample.sql" >/dev/null
my() { mariadb --protocol=TCP -h "$QB_MY_HOST" -P "$QB_MY_PORT" -u "$QB_MY_USER" "$@"; }
from="postgresql://$QB_PG_USER@$QB_PG_HOST:$QB_PG_PORT/$QB_PG_DATABASE"
to="mysql://$QB_MY_USER@$QB_MY_HOST:$QB_MY_PORT/$QB_MY_DATABASE"
convert() {
  echo "sanitize: quillbridge-cli $*"
  "$cli" --from "$from" --to "$to" --no-password -q "$@" || { echo "sanitize: exit status $? from: $*"; status=1; }
}
# --check says 1 where some table would change or something stays behind, as in the sample.
echo "sanitize: quillbridge-cli --check"
checked=0
"$cli" --from "$from" --to "$to" --no-password -q --check >/dev/null || checked=$?
[ "$checked" -le 1 ] || { echo "sanitize: exit status $checked from --check"; status=1; }
convert --script "$reports/sample.sql"
convert --verify --jobs 2 --report "$reports/report.json"
# Without LOCAL INFILE: MariaDB's bulk arrays, then the prepared INSERT of the MySQL dialect.
my -e "SET GLOBAL local_infile = 0"
convert --mode drop --verify --jobs 2
QB_TARGET_DIALECT=mysql8 convert --mode drop --verify
convert --mode empty --verify
my -e "SET GLOBAL local_infile = 1"

shopt -s nullglob
found=("$reports"/asan.* "$reports"/ubsan.*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do echo "=== $f"; cat "$f"; done
  echo "sanitize: ${#found[@]} sanitizer reports"
  status=1
elif [ "$status" -eq 0 ]; then
  echo "sanitize: no sanitizer report; every test and conversion passed"
fi
rm -rf "$reports"
exit "$status"
