#!/usr/bin/python3
"""Benchmarks of the real program against a bare webview, printed as a table of ratios.

Runs outside ctest, in a private desktop session of the end-to-end harness (Xvfb, session
bus, development service), with the development build and bench/baseline_webview side by side:

  1. start-up: exec to the login page's load, and memory once loaded (RSS of the program;
     PSS and USS of the program and all its child processes), shell / baseline;
  2. round trip of get_pending_files from the page, custom scheme and post-message, each
     against the baseline's bare echo on the same transport, and a same-origin fetch of a
     tiny resource from the development service; wall time and the program's CPU time; a
     second start of the echo against the first shows what the luck of one start weighs;
  3. read_file_bytes of a shared 16 MiB file end to end on both transports, against the
     JSON-text path it once took (served by the baseline program); a 128 MiB share with the
     peak memory it adds to the shell and to its web process;
  4. the web process's peak memory while the page reads a share of 16 and 128 MiB (or the
     sizes given with --share-sizes) on both transports, against the same page fetching the
     same bytes and making the same plain array itself (bench/bench_share_memory.py);
  5. downloads of a 256 MiB and a 1 GiB file of the development service after a real click,
     against curl and a bare webview saving the same file through the engine's download API
     (bench_downloads.py, which also runs alone): wall time, the CPU seconds and peak memory of
     each process.

Every figure is a median; each ratio compares figures taken in the same run. The machine is
shared and noisy, so the ratios matter, not the absolute times.

Usage: bench/run_benchmarks.py [--quick] [--parts 1,2,3,4,5] [--share-sizes 16,128]
  (build first: cmake --build build -j2)
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

from bench_programs import (BASELINE, BUILD, give_focus, kib_field, process_tree,
                            snapshot, stop, thread_run_ns, web_process)  # (sets sys.path)
import bench_downloads
import bench_share_memory
from dev_service import CERT_FILE
from harness import Desktop

READ_FILE_BENCH = BUILD / "bench" / "bench_read_file_command"
ENCODING_BENCH = BUILD / "bench" / "bench_read_file_bytes"
SETTLE_SECONDS = 2  # after the load event, before memory is read
SHARED_FILE_SIZE = 16 << 20

# --- 1. start-up -----------------------------------------------------------------------------

LOAD_EVENT_JS = """
if (document.readyState !== "complete") await new Promise((done) => addEventListener("load", done));
return performance.timeOrigin + performance.getEntriesByType("navigation")[0].loadEventStart;
"""


def launch(desktop, binaries, program):
    """Starts "shell" or "baseline" (from binaries) on the login page.

    Returns the program, its page id, the seconds from exec to the service's receipt of the
    page's load report, and the wall-clock time of the exec (the page's clock is wall time).
    """
    login = desktop.service.url("/auth/login")
    wall_started = time.time()
    started = time.monotonic()
    args = [] if program == "shell" else [login, str(CERT_FILE)]
    run = desktop.launch(args, binary=binaries[program])
    load = desktop.service.wait_for_page("/auth/login", timeout=60)
    return run, load["page"], time.monotonic() - started, wall_started


def memory(pid):
    """RSS of pid, and PSS and USS of pid and its descendants, in MiB.

    PSS shares each page among all processes that map it, WebKit processes of other programs
    on the machine included; USS (private pages only) does not depend on them.
    """
    pss = uss = 0
    for member in process_tree(pid):
        try:
            rollup = f"/proc/{member}/smaps_rollup"
            pss += kib_field(rollup, "Pss")
            uss += kib_field(rollup, "Private_Clean") + kib_field(rollup, "Private_Dirty")
        except OSError:
            pass  # ended while we looked
    return kib_field(f"/proc/{pid}/status", "VmRSS") / 1024, pss / 1024, uss / 1024


def start_up(desktop, binaries, runs):
    samples = {"shell": [], "baseline": []}
    for index in range(runs + 1):  # the first pair warms the caches and is dropped
        for program in ("shell", "baseline") if index % 2 == 0 else ("baseline", "shell"):
            run, page, to_report, wall_started = launch(desktop, binaries, program)
            load_event = desktop.run_js(LOAD_EVENT_JS, page, timeout=60) / 1000 - wall_started
            time.sleep(SETTLE_SECONDS)
            rss, pss, uss = memory(run.pid)
            stop(run)
            if index > 0:
                samples[program].append((to_report, load_event, rss, pss, uss))
    return {program: [statistics.median(column) for column in zip(*rows)]
            for program, rows in samples.items()}


# --- 2. round trips --------------------------------------------------------------------------

# Each snippet defines call(), one round trip. The baseline's requests have the bridge's shape
# (a POST with a JSON body and the bridge's three headers) so only the handling differs.
CALLS = {
    "shell_scheme": 'const call = () => window.__SHELL_INTERNALS__.invoke("get_pending_files");',
    "shell_post": 'const call = () => window.__SHELL_INTERNALS__.invoke("get_pending_files");',
    "echo_scheme": """
      const call = () => fetch("ipc://localhost/get_pending_files", {
        method: "POST", body: "{}", headers: {"content-type": "application/json",
          "shell-callback": "1", "shell-error": "2", "shell-invoke-key": "0123456789abcdef"},
      }).then((response) => response.headers.get("Shell-Response") && response.json());""",
    "echo_post": """
      const waiting = window.__echoWaiting ??= new Map();
      window.__echo ??= (id, value) => { waiting.get(id)(value); waiting.delete(id); };
      const call = () => new Promise((resolve) => {
        const id = window.__echoNext = (window.__echoNext ?? 0) + 1;
        waiting.set(id, resolve);
        window.webkit.messageHandlers.ipc.postMessage(id);
      });""",
    "fetch": 'const call = () => fetch("/static/service.css", {cache: "no-store"}).then((r) => r.text());',
}
# The bare echo started a second time and measured like the others: its ratio to the first shows
# how far the luck of one start alone moves a ratio.
CALLS["second_echo_scheme"] = CALLS["echo_scheme"]
CALLS["second_echo_post"] = CALLS["echo_post"]

# performance.now() has a resolution of 1 ms in this engine, far coarser than one call: the
# calls are timed in blocks of a thousand (1 µs a call) and each block gives its mean. The loop
# is defined once per page and kind of call, so the engine compiles it once and each block runs
# the same optimised code.
DEFINE_LOOP_JS = """
const loops = (window.__roundTripLoops ??= {{}});
if (!loops[{name}]) {{
  {call}
  loops[{name}] = async (warmUp, blocks, block) => {{
    for (let i = 0; i < warmUp; i++) await call();
    const means = [];
    for (let b = 0; b < blocks; b++) {{
      const start = performance.now();
      for (let i = 0; i < block; i++) await call();
      means.push((performance.now() - start) / block);
    }}
    return means;
  }};
}}
return true;
"""
RUN_LOOP_JS = "return await window.__roundTripLoops[{name}]({warm_up}, {blocks}, {block});"

BLOCK = 1000
CALLS_IN_A_ROW = 1000
# Before the first measurement of a kind of call: the engine's optimising compilers take the
# functions of each call (the bridge's, the promise machinery's) up their tiers one by one over
# the first 7,000 (echo) to 11,000 (bridge) calls, each compilation costing 5 to 20 ms of CPU,
# several per cent of a block of calls. Measured after that, the figures are what every later
# call costs, not how many compilations happened to fall into the blocks.
SETTLE_CALLS = 15000
# The shell checks for updates 5 s after it starts, on a worker thread (a TLS request to the
# service); the calls are measured once that start-up work is behind it.
START_UP_WORK_SECONDS = 8
# The round trips' rounds are shared out over this many starts of the programs. Two starts of
# the same binary here differ by up to a tenth in CPU per call for their whole lives; the median
# over several starts weighs that less.
ROUND_TRIP_STARTS = 6


def round_trip_starts(rounds):
    return min(ROUND_TRIP_STARTS, rounds)


def cpu_seconds(pid, descendants=True):
    """CPU time used so far by pid (all threads) and, unless told not to, its descendants."""
    ticks = 0
    for member in process_tree(pid) if descendants else [pid]:
        try:
            fields = pathlib.Path(f"/proc/{member}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def thread_run_times(pid):
    """Nanoseconds on a CPU so far of every live thread of pid and its descendants."""
    times = {}
    for member in process_tree(pid):
        times.update(thread_run_ns(member))
    return times


class CpuMeter:
    """CPU seconds that pid and its descendants use between start() and seconds().

    Read per thread in nanoseconds: the process totals count in ticks of 10 ms, a few per cent
    of one block of calls. A thread that ends in between takes its time with it; then the ticks
    are used.
    """

    def __init__(self, pid):
        self.pid = pid

    def start(self):
        self.threads = thread_run_times(self.pid)
        self.ticks = cpu_seconds(self.pid)

    def seconds(self):
        threads = thread_run_times(self.pid)
        if not self.threads or any(tid not in threads for tid in self.threads):
            return cpu_seconds(self.pid) - self.ticks
        return sum(ns - self.threads.get(tid, 0) for tid, ns in threads.items()) / 1e9


def round_trips(desktop, binaries, rounds):
    """Per start of the programs, per kind of call: the wall times and the CPU times per call in
    ms, one of each for every block of calls.

    The programs run at once and take turns. A round trip crosses three processes, so its wall
    time follows the scheduling on this shared machine; the CPU time the program spends per
    call is far steadier and tells what the shell adds. Other guests of the host raise single
    blocks of calls by up to half, and one start of a program runs faster or slower than the next
    for its whole life, two starts of the same binary included; so the rounds are spread over
    several starts and each start is compared within itself.
    """
    measured = []
    starts = round_trip_starts(rounds)
    for start in range(starts):
        share = rounds // starts + (1 if start < rounds % starts else 0)
        measured.append(round_trips_of_one_start(desktop, binaries, share, start,
                                                 with_fetch=start == 0))
    return measured


# The programs of one start: the binary and the prefix of its kinds of call in CALLS.
ROUND_TRIP_PROGRAMS = (("shell", "shell"), ("baseline", "echo"), ("baseline", "second_echo"))


def round_trips_of_one_start(desktop, binaries, rounds, start, with_fetch):
    """Starts the shell and the bare echo twice, and returns {name: (walls, cpus)}, `rounds`
    blocks of each kind of call. Which program starts first and takes the first turn moves on
    with each start, so that none keeps a place."""
    figures = {}
    turn = start % len(ROUND_TRIP_PROGRAMS)
    roles = ROUND_TRIP_PROGRAMS[turn:] + ROUND_TRIP_PROGRAMS[:turn]
    programs = []
    for binary, _ in roles:
        if binary == "shell":
            shell_started = time.monotonic()
        programs.append(launch(desktop, binaries, binary)[:2])
    time.sleep(max(0.0, shell_started + START_UP_WORK_SECONDS - time.monotonic()))
    pages = [page for _, page in programs]

    def measure(program, page, name, warm_up):
        quoted = json.dumps(name)
        desktop.run_js(DEFINE_LOOP_JS.format(call=CALLS[name], name=quoted), page)
        if warm_up:
            desktop.run_js(RUN_LOOP_JS.format(name=quoted, warm_up=warm_up, blocks=0, block=0),
                           page, timeout=600)
        give_focus(desktop, program)
        meter = CpuMeter(program.pid)
        meter.start()
        walls, cpus = figures.setdefault(name, ([], []))
        walls += desktop.run_js(RUN_LOOP_JS.format(
            name=quoted, warm_up=0, blocks=CALLS_IN_A_ROW // BLOCK, block=BLOCK), page, timeout=600)
        cpus.append(meter.seconds() * 1000 / CALLS_IN_A_ROW)

    for transport in ("scheme", "post"):
        if transport == "post":
            # connect-src 'self' blocks the ipc scheme: the bridge falls back to messages.
            url = desktop.service.url("/auth/login?csp=1")
            pages = [desktop.service.navigate(url, page)["page"] for page in pages]
        turns = [(program, page, f"{prefix}_{transport}")
                 for (program, _), page, (_, prefix) in zip(programs, pages, roles)]
        for index in range(rounds):
            for program, page, name in turns if index % 2 == 0 else reversed(turns):
                measure(program, page, name, warm_up=SETTLE_CALLS if index == 0 else 0)
        if transport == "scheme" and with_fetch:
            # once: each call waits on the service
            shell, shell_page, _ = next(turn for turn in turns if turn[2] == "shell_scheme")
            measure(shell, shell_page, "fetch", warm_up=50)
    for program, _ in programs:
        stop(program)
    return figures


# --- 3. shared files end to end: the byte-list path against the JSON-text path ---------------

READ_JS = """
const start = performance.now();
const bytes = await window.__SHELL_INTERNALS__.invoke("read_file_bytes", {{path: {path}}});
const elapsed = performance.now() - start;
if (!Array.isArray(bytes) || bytes.length !== {size}) throw new Error("wrong answer");
return elapsed;
"""

# The path shared files took before: the bytes as JSON text over the custom scheme, read with
# response.json(), served by the baseline program.
JSON_TEXT_JS = """
const start = performance.now();
const response = await fetch("ipc://localhost/read_file_bytes_json?path=" +
                             encodeURIComponent({path}), {{method: "POST"}});
