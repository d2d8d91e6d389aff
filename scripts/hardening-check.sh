#!/usr/bin/env bash
# The slower checks, run by hand until they join CI: the tests on a build with AddressSanitizer
# and UndefinedBehaviorSanitizer, and every fuzz target for 30 s on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELBOX_BUILD_BENCH=OFF \
  -DKESTRELBOX_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure

# Every fuzz target for 30 s on its seed corpus, two at a time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRELBOX_BUILD_BENCH=OFF -DKESTRELBOX_BUILD_TESTS=OFF -DKESTRELBOX_FUZZ=ON
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
ls fuzz/corpus | xargs -P 2 -I{} sh -c \
  'fuzz/run.sh {} 30 > build-fuzz/{}.log 2>&1 || { tail -n 60 build-fuzz/{}.log; exit 1; }'
