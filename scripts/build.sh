#!/usr/bin/env bash
# Configures and builds everything (program, development build, tests, benchmarks) in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Line tables only (-g1): backtraces keep file and line, and the compiler writes far less.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"
