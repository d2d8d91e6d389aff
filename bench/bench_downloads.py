#!/usr/bin/python3
"""Downloads against the wire: one file of the development service saved by curl, by a bare
webview through the engine's download API (bench/baseline_download, the engine's own floor) and
by the program after a real click on a link of the service page (XTest under Xvfb), one after
the other in the same run, into the same folder.

For each it reports the wall time (curl: exec to exit; the bare view: its request to the
engine's "finished"; the program: the button press to the file under its final name), the CPU
seconds of each process during the download (the program and the bare view: the UI process, the
network process and the web process, and the program's download helper; summed over their
threads to the nanosecond, as a few hundredths of a second are what the UI process spends) and
their peak RSS during it, next to the RSS just before.

Usage: bench/bench_downloads.py [--sizes-mib 256 1024] [--runs 3]
  (build first: cmake --build build -j2 --target kestrelbox-desktop-dev baseline_download)
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from dev_service import CERT_FILE, StreamedBody, file_content  # noqa: E402
from harness import ELEMENT_CENTER, Desktop, poll_until  # noqa: E402
from processes import children_named  # noqa: E402
from bench_programs import thread_run_ns  # noqa: E402

BUILD = pathlib.Path(os.environ.get("KESTRELBOX_BUILD_DIR") or ROOT / "build")
BASELINE = BUILD / "bench" / "baseline_download"
ROUTE = "/files/bench"
PART_SIZE = 4 << 20  # what the service writes at a time
POLL_SECONDS = 0.01
TIMEOUT = 600
NAMES = {"ui": None, "network": "WebKitNetworkPr", "web": "WebKitWebProces"}
HELPER_NAME = "kestrelbox-fetc"  # the program's download helper, as /proc shows its name


# --- processes -------------------------------------------------------------------------------

def child_named(pid, name):
    return next(iter(children_named(pid, name)), None)


def engine_processes(pid):
    """{"ui": pid, "network": pid, "web": pid} of a program and the engine's processes."""
    found = {"ui": pid}
    for role, name in NAMES.items():
        child = child_named(pid, name) if name else None
        if child:
            found[role] = child
    return found


class RunTime:
    """CPU seconds of one process's threads since it was made (or over their whole life), to
    the nanosecond: a thread that ends counts with what it had when last sampled, at most one
    poll before it ended."""

    def __init__(self, pid, whole_life=False):
        self.pid = pid
        self.base = {} if whole_life else thread_run_ns(pid)
        self.last = dict(self.base)

    def sample(self):
        self.last.update(thread_run_ns(self.pid))

    def seconds(self):
        return sum(ns - self.base.get(tid, 0) for tid, ns in self.last.items()) / 1e9


