#!/usr/bin/env bash
# Configures build/ (Release with debug info, the tests included) and builds the targets named, or
# everything. The one build folder of run.sh, test.sh and package.sh: configured alike by all three,
# so none of them makes another compile what it has compiled already.
#   build.sh [TARGET]...
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
# ccache, where installed, shares compiled objects between build folders and work trees.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DQB_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
