"""Small helpers for the child processes the harness starts: bounded reads, polite stops."""

import json
import os
import selectors
import signal
import subprocess
import threading
import time

from event_log import WaitTimeout


def process_table():
    """(pid, parent pid, process group) of every process."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The fields after the command's closing parenthesis: state, ppid, pgrp, ...
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue  # ended while we looked
            yield int(entry), int(fields[1]), int(fields[2])


def children_of(pid):
    return [child for child, parent, _ in process_table() if parent == pid]


def process_name(pid):
    """The name /proc shows (its first 15 bytes); empty once the process has gone."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def running(pid):
    """Whether the process is there and not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state not in ("Z", "X")


def children_named(pid, name):
    """The running children of pid that bear that name."""
    return [child for child in children_of(pid) if process_name(child) == name and running(child)]


def read_line(stream, timeout, what):
    """Reads one line from a child's pipe, giving up after timeout seconds."""
    line = b""
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise WaitTimeout(f"timed out after {timeout} s waiting for {what}")
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                raise WaitTimeout(f"pipe closed while waiting for {what}")
            line += chunk
    return line.decode().strip()


PYTHON_WITH_GI = "/usr/bin/python3"


def start_peer(script, args, log_path, records, what, stdin=subprocess.DEVNULL, timeout=30):
    """Starts a test peer script (Debian's python3, which has PyGObject) that prints one JSON
    line per event: {"ready": true} first, then records, each appended to the EventLog."""
    with open(log_path, "ab") as log:
        process = subprocess.Popen([PYTHON_WITH_GI, script, *args], stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    ready = read_line(process.stdout, timeout, what)
    if not json.loads(ready).get("ready"):
        raise AssertionError(f"{what} did not start: {ready}")

    def collect(stream):
        with stream:
            for line in stream:
                records.append(json.loads(line))

    threading.Thread(target=collect, args=(process.stdout,), daemon=True).start()
    return process


def stop(process, grace=5):
    """Ends a child we started: SIGTERM to its process group, then SIGKILL after grace seconds.

    Children are started with start_new_session=True, so the group id is the child's pid and
    holds only what that child spawned (the web engine's helper processes, for one).
    """
    if process is None:
        return
    if process.poll() is not None:
        _signal_group(process.pid, signal.SIGKILL)  # helpers the child may have left behind
        return
    _signal_group(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        _signal_group(process.pid, signal.SIGKILL)
        process.wait(timeout=grace)


def _signal_group(pgid, signum):
    try:
        os.killpg(pgid, signum)
    except ProcessLookupError:
        pass