def rss_mib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class Watch:
    """CPU seconds and RSS of a set of processes from start() until done() is true, and of
    children that start meanwhile (late: {role: (parent pid, name)}), whose whole life counts."""

    def __init__(self, pids, late=None):
        self.pids = pids
        self.late = late or {}
        self.idle = {role: rss_mib(pid) for role, pid in pids.items()}
        self.idle.update({role: 0.0 for role in self.late})
        self.peak = dict(self.idle)
        self.clocks = {}
        self.cpu = {}

    def start(self):
        self.clocks = {role: RunTime(pid) for role, pid in self.pids.items()}

    def follow_late(self):
        for role, (parent, name) in self.late.items():
            if role not in self.clocks:
                child = child_named(parent, name)
                if child is None:
                    continue
                self.clocks[role] = RunTime(child, whole_life=True)
            self.peak[role] = max(self.peak[role], rss_mib(self.clocks[role].pid))

    def until(self, done, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for role, pid in self.pids.items():
                self.peak[role] = max(self.peak[role], rss_mib(pid))
            self.follow_late()
            for clock in self.clocks.values():
                clock.sample()
            finished = done()
            if finished:
                self.cpu = {role: clock.seconds() for role, clock in self.clocks.items()}
                self.cpu.update({role: 0.0 for role in self.late if role not in self.cpu})
                return finished
            if time.monotonic() > deadline:
                raise TimeoutError(f"timed out waiting for {what}")
            time.sleep(POLL_SECONDS)


def complete(path, size):
    try:
        return os.path.getsize(path) == size
    except OSError:
        return False


# --- the three ways ----------------------------------------------------------------------------

def by_curl(url, path):
    started = time.monotonic()
    process = subprocess.Popen(["curl", "-sS", "--fail", "--cacert", str(CERT_FILE), "-o",
                                str(path), url])
    # Its peak RSS is sampled: the rusage of a child forked from this process counts this
    # process's pages from before the exec.
    watch = Watch({"curl": process.pid})
    watch.idle["curl"] = 0.0
    ended = []

    def exited():
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            ended.append((status, usage))
        return bool(pid)

    watch.until(exited, "curl")
    wall = time.monotonic() - started
    process.returncode = 0  # reaped above
    status, usage = ended[0]
    if status != 0:
        raise RuntimeError(f"curl failed with status {status}")
    return {"wall": wall, "cpu": {"curl": usage.ru_utime + usage.ru_stime},
            "peak": watch.peak, "idle": watch.idle}


def by_bare_view(desktop, url, path, size):
    page = desktop.service.url("/auth/login")
    program = desktop.launch([page, str(CERT_FILE), url, str(path)], binary=str(BASELINE))
    try:
        # The view loads the page, waits a second and asks for the file.
        pids = poll_until(lambda: engine_processes(program.pid), lambda p: len(p) == 3, 60,
                          "the bare view's engine processes")
        watch = Watch(pids)
        poll_until(program.stdout, lambda out: "started" in out, 60, "the bare view's request",
                   interval=POLL_SECONDS)
        watch.start()
        watch.until(lambda: "finished" in program.stdout() or "failed" in program.stdout(),
                    "the bare view's download")
        out = program.stdout()
        if "failed" in out or not complete(path, size):
            raise RuntimeError(f"the bare view's download failed: {out}")
        stamps = dict(line.split() for line in out.splitlines() if line[:1] in "sf")
        wall = (int(stamps["finished"]) - int(stamps["started"])) / 1e6
        return {"wall": wall, "cpu": watch.cpu, "peak": watch.peak, "idle": watch.idle}
    finally:
        program.stop()


LINK_JS = """
const link = document.createElement("a");
link.id = "bench-file";
link.download = "";
link.textContent = "bench file";
link.href = {href!r};
document.querySelector("main").prepend(link);
return true;
"""


def by_program(desktop, href, path, size):
    program = desktop.launch([])
    try:
        window = desktop.wait_for_window(program)
        desktop.service.wait_for_page("/auth/login", timeout=60)
        page = desktop.open_page("/app/files")["page"]
        desktop.run_js(LINK_JS.format(href=href), page)
        pids = poll_until(lambda: engine_processes(program.pid), lambda p: len(p) == 3, 60,
                          "the program's engine processes")
        time.sleep(1)  # idle, as the bare view is when it asks

        def where():
            center = desktop.run_js(ELEMENT_CENTER.format(element_id="'bench-file'"), page)
            origin = window.translate_coords(desktop.x.root, 0, 0)
            return (int(-origin.x + center["x"] * center["ratio"]),
                    int(-origin.y + center["y"] * center["ratio"]))

        desktop.x.point_at(where, lambda: desktop.run_js(
            "return document.getElementById('bench-file').matches(':hover');", page), 30)
        watch = Watch(pids, late={"helper": (program.pid, HELPER_NAME)})
        display = desktop.x.display
        started = time.monotonic()
        watch.start()
        xtest.fake_input(display, X.ButtonPress, 1)
        xtest.fake_input(display, X.ButtonRelease, 1)
        display.sync()
        watch.until(lambda: complete(path, size), "the program's download")
        wall = time.monotonic() - started
        return {"wall": wall, "cpu": watch.cpu, "peak": watch.peak, "idle": watch.idle}
    finally:
        program.stop()


# --- the run ---------------------------------------------------------------------------------

def serve_files(service, sizes):
    """A route that hands out a prepared file of each size, as the service hands out a received
    one: /files/bench?size=N, named bench-N.bin."""
    contents = {size: file_content(size, "bench") for size in sizes}

    def route(request, body):
        size = int(request.query.get("size") or 0)
        if size not in contents:
            return 404, "text/plain", b"not found"
        view = memoryview(contents[size])
        parts = [view[start:start + PART_SIZE] for start in range(0, size, PART_SIZE)]
        headers = {"Cache-Control": "no-store",
                   "Content-Disposition": f'attachment; filename="bench-{size}.bin"'}
        return 200, "application/octet-stream", StreamedBody(parts, headers=headers)

    service.routes[("GET", ROUTE)] = route


def start_desktop():
    desktop = Desktop("bench-downloads", notification_server=True)
    home = pathlib.Path(desktop.home)
    (home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Empfangen"\n')
    desktop.folder = home / "Empfangen"
    desktop.folder.mkdir()
    desktop.start()
    return desktop


def measure(desktop, sizes, runs):
    """{size: {"curl"|"bare"|"program": [one result per run]}}; the order of the three turns
    with each run."""
    serve_files(desktop.service, sizes)
    results = {}
    for size in sizes:
        href = f"{ROUTE}?size={size}"
        url = desktop.service.url(href)
        path = desktop.folder / f"bench-{size}.bin"
        ways = {"curl": lambda: by_curl(url, path),
                "bare": lambda: by_bare_view(desktop, url, path, size),
                "program": lambda: by_program(desktop, href, path, size)}
        results[size] = {way: [] for way in ways}
        for run in range(runs):
            order = list(ways) if run % 2 == 0 else list(reversed(ways))
            for way in order:
                results[size][way].append(ways[way]())
                if not complete(path, size):
                    raise RuntimeError(f"{way} left no complete file at {path}")
                path.unlink()
    return results


def median_of(samples, *keys):
    values = []
    for sample in samples:
        value = sample
        for key in keys:
            value = value[key]
        values.append(value)
    return statistics.median(values)


def report(results):
    """Prints the table; returns its rows as (what, value) for run_benchmarks.py."""
    rows = []
    for size, ways in results.items():
        mib = size >> 20
        runs = len(ways["curl"])
        curl = median_of(ways["curl"], "wall")
        bare = median_of(ways["bare"], "wall")
        program = median_of(ways["program"], "wall")
        print(f"{mib} MiB, medians of {runs} runs")
        print(f"  wall: curl {curl:.2f} s, bare view {bare:.2f} s, program {program:.2f} s")
        print(f"  program / curl {program / curl:.2f}x (target ≤1.3), "
              f"program / bare view {program / bare:.2f}x (target ≤1.1), "
              f"bare view / curl {bare / curl:.2f}x")
        for way, label in (("curl", "curl"), ("bare", "bare view"), ("program", "program")):
            roles = ways[way][0]["cpu"].keys()
            cpu = ", ".join(f"{role} {median_of(ways[way], 'cpu', role):.3f}" for role in roles)
            peak = ", ".join(f"{role} {median_of(ways[way], 'peak', role):.0f} "
                             f"(idle {median_of(ways[way], 'idle', role):.0f})"
                             for role in roles)
            print(f"  {label:<9} CPU s: {cpu}; peak RSS MiB: {peak}")
        shell_cpu = median_of(ways["program"], "cpu", "ui")
        helper_cpu = median_of(ways["program"], "cpu", "helper")
        growth = median_of([{"g": s["peak"]["ui"] - s["idle"]["ui"]} for s in ways["program"]],
                           "g")
        curl_cpu = median_of(ways["curl"], "cpu", "curl")
        print(f"  program's UI process: CPU {shell_cpu / program * 100:.1f} % of the wall time "
              f"(target ≤10 %), {shell_cpu / curl_cpu:.2f}x curl's whole CPU; peak RSS "
              f"{growth:.1f} MiB over idle")
        print(f"  program's download helper: CPU {helper_cpu / curl_cpu:.2f}x curl's whole CPU")
        rows.append((size, curl, bare, program, shell_cpu, growth))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes-mib", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    if not os.access(BASELINE, os.X_OK):
        sys.exit(f"{BASELINE} not built: cmake --build {BUILD} -j2 --target baseline_download")
    desktop = start_desktop()
    try:
        results = measure(desktop, [mib << 20 for mib in options.sizes_mib], options.runs)
    finally:
        desktop.stop()
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    report(results)


if __name__ == "__main__":
    main()
