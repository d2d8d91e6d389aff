#!/usr/bin/python3
"""The shell's memory while the start-up routine installs a large update, against its own idle
memory measured in the same run.

Runs the real program (the development build) in a private desktop session of the end-to-end
harness, started as an AppImage, and offers it a signed update of the given size from the
development service. The program's memory is sampled from its start until the update is in
place: idle is the median between the window's appearance and the routine's first line (it
waits five seconds), peak the highest sample from then on. RSS counts file pages mapped into the
process as well as its own (anonymous) memory; both parts are shown.

Usage: bench/bench_update_memory.py [--size-mib 256] [--legacy] [--binary PATH]
  --legacy  signs the bytes themselves instead of their BLAKE2b-512 digest; verification then
            reads the whole file through a mapping, whose pages count as file RSS
"""

import argparse
import os
import pathlib
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402

from dev_service import StreamedBody  # noqa: E402
from harness import START_TIMEOUT, Desktop, dev_binary, poll_until  # noqa: E402
import update_signing  # noqa: E402

APPIMAGE_HEADER = b"\x7fELF\x02\x01\x01\x00AI\x02\x00\x00\x00\x00\x00"
PART_SIZE = 1 << 20  # what the service writes at a time
SAMPLE_SECONDS = 0.02
SETTLE_SECONDS = 2  # after the window appears, before idle samples count
FIELDS = ("VmRSS", "RssAnon", "RssFile")


def payload_of(size):
    block = os.urandom(PART_SIZE)
    body = APPIMAGE_HEADER + block[len(APPIMAGE_HEADER):] + block * (size // PART_SIZE - 1)
    return body + block[:size - len(body)]


def legacy_signature_text(data):
    """A minisign signature over the bytes themselves, with the development key."""
    import base64
    key = Ed25519PrivateKey.from_private_bytes(update_signing.SEED)
    comment = "timestamp:1765881600\tfile:update"
    signature = key.sign(data)
    text = ("untrusted comment: legacy signature\n"
            + base64.b64encode(b"Ed" + update_signing.KEY_ID + signature).decode() + "\n"
            + "trusted comment: " + comment + "\n"
            + base64.b64encode(key.sign(signature + comment.encode())).decode() + "\n")
    return base64.b64encode(text.encode()).decode()


def status_mib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name = line.split(":", 1)[0]
            if name in FIELDS:
                values[name] = int(line.split()[1]) / 1024
    return values


class Sampler:
    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (monotonic time, {field: MiB})
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.samples.append((time.monotonic(), status_mib(self.pid)))
            except (OSError, ValueError):
                pass
            time.sleep(SAMPLE_SECONDS)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def between(self, start, end):
        return [values for at, values in self.samples if start <= at <= end]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--legacy", action="store_true")
    parser.add_argument("--binary", default=None, help="the program to measure (default: the "
                        "development build the end-to-end tests use)")
    options = parser.parse_args()
    size = options.size_mib << 20
    binary = os.path.realpath(options.binary or dev_binary())

    payload = payload_of(size)
    signature = (legacy_signature_text(payload) if options.legacy
                 else update_signing.signature_text(payload))
    view = memoryview(payload)
    parts = [view[at:at + PART_SIZE] for at in range(0, size, PART_SIZE)]

    desktop = Desktop("bench-update")
    desktop.start()
    try:
        appimage = os.path.join(desktop.root, "Kestrelbox.AppImage")
        with open(appimage, "wb") as old:
            old.write(b"the old program")
        desktop.service.update_answer = (200, {"version": "9.9.9", "platforms": {
            "linux-x86_64": {"url": desktop.service.url("/downloads/update"),
                             "signature": signature}}})
        desktop.service.update_download = (200, StreamedBody(parts))
        program = desktop.launch(env_changes={"APPIMAGE": appimage,
                                              "APPDIR": os.path.dirname(binary)}, binary=binary)
        sampler = Sampler(program.pid)
        desktop.wait_for_window(program)
        shown = time.monotonic()
        poll_until(program.stdout, lambda out: "Update available" in out, START_TIMEOUT,
                   "the update routine", interval=SAMPLE_SECONDS)
        began = time.monotonic()

        def installed():
            if "Update check failed" in program.stderr():
                sys.exit("the update failed: " + program.stderr().splitlines()[-1])
            return os.path.getsize(appimage) == size

        poll_until(installed, bool, 600, "the update to be installed", interval=0.1)
        finished = time.monotonic()
        time.sleep(1)
        sampler.stop()
        program.stop()
    finally:
        desktop.stop()

    idle = sampler.between(shown + SETTLE_SECONDS, began)
    during = sampler.between(began, finished + 1)
    if not idle or not during:
        sys.exit("too few samples")
    idle_median = {field: statistics.median(v[field] for v in idle) for field in FIELDS}
    peak = {field: max(v[field] for v in during) for field in FIELDS}

    mode = "legacy" if options.legacy else "pre-hashed"
    print(f"update of {options.size_mib} MiB, {mode} signature, installed in "
          f"{finished - began:.1f} s; {len(idle)} idle and {len(during)} update samples")
    print(f"{'shell memory':<28} {'idle':>10} {'peak':>10} {'peak-idle':>10} {'ratio':>8}")
    for field, label in (("VmRSS", "RSS"), ("RssAnon", "  own (anonymous)"),
                         ("RssFile", "  file pages")):
        print(f"{label:<28} {idle_median[field]:>7.1f} MiB {peak[field]:>6.1f} MiB "
              f"{peak[field] - idle_median[field]:>6.1f} MiB "
              f"{peak[field] / idle_median[field]:>7.2f}x")
    print(f"RSS peak beyond idle / update size: "
          f"{(peak['VmRSS'] - idle_median['VmRSS']) / options.size_mib:.3f}")


if __name__ == "__main__":
    main()
