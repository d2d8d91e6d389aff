#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (unit and end-to-end) with ctest,
# then the package check, the same tests on a sanitizer build, and every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure

# The Debian package: built, validated, linted and run end to end from its unpacked files.
scripts/package-check.sh

# The tests again on the sanitizer build, and every fuzz target for 30 s.
scripts/hardening-check.sh
