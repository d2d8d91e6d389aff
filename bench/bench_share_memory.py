#!/usr/bin/python3
"""The web process's peak memory while the page reads a shared file with read_file_bytes,
against the same page fetching the same bytes and making the same plain array itself.

Runs the development build in a private desktop session of the end-to-end harness (see
run_benchmarks.py), shares one file of each size and reads it from the service's page on both
transports. Every read runs in a new run of the program, whose web process has read nothing
before; the peak resident memory of the web process and of the shell is taken from a
high-water mark reset just before the read, and each figure is a median of the runs.
The floor is what the page pays on its own for the same array: fetch the same bytes from the
service, then Array.from(new Uint8Array(buffer)). The bytes the page got are checked against
the file after each read, outside the measurement.

The engine keeps at most 2^28 elements of an array in one block and every further one in a
map, at several times the cost: a share beyond 256 MiB costs far more on either path, and the
page's own array of 512 MiB passes the 23 GB of this machine. Every read is ended once its web
process passes --limit-gib; measure 512 MiB with --reads bridge, alone.

Usage: bench/bench_share_memory.py [--sizes 16,128,512] [--runs 3] [--reads floor,bridge]
                                   [--limit-gib 16]
  Also part of bench/run_benchmarks.py (16 and 128 MiB; --share-sizes to change them). Needs
  the environment run_benchmarks.py reads (KESTRELBOX_BUILD_DIR, KESTRELBOX_DEV_BINARY).
"""

import argparse
import hashlib
import json
import os
import signal
import statistics
import sys
import threading
import time

from bench_programs import kib_field, snapshot, stop, web_process  # noqa: E402 (sets sys.path)

from dev_service import file_content  # noqa: E402
from event_log import WaitTimeout  # noqa: E402
from harness import Desktop  # noqa: E402

SEED = "share-memory"
SETTLE_SECONDS = 2  # after the page loads, before its memory is read

BRIDGE_JS = """
const start = performance.now();
const list = await window.__SHELL_INTERNALS__.invoke("read_file_bytes", {{path: {path}}});
const elapsed = performance.now() - start;
window.__measured = list;
return {{elapsed, length: list.length}};
"""

FLOOR_JS = """
const start = performance.now();
const response = await fetch({url}, {{cache: "no-store"}});
const list = Array.from(new Uint8Array(await response.arrayBuffer()));
const elapsed = performance.now() - start;
window.__measured = list;
return {{elapsed, length: list.length}};
"""

# Outside the measurement: the list the page kept is a plain array of the file's bytes.
CHECK_JS = """
const list = window.__measured;
window.__measured = null;
const plain = Array.isArray(list) && Object.getPrototypeOf(list) === Array.prototype;
const digest = await crypto.subtle.digest("SHA-256", Uint8Array.from(list));
return {plain, sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("")};
"""


NEW_SHARE = "/app/shares/new"
READS = ("floor", "bridge")
# Past this the web process is ended: the machine has 23 GB, shared with others.
LIMIT_GIB = 16
UPDATE_PATH = "/api/desktop/updates/latest.json"


def reset_peak(pid):
    """Starts a fresh high-water mark for pid; its resident size now, in KiB."""
    with open(f"/proc/{pid}/clear_refs", "w") as clear:
        clear.write("5")
    return kib_field(f"/proc/{pid}/status", "VmRSS")


def fresh_page(desktop, binaries, path, transport):
    """A new run of the shell with the file shared, and a page of the service on the transport,
    in a web process that has read nothing yet. (An earlier read's garbage would be reused by
    the next and hide what it costs.)"""
    known = {r["page"] for r in desktop.service.reports.items() if r.get("kind") == "load"}
    update_checks = len(update_requests(desktop))
    shell = desktop.launch(["--share", path], binary=binaries["shell"])
    prefix = desktop.service.url(NEW_SHARE)
    page = desktop.service.reports.wait_for(
        lambda r: r.get("kind") == "load" and r["page"] not in known
        and r.get("url", "").startswith(prefix), 120, "the new-share address to load")["page"]
    if transport == "post":
        # connect-src 'self' blocks the ipc scheme: the bridge falls back to messages.
        page = desktop.service.navigate(desktop.service.url("/auth/login?csp=1"), page)["page"]
    # The start-up update check comes 5 s after the start; its memory is not the read's.
    deadline = time.monotonic() + 30
    while len(update_requests(desktop)) == update_checks and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(SETTLE_SECONDS)
    return shell, page


