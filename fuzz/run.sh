#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds on its seed corpus.
#   fuzz/run.sh TARGET SECONDS [BUILD_DIR]     e.g. fuzz/run.sh post_message 600
# New inputs go to a scratch copy of the corpus; crashes are written to the current directory.
# The last lines printed hold libFuzzer's final statistics (executions, cov, ft).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
target="${1:?usage: fuzz/run.sh TARGET SECONDS [BUILD_DIR]}"
seconds="${2:?usage: fuzz/run.sh TARGET SECONDS [BUILD_DIR]}"
build="${3:-$here/../build-fuzz}"
binary="$build/fuzz/fuzz_${target#fuzz_}"
seeds="$here/corpus/${target#fuzz_}"
[ -x "$binary" ] || { echo "no fuzz target at $binary (configure with -DKESTRELBOX_FUZZ=ON)" >&2; exit 2; }
[ -d "$seeds" ] || { echo "no seed corpus at $seeds" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrelbox-fuzz-${target#fuzz_}-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r "$seeds/." "$work/"
# Leaks count as findings; UBSan stops at its first report (the targets are built so).
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
  -max_len=65536 "$work"
