#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test (unit and end-to-end) with ctest,
# then the package check. The sanitizer build and the fuzz runs are scripts/hardening-check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure

# The Debian package: built, validated, linted and run end to end from its unpacked files.
scripts/package-check.sh
