#!/usr/bin/env bash
# The slower checks, run by CI after scripts/test.sh: the end-to-end modules that need no X11
# window facts once more with the program on Wayland; on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer the unit tests and the end-to-end modules that drive the bridge,
# the shares and the updater (where outside bytes meet our code); then every fuzz target for
# 30 s on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Weston on the tests' X server, the program a Wayland client of it; a GLib or GTK warning on
# its standard error fails the run there.
scripts/build.sh
KESTRELBOX_E2E_DISPLAY=wayland ctest --test-dir build --output-on-failure -R \
  '^e2e[.]test_(startup|bridge|share|notification|local_page|offline|crash_recovery|window_state|downloads)$'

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
