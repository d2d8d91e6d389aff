"""What the benchmarks share: the programs under test, copied for a run, and the processes they
leave, read from /proc."""

import os
import pathlib
import shutil
import sys
import time

from Xlib import X

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import dev_binary  # noqa: E402
from processes import process_table  # noqa: E402

BUILD = pathlib.Path(os.environ.get("KESTRELBOX_BUILD_DIR") or ROOT / "build")
BASELINE = BUILD / "bench" / "baseline_webview"


def snapshot(desktop):
    """Copies of both programs, so that a rebuild during the run changes nothing."""
    copies = {}
    for name, binary in (("shell", dev_binary()), ("baseline", BASELINE)):
        copies[name] = os.path.join(desktop.root, name)
        shutil.copy2(binary, copies[name])
    # The shell's web process extension goes where the shell looks for it, beside itself.
    extensions = pathlib.Path(dev_binary()).parent / "web-extensions"
    shutil.copytree(extensions, os.path.join(desktop.root, "web-extensions"))
    return copies


def give_focus(desktop, program):
    """Gives the keyboard focus to the program's window, as the user working in it would have.

    The engine does more for each answer in a window that has the focus, so programs compared
    with each other are each measured with it.
    """
    window = desktop.x.windows_of(program.pid, shown_only=True)[0]
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    desktop.x.display.sync()
    time.sleep(0.2)  # the focus reaches the engine's processes


def process_tree(root):
    children = {}
    for pid, parent, _ in process_table():
        children.setdefault(parent, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def thread_run_ns(pid):
    """{thread id: nanoseconds on a CPU so far} of every live thread of one process; the
    process's own totals count in ticks of 10 ms."""
    times = {}
    try:
        tasks = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return times
    for task in tasks:
        try:
            times[task.name] = int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return times


def kib_field(path, field):
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def stop(run):
    """Stops a program and waits for its web engine processes, which share pages with the next."""
    run.stop()
    deadline = time.monotonic() + 30
    while (any(group == run.pid for _, _, group in process_table())
           and time.monotonic() < deadline):
        time.sleep(0.05)


def web_process(pid):
    return next((p for p in process_tree(pid)[1:]
                 if pathlib.Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces")),
                None)
