# Sourced by the benchmark scripts: bench_build TARGET builds TARGET as Release (no tests) into
# build-bench/ beside the debug build, and leaves that folder in $build; bench_cli SCRIPT builds
# quillbridge-cli and runs bench/SCRIPT with it under throwaway servers.
bench_build() {
  local root launcher=()
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="$root/build-bench"
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" --target "$1"
}

bench_cli() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bench_build quillbridge-cli
  exec "$root/scripts/with-test-servers.sh" bash "$root/bench/$1" "$build/app/quillbridge-cli"
}
