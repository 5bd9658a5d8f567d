#!/usr/bin/env bash
# Configures and builds everything, the tests included, into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
# ccache, where installed, shares compiled objects between build folders and work trees.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DQB_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