def update_requests(desktop):
    return [r for r in desktop.service.requests.items() if r.path == UPDATE_PATH]


class MemoryGuard:
    """Ends the web process once it holds more than limit_gib, so that a read too large for the
    machine fails alone instead of pushing other programs out of memory."""

    def __init__(self, pid, limit_gib):
        self.pid, self.limit_kib, self.tripped = pid, limit_gib << 20, False
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._done.wait(0.1):
            try:
                if kib_field(f"/proc/{self.pid}/status", "VmRSS") > self.limit_kib:
                    self.tripped = True
                    os.kill(self.pid, signal.SIGKILL)
                    return
            except OSError:
                return

    def stop(self):
        self._done.set()
        self._thread.join()


def run_guarded(desktop, page, js, guard):
    """The value of js in page; None when the guard ended the web process first."""
    job = desktop.service.driver.submit(page, js)
    deadline = time.monotonic() + 1800
    while time.monotonic() < deadline:
        try:
            outcome = desktop.service.driver.outcome(job, 1)
        except WaitTimeout:
            if guard.tripped:
                return None
            continue
        if not outcome.get("ok"):
            sys.exit(f"the read failed: {outcome.get('error')}")
        return outcome.get("value")
    sys.exit("the read took more than 30 minutes")


def measure(desktop, binaries, path, transport, js, size, digest, limit_gib):
    """One read in a fresh run: its time in ms and the peak growth of the shell and of its web
    process over their size just before, in bytes per shared byte; None when the web process
    passed limit_gib."""
    shell, page = fresh_page(desktop, binaries, path, transport)
    pids = (shell.pid, web_process(shell.pid))
    bases = [reset_peak(pid) for pid in pids]
    guard = MemoryGuard(pids[1], limit_gib)
    read = run_guarded(desktop, page, js, guard)
    guard.stop()
    if read is None:
        stop(shell)
        return None
    peaks = [kib_field(f"/proc/{pid}/status", "VmHWM") for pid in pids]
    check = desktop.run_js(CHECK_JS, page, timeout=1200)
    stop(shell)
    if read["length"] != size or check != {"plain": True, "sha256": digest}:
        sys.exit(f"the page got other bytes: {read} {check}")
    return read["elapsed"], [(peak - base) * 1024 / size for peak, base in zip(peaks, bases)]


def share_memory(desktop, binaries, sizes, runs, reads=READS, limit_gib=LIMIT_GIB):
    """Figures by size in MiB, then by transport, then "bridge" and "floor": (ms, shell growth,
    web process growth), the growth in bytes per shared byte."""
    # The new-share page would take the file over at once; a plain page of the service stands
    # in for it, so that the measured read is the first.
    route = ("GET", NEW_SHARE)
    new_share = desktop.service.routes[route]
    desktop.service.routes[route] = desktop.service.routes[("GET", "/auth/login")]
    try:
        # One size at a time, one program at a time: the largest needs several GB.
        return {size: measure_size(desktop, binaries, size, runs, reads, limit_gib)
                for size in sizes}
    finally:
        desktop.service.routes[route] = new_share


