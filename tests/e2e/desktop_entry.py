"""Starting the program from its desktop entry, as a menu or a file manager's "Open with" does.

Run as a script (Debian's python3, which has PyGObject):
    desktop_entry.py PID_FILE ENTRY [FILE...]
it loads ENTRY with GIO, launches it with the files and writes the started program's pid to
PID_FILE. The program inherits the script's environment, output files and process group.

In the tests, launch() runs that script in a desktop session and returns a LaunchedProgram.
"""

import configparser
import os
import pathlib
import signal
import subprocess
import sys
import time

from event_log import WaitTimeout
from harness import Program

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ENTRY = HERE.parent.parent / "packaging" / "com.kestrelbox.desktop.desktop"
PYTHON_WITH_GI = "/usr/bin/python3"


def read_entry(path):
    """The groups of a desktop entry as dictionaries, keys with their locale kept as written."""
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as file:
        parser.read_file(file)
    return {group: dict(parser[group]) for group in parser.sections()}


class LaunchedProgram(Program):
    """A program started through GIO: not our child, but in the process group we gave its
    launcher, so it is stopped like the harness's own programs."""

    def __init__(self, pid, group, output_prefix):  # pylint: disable=super-init-not-called
        self.args = []
        self.process = None
        self.pid = pid
        self.group = group
        self.stdout_path = output_prefix + ".stdout"
        self.stderr_path = output_prefix + ".stderr"

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/stat") as stat:
                # The state follows the parenthesised command name; Z is a process that ended.
                return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False

    def stop(self, grace=5):
        for signum in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.group, signum)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + grace
            while self.alive() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not self.alive():
                return


def launch(desktop, entry, files, program_binary):
    """Launches entry through GIO in the desktop session, with `kestrelbox-desktop` on PATH
    naming program_binary; the launched program joins desktop.programs."""
    bin_dir = os.path.join(desktop.root, "entry-bin")
    os.makedirs(bin_dir, exist_ok=True)
    link = os.path.join(bin_dir, "kestrelbox-desktop")
    if not os.path.lexists(link):
        os.symlink(program_binary, link)
    env = desktop.environment({"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin")})
    desktop.service.reset()
    prefix = os.path.join(desktop.logs, f"program-{len(desktop.programs) + 1}")
    with open(prefix + ".stdout", "wb") as out, open(prefix + ".stderr", "wb") as err:
        launcher = subprocess.Popen(
            [PYTHON_WITH_GI, __file__, prefix + ".pid", entry, *files], env=env,
            cwd=desktop.workdir, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
            start_new_session=True)
        try:
            launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            launcher.kill()
            raise WaitTimeout("the desktop-entry launcher did not finish in 30 s") from None
    if launcher.returncode != 0:
        raise AssertionError(f"launching {entry} failed:\n{pathlib.Path(prefix + '.stderr').read_text()}")
    pid = int(pathlib.Path(prefix + ".pid").read_text())
    program = LaunchedProgram(pid, launcher.pid, prefix)
    desktop.programs.append(program)
    return program


def main(argv):
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    pid_file, entry, *files = argv
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    if info is None:
        sys.exit(f"not a loadable desktop entry: {entry}")
    context = Gio.AppLaunchContext()
    pids = []
    context.connect("launched", lambda _context, _info, platform_data: pids.append(
        platform_data.lookup_value("pid", GLib.VariantType("i")).get_int32()))
    info.launch([Gio.File.new_for_path(os.fsencode(path)) for path in files], context)
    if len(pids) != 1:
        sys.exit(f"expected one launched process, saw {pids}")
    pathlib.Path(pid_file).write_text(f"{pids[0]}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