const bytes = await response.json();
const elapsed = performance.now() - start;
if (!Array.isArray(bytes) || bytes.length !== {size}) throw new Error("wrong answer");
return elapsed;
"""

LARGE_FILE_SIZE = 128 << 20


def shared_file(desktop, size):
    path = os.path.join(desktop.workdir, f"random-{size >> 20}MiB.bin")
    with open(path, "wb") as file:
        file.write(os.urandom(size))
    return path


def timed_reads(desktop, js, page, runs):
    return statistics.median(desktop.run_js(js, page, timeout=600) for _ in range(runs))


def read_end_to_end(desktop, binaries, path, runs):
    """Medians in ms of a 16 MiB read: the shell on both transports, the JSON-text baseline,
    and the CPU of the shell's own process during a custom-scheme read."""
    size = os.path.getsize(path)
    shell = desktop.launch(["--share", path], binary=binaries["shell"])
    # The new-share page takes the file over once by itself; measure after it is done.
    page = desktop.service.reports.wait_for(lambda r: r.get("kind") == "share-done", 300,
                                            "the new-share page to take the file over")["page"]
    js = READ_JS.format(path=json.dumps(path), size=size)
    used = cpu_seconds(shell.pid, descendants=False)
    scheme = timed_reads(desktop, js, page, runs)
    cpu = (cpu_seconds(shell.pid, descendants=False) - used) * 1000 / runs
    blocked = desktop.service.navigate(desktop.service.url("/auth/login?csp=1"), page)["page"]
    post = timed_reads(desktop, js, blocked, runs)
    stop(shell)

    baseline = desktop.launch([desktop.service.url("/auth/login"), str(CERT_FILE)],
                              binary=binaries["baseline"])
    base_page = desktop.service.wait_for_page("/auth/login", timeout=60)["page"]
    json_text = timed_reads(desktop, JSON_TEXT_JS.format(path=json.dumps(path), size=size),
                            base_page, runs)
    stop(baseline)
    return scheme, post, json_text, cpu


