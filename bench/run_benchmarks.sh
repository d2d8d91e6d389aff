#!/bin/sh
# Runs every benchmark and prints the table of ratios (see run_benchmarks.py).
# As root it runs in a private network namespace, so the development service's fixed port
# never collides with a test run going on at the same time.
set -e
here=$(dirname "$0")
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec /usr/bin/python3 "$0" "$@"' \
    "$here/run_benchmarks.py" "$@"
fi
exec /usr/bin/python3 "$here/run_benchmarks.py" "$@"
