#!/usr/bin/python3
"""What the tray costs: idle CPU with the window hidden, start-up time and memory.

Runs outside ctest, in a private desktop session of the end-to-end harness (Xvfb, session bus
with a test StatusNotifier watcher and host, development service):

  1. idle: the program with its window hidden by the close button (the tray icon published to
     the host) and the bare window of bench/baseline_webview, unmapped, side by side for
     IDLE_SECONDS; the CPU time of each process (and of its web engine children) over it;
  2. start-up: exec to the login page's load report and RSS once loaded, the program with the
     tray published (watcher and host on the bus) against the same program with no watcher on
     the bus (the tray has nothing to publish to) and against the bare webview.

Medians; the ratios matter, not the absolute figures (the machine is shared and noisy).
Usage: bench/bench_tray.py [--quick]   (KESTRELBOX_BUILD_DIR selects the build, default build/)
"""

import argparse
import os
import statistics
import sys
import time

import run_benchmarks as common
from run_benchmarks import ROOT

sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Desktop  # noqa: E402
from status_notifier import StatusNotifierWatcher  # noqa: E402
from window_close import close_until_hidden  # noqa: E402

IDLE_SECONDS = 60


def start_watcher(desktop):
    watcher = StatusNotifierWatcher(desktop.bus.address, desktop._log("status-notifier"))
    watcher.start(host=True)
    return watcher


def idle(desktop, binaries, seconds):
    """CPU seconds over an idle period: (program alone, with children), same for the baseline."""
    watcher = start_watcher(desktop)
    try:
        shell, _, _, _ = common.launch(desktop, binaries, "shell")
        base, _, _, _ = common.launch(desktop, binaries, "baseline")
        shell_window = desktop.wait_for_window(shell)
        base_window = desktop.wait_for_window(base)
        close_until_hidden(desktop.x, shell_window, 60)
        base_window.unmap()
        desktop.x.display.sync()
        time.sleep(5)  # let the pages settle after load and hiding
        before = [common.cpu_seconds(p.pid, descendants) for p in (shell, base)
                  for descendants in (False, True)]
        time.sleep(seconds)
        after = [common.cpu_seconds(p.pid, descendants) for p in (shell, base)
                 for descendants in (False, True)]
        common.stop(shell)
        common.stop(base)
        return [b - a for a, b in zip(before, after)]
    finally:
        watcher.stop()


def start_up(desktop, binaries, runs):
    samples = {"tray": [], "no watcher": [], "baseline": []}
    order = list(samples)
    for index in range(runs + 1):  # the first round warms the caches and is dropped
        for variant in order if index % 2 == 0 else reversed(order):
            watcher = start_watcher(desktop) if variant == "tray" else None
            try:
                program = "baseline" if variant == "baseline" else "shell"
                run, _, to_report, _ = common.launch(desktop, binaries, program)
                time.sleep(common.SETTLE_SECONDS)
                rss = common.memory(run.pid)[0]
                if watcher and variant == "tray" and not watcher.items():
                    raise AssertionError("the tray icon did not register with the watcher")
                common.stop(run)
            finally:
                if watcher:
                    watcher.stop()
            if index > 0:
                samples[variant].append((to_report, rss))
    return {variant: [statistics.median(column) for column in zip(*rows)]
            for variant, rows in samples.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer runs, shorter idle period")
    options = parser.parse_args()
    if not os.access(common.BASELINE, os.X_OK):
        sys.exit(f"{common.BASELINE} not built: cmake --build {common.BUILD} -j2")
    runs, seconds = (3, 15) if options.quick else (7, IDLE_SECONDS)

    desktop = Desktop("bench-tray")
    desktop.start()
    try:
        binaries = common.snapshot(desktop)
        shell_cpu, shell_tree_cpu, base_cpu, base_tree_cpu = idle(desktop, binaries, seconds)
        start = start_up(desktop, binaries, runs)
    finally:
        desktop.stop()

    print(f"\nload average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'measure':<44} {'ours':>10} {'baseline':>10} {'unit':<4} {'ratio':>8}  target")
    print("-" * 96)
    print(f"1. idle {seconds} s, window hidden; baseline = bare webview, unmapped")
    print(f"{'CPU of the program process':<44} {shell_cpu * 1000:>10.1f} "
          f"{base_cpu * 1000:>10.1f} ms")
    print(f"{'CPU of the program and its children':<44} {shell_tree_cpu * 1000:>10.1f} "
          f"{base_tree_cpu * 1000:>10.1f} ms")
    print(f"2. start-up, medians of {runs} runs each")
    (t_report, t_rss), (n_report, n_rss), (b_report, b_rss) = (
        start["tray"], start["no watcher"], start["baseline"])
    common.row("exec -> load report, tray vs no watcher", t_report * 1000, n_report * 1000,
               "ms", 1.05)
    common.row("RSS loaded, tray vs no watcher", t_rss, n_rss, "MiB", 1.05)
    common.row("exec -> load report, tray vs bare webview", t_report * 1000, b_report * 1000,
               "ms")
    common.row("RSS loaded, tray vs bare webview", t_rss, b_rss, "MiB")


if __name__ == "__main__":
    main()