def read_large(desktop, binaries, path):
    """A 128 MiB share: the time of one read, and the peak memory it added to the shell's
    process and to its web process over an idle run of the same program, in MiB."""
    idle_run = desktop.launch([], binary=binaries["shell"])
    desktop.service.wait_for_page("/auth/login", timeout=60)
    time.sleep(SETTLE_SECONDS)
    idle = [kib_field(f"/proc/{pid}/status", "VmRSS") / 1024
            for pid in (idle_run.pid, web_process(idle_run.pid))]
    stop(idle_run)

    shell = desktop.launch(["--share", path], binary=binaries["shell"])
    # The new-share page takes the file over by itself: the share has to succeed.
    page = desktop.service.reports.wait_for(lambda r: r.get("kind") == "share-done", 600,
                                            "the new-share page to take the 128 MiB file over")
    elapsed = desktop.run_js(READ_JS.format(path=json.dumps(path), size=LARGE_FILE_SIZE),
                             page["page"], timeout=600)
    peak = [kib_field(f"/proc/{pid}/status", "VmHWM") / 1024
            for pid in (shell.pid, web_process(shell.pid))]
    stop(shell)
    return elapsed, peak[0] - idle[0], peak[1] - idle[1]


def google_benchmark(binary, *args):
    """Real time in ms of each benchmark of one Google Benchmark binary, by name."""
    out = BUILD / "bench" / f"{binary.name}.json"
    run = subprocess.run([str(binary), f"--benchmark_out={out}", "--benchmark_out_format=json",
                          *args], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{binary.name} failed:\n{run.stdout}{run.stderr}")
    report = json.loads(out.read_text())
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return {b["name"].split("/")[0]: b["real_time"] * scale[b["time_unit"]]
            for b in report["benchmarks"]}


# --- the table -------------------------------------------------------------------------------

def row(what, ours, base, unit, target=None, ratio=None):
    """One line of the table; target is the highest ratio that meets the goal, ratio (if given)
    one worked out otherwise than ours / base."""
    ratio = ours / base if ratio is None else ratio
    goal = "" if target is None else f"≤{target}"
    verdict = "" if target is None else ("ok" if ratio <= target else "MISSED")
    print(f"{what:<44} {ours:>10.3f} {base:>10.3f} {unit:<4} {ratio:>7.2f}x  {goal:<6} {verdict}")


def print_start_up(start, starts):
    (s_report, s_load, s_rss, s_pss, s_uss), (b_report, b_load, b_rss, b_pss, b_uss) = \
        start["shell"], start["baseline"]
    print(f"1. start-up, medians of {starts} runs each; baseline = bare webview")
    row("exec -> login page load report received", s_report * 1000, b_report * 1000, "ms", 1.2)
    row("exec -> login page load event", s_load * 1000, b_load * 1000, "ms", 1.2)
    row("RSS of the program, loaded", s_rss, b_rss, "MiB", 1.2)
    row("PSS of the program and its children", s_pss, b_pss, "MiB", 1.2)
    row("USS of the program and its children", s_uss, b_uss, "MiB", 1.2)


def print_round_trips(measured, rounds):
    """Each row's ratio is the median over the starts of the ratio within one start; the figures
    beside it are the medians over the starts of the medians within one start."""
    def median_in(start, name, figure):
        walls, cpus = start[name]
        return statistics.median(walls if figure == "wall" else cpus)

    def medians(name, figure):
        return [median_in(start, name, figure) for start in measured if name in start]

    def ratios(ours, base, figure):
        return [median_in(start, ours, figure) / median_in(start, base, figure)
                for start in measured if ours in start and base in start]

    def compare(what, ours, base, figure, target=None):
        row(f"{what}, {figure}", statistics.median(medians(ours, figure)),
            statistics.median(medians(base, figure)), "ms", target,
            statistics.median(ratios(ours, base, figure)))

    starts = len(measured)
    print(f"2. get_pending_files round trip, per call, {rounds} x {CALLS_IN_A_ROW} calls of each "
          f"kind over {starts} start{'s' if starts > 1 else ''} of each program; baseline = bare "
          "echo; ratios: median over the starts")
    for figure in ("wall", "CPU"):
        compare("custom scheme vs echo scheme", "shell_scheme", "echo_scheme", figure, 1.1)
    for figure in ("wall", "CPU"):
        compare("post-message vs echo post-message", "shell_post", "echo_post", figure, 1.1)
    # The same program against itself: how far one start's luck moves a ratio in this run.
    compare("second echo vs echo scheme", "second_echo_scheme", "echo_scheme", "CPU")
    compare("second echo vs echo post-message", "second_echo_post", "echo_post", "CPU")
    compare("custom scheme vs same-origin fetch", "shell_scheme", "fetch", "wall", 1.0)
    compare("post-message vs same-origin fetch", "shell_post", "fetch", "wall")
    if starts > 1:
        for ours, base in (("shell_scheme", "echo_scheme"), ("second_echo_scheme", "echo_scheme")):
            each = " ".join(f"{ratio:.2f}" for ratio in ratios(ours, base, "CPU"))
            print(f"   CPU ratio in each start, {ours} / {base}: {each}")


def print_reads(figures, reads):
    (scheme, post, json_text, program_cpu), large, in_process = figures
    print(f"3. read_file_bytes of a shared {SHARED_FILE_SIZE >> 20} MiB file, invoke to resolved "
          f"array: median of {reads} calls; baseline = the JSON-text path")
    row("custom scheme vs JSON text", scheme, json_text, "ms", 0.2)
    row("post-message vs JSON text", post, json_text, "ms")
    row("program process CPU / custom scheme call", program_cpu, scheme, "ms")
    command = in_process["read_file_bytes_json"]
    row("JSON-text encoding in-process / JSON path", command, json_text, "ms")
    large_time, shell_peak, web_peak = large
    print(f"   {LARGE_FILE_SIZE >> 20} MiB share: read in {large_time:.0f} ms; peak beyond idle: "
          f"shell {shell_peak:.0f} MiB, web process {web_peak:.0f} MiB")
    row("shell peak beyond idle / file size", shell_peak, LARGE_FILE_SIZE >> 20, "MiB", 1.5)


def print_downloads(downloads, runs):
    print(f"5. downloads after a real click, medians of {runs} runs; baselines = curl "
          "and the bare view (the engine's download API)")
    for size, curl, bare, program, shell_cpu, growth in bench_downloads.report(downloads):
        mib = size >> 20
        row(f"{mib} MiB: program vs curl, wall", program, curl, "s", 1.3)
        row(f"{mib} MiB: program vs bare view, wall", program, bare, "s", 1.1)
        row(f"{mib} MiB: bare view vs curl, wall", bare, curl, "s")
        row(f"{mib} MiB: shell CPU / download wall", shell_cpu, program, "s", 0.1)
        row(f"{mib} MiB: shell CPU vs curl's CPU", shell_cpu,
            statistics.median(run["cpu"]["curl"] for run in downloads[size]["curl"]), "s")
        print(f"   {mib} MiB: shell peak RSS {growth:.1f} MiB over idle")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer runs, for a first look")
    parser.add_argument("--parts", default="1,2,3,4,5", help="the parts to run, comma-separated")
    parser.add_argument("--share-sizes", default="16,128",
                        help="MiB shared in part 4, comma-separated (above 256 see "
                        "bench_share_memory.py)")
    options = parser.parse_args()
    parts = {int(part) for part in options.parts.split(",") if part}
    share_sizes = [int(size) for size in options.share_sizes.split(",") if size]
    for binary in (BASELINE, READ_FILE_BENCH, bench_downloads.BASELINE):
        if not os.access(binary, os.X_OK):
            sys.exit(f"{binary} not built: cmake --build {BUILD} -j2")

    starts, rounds, reads = (3, 1, 3) if options.quick else (9, 30, 7)
    share_runs = 1 if options.quick else 3
    results = {}
    desktop = Desktop("bench")
    desktop.start()
    try:
        binaries = snapshot(desktop)
        if 1 in parts:
            results[1] = start_up(desktop, binaries, starts)
        if 2 in parts:
            results[2] = round_trips(desktop, binaries, rounds)
        if 3 in parts:
            path = shared_file(desktop, SHARED_FILE_SIZE)
            results[3] = (read_end_to_end(desktop, binaries, path, reads),
                          read_large(desktop, binaries, shared_file(desktop, LARGE_FILE_SIZE)),
                          google_benchmark(READ_FILE_BENCH, path))
        if 4 in parts:
            results[4] = bench_share_memory.share_memory(desktop, binaries, share_sizes,
                                                         share_runs)
    finally:
        desktop.stop()
    encoding = (google_benchmark(ENCODING_BENCH)
                if 3 in parts and os.access(ENCODING_BENCH, os.X_OK) else None)
    download_sizes, download_runs = ([256], 1) if options.quick else ([256, 1024], 3)
    if 5 in parts:
        desktop = bench_downloads.start_desktop()
        try:
            results[5] = bench_downloads.measure(desktop, [mib << 20 for mib in download_sizes],
                                                 download_runs)
        finally:
            desktop.stop()

    print(f"\nload average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'measure':<44} {'ours':>10} {'baseline':>10} {'unit':<4} {'ratio':>8}  target")
    print("-" * 96)
    if 1 in results:
        print_start_up(results[1], starts)
    if 2 in results:
        print_round_trips(results[2], rounds)
    if 3 in results:
        print_reads(results[3], reads)
    if 4 in results:
        print("4. ", end="")
        bench_share_memory.print_table(results[4], share_runs)
    if encoding:
        print("read_file_bytes encoding alone, 64 MiB")
        row("byte table vs JSON library", encoding["bytes_to_json_array"],
            encoding["json_library_array_dump"], "ms", 1.0)
    if 5 in results:
        print_downloads(results[5], download_runs)


if __name__ == "__main__":
    main()