def measure_size(desktop, binaries, size_mib, runs, kinds, limit_gib):
    size = size_mib << 20
    content = file_content(size, SEED)
    digest = hashlib.sha256(content).hexdigest()
    path = os.path.join(desktop.workdir, f"share-{size_mib}MiB.bin")
    with open(path, "wb") as file:
        file.write(content)
    del content

    url = json.dumps(desktop.service.url(f"/files/get?size={size}&seed={SEED}"))
    scripts = {
        "floor": FLOOR_JS.format(url=url),
        "bridge": BRIDGE_JS.format(path=json.dumps(path)),
    }
    reads = {name: scripts[name] for name in kinds}
    results = {}
    for transport in ("scheme", "post"):
        samples = {name: [] for name in reads}
        for index in range(runs):
            order = list(reads) if index % 2 == 0 else list(reversed(reads))
            for name in order:
                samples[name].append(measure(desktop, binaries, path, transport, reads[name],
                                             size, digest, limit_gib))
        results[transport] = {
            name: None if None in rows else (statistics.median(t for t, _ in rows),
                                             statistics.median(g[0] for _, g in rows),
                                             statistics.median(g[1] for _, g in rows))
            for name, rows in samples.items()}
    os.remove(path)
    return results


def verdict(value, target):
    return "ok" if value <= target else "MISSED"


def print_table(results, runs, limit_gib=LIMIT_GIB):
    """Web process: the bridge's growth against the page's own floor (target at most 1.0x, the
    aim about 10 bytes a byte); shell: its growth (target at most 1.1 bytes a byte);
    time: the bridge against the floor (a 16 MiB read must be the faster)."""
    print(f"read_file_bytes against fetch + Array.from in the same page; medians of {runs} "
          "reads; memory in bytes per shared byte")
    print(f"{'size':>6} {'transport':<9} {'web bridge':>10} {'web floor':>10} {'ratio':>7} "
          f"{'':<6}  {'shell':>10} {'':<6}  {'ms bridge':>9} {'ms floor':>9} {'ratio':>7}")
    for size, by_transport in results.items():
        for transport, figures in by_transport.items():
            bridge, floor = figures.get("bridge"), figures.get("floor")
            if bridge and floor:
                (b_ms, b_shell, b_web), (f_ms, _, f_web) = bridge, floor
                time_verdict = verdict(b_ms / f_ms, 1.0) if size <= 16 else ""
                print(f"{size:>4}Mi {transport:<9} {b_web:>10.2f} {f_web:>10.2f} "
                      f"{b_web / f_web:>6.2f}x {verdict(b_web / f_web, 1.0):<6}  "
                      f"{b_shell:>10.2f} {verdict(b_shell, 1.1):<6}  "
                      f"{b_ms:>9.0f} {f_ms:>9.0f} {b_ms / f_ms:>6.2f}x {time_verdict}")
                continue
            for name, figure in (("bridge", bridge), ("floor", floor)):
                if name not in figures:
                    continue
                if figure is None:
                    print(f"{size:>4}Mi {transport:<9} {name}: the web process passed the "
                          f"limit of {limit_gib} GiB and was ended")
                else:
                    ms, shell, web = figure
                    print(f"{size:>4}Mi {transport:<9} {name}: web process {web:.2f}, "
                          f"shell {shell:.2f} bytes a byte, {ms:.0f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="16,128,512", help="MiB, comma-separated")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--reads", default=",".join(READS),
                        help="floor, bridge or both; the page's own array for 512 MiB needs "
                        "more memory than this machine has")
    parser.add_argument("--limit-gib", type=int, default=LIMIT_GIB,
                        help="a read whose web process grows past this is ended")
    options = parser.parse_args()
    sizes = [int(size) for size in options.sizes.split(",")]
    reads = [name for name in options.reads.split(",") if name]

    desktop = Desktop("bench-share-memory")
    desktop.start()
    try:
        binaries = snapshot(desktop)
        results = share_memory(desktop, binaries, sizes, options.runs, reads, options.limit_gib)
    finally:
        desktop.stop()

    print(f"\nload average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print_table(results, options.runs, options.limit_gib)


if __name__ == "__main__":
    main()
