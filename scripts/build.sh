#!/usr/bin/env bash
# Configures and builds everything, the tests included, into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DQB_BUILD_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
