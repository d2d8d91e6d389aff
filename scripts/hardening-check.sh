#!/usr/bin/env bash
# The slower checks, run by CI after scripts/test.sh: on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer the unit tests and the end-to-end modules that drive the bridge,
# the shares and the updater (where outside bytes meet our code), then every fuzz target for 30 s
# on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# -O1 and line tables only: the sanitizers' own advice, and a build that fits beside the rest.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELBOX_BUILD_BENCH=OFF \
  -DKESTRELBOX_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -E '^e2e[.]'
ctest --test-dir build-asan --output-on-failure -R '^e2e[.]test_(bridge|share|updates)'

# Every fuzz target for 30 s on its seed corpus, two at a time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRELBOX_BUILD_BENCH=OFF -DKESTRELBOX_BUILD_TESTS=OFF -DKESTRELBOX_FUZZ=ON
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
ls fuzz/corpus | xargs -P 2 -I{} sh -c \
  'fuzz/run.sh {} 30 > build-fuzz/{}.log 2>&1 || { tail -n 60 build-fuzz/{}.log; exit 1; }'
