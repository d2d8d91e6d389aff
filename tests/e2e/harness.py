"""Shared fixture of the end-to-end tests.

A Desktop is one private desktop session: a temporary home, an Xvfb display, a private session
bus, optionally a notification server on that bus, and the development service. It launches
the development build of the program into that session and gives tests the means to drive the
page in its window and to look at the window from outside.

With KESTRELBOX_E2E_DISPLAY=wayland the program runs on Wayland instead (Weston on the Xvfb
display); tests that read or move the window through X11 are skipped there, and any GLib or GTK
warning or critical on the program's standard error fails the test class.

DesktopTestCase starts one Desktop and one program run per test class.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import processes
from dev_service import DevService
from event_log import WaitTimeout
from notification_server import NotificationServer
from session_bus import SessionBus
from wayland_display import WAYLAND, WaylandWindow, Weston
from x_display import WindowManager, XClient, Xvfb

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_DEV_BINARY = HERE.parent.parent / "build" / "kestrelbox-desktop-dev"
START_TIMEOUT = 60
# Read by the development build only: the page it starts on.
START_URL_VARIABLE = "KESTRELBOX_DEV_START_URL"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
# GLib's log lines of level warning or critical: "(program:pid): Gtk-CRITICAL **: ...".
TOOLKIT_WARNING = re.compile(r"(WARNING|CRITICAL) \*\*")
# The private session bus has no accessibility bus, which every desktop session starts.
NO_ACCESSIBILITY_BUS = "AT-SPI: Error retrieving accessibility bus address"
x11_only = unittest.skipIf(WAYLAND, "reads or moves the window through X11")


ELEMENT_CENTER = """
  const rect = document.getElementById({element_id}).getBoundingClientRect();
  return {{ x: rect.left + rect.width / 2, y: rect.top + rect.height / 2,
           ratio: window.devicePixelRatio }};
"""


def dev_binary():
    binary = os.environ.get("KESTRELBOX_DEV_BINARY") or str(DEFAULT_DEV_BINARY)
    if not os.access(binary, os.X_OK):
        raise AssertionError(f"development build not found at {binary}; "
                             "build kestrelbox-desktop-dev or set KESTRELBOX_DEV_BINARY")
    return os.path.realpath(binary)


def poll_until(probe, accept, timeout, what, interval=0.1):
    """Calls probe until accept(value) holds; returns that value or raises WaitTimeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if accept(value):
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout} s waiting for {what}; last seen: {value!r}")
        time.sleep(interval)


class Rejected(AssertionError):
    """A bridge call's promise rejected; value is the rejection value as the page got it."""

    def __init__(self, value):
        super().__init__(f"bridge call rejected: {value!r}")
        self.value = value


class Program:
    """One run of the program with its output captured in files."""

    def __init__(self, args, env, cwd, output_prefix):
        self.args = list(args)
        self.stdout_path = output_prefix + ".stdout"
        self.stderr_path = output_prefix + ".stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                self.args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"program still running after {timeout} s") from None

    def stdout(self):
        return pathlib.Path(self.stdout_path).read_text(errors="replace")

    def stderr(self):
        return pathlib.Path(self.stderr_path).read_text(errors="replace")

    def stop(self):
        processes.stop(self.process)

    def sanitizer_reports(self):
        """Lines in which a sanitizer of an instrumented build reported an error."""
        return [line for line in self.stderr().splitlines()
                if any(marker in line for marker in SANITIZER_MARKERS)]

    def toolkit_warnings(self):
        """Lines in which GLib, GTK or the engine logged a warning or a critical."""
        return [line for line in self.stderr().splitlines()
                if TOOLKIT_WARNING.search(line) and NO_ACCESSIBILITY_BUS not in line]


class Desktop:
    def __init__(self, name, notification_server=False, window_manager=False,
                 toolkit_warnings_expected=False):
        self.root = tempfile.mkdtemp(prefix=f"kestrelbox-e2e-{name}-")
        self.home = os.path.join(self.root, "home")
        self.workdir = os.path.join(self.root, "work")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.logs = os.path.join(self.root, "logs")
        for directory in (os.path.join(self.home, ".config"), self.workdir, self.logs):
            os.makedirs(directory)
        os.mkdir(self.runtime_dir, 0o700)
        self.xvfb = Xvfb(self._log("xvfb"))
        self.weston = Weston(self._log("weston"), self.runtime_dir) if WAYLAND else None
        # A test of a broken environment may make the engine warn; that is not a failure there.
        self.toolkit_warnings_expected = toolkit_warnings_expected
        self.bus = SessionBus(self.root, self._log("session-bus"))
        self.service = DevService(share_root=self.workdir, echo=self._service_echo())
        self.notifications = None
        self.wants_notification_server = notification_server
        self.window_manager = WindowManager(self._log("window-manager")) if window_manager else None
        self.x = None
        self.programs = []
        self.keep = False

    # --- lifecycle ---

    def start(self, service=True):
        """Starts the session; with service=False the service's port stays closed until the test
        calls self.service.start()."""
        self.xvfb.start()
        self.x = XClient(self.xvfb.name)
        if self.weston:
            self.weston.start(self.xvfb.name)
        elif self.window_manager:
            self.window_manager.start(self.x, self.xvfb.name)
        self.bus.start()
        self.notifications = NotificationServer(self.bus.address, self._log("notifications"))
        if self.wants_notification_server:
            self.notifications.start()
        if service:
            self.service.start()

    def stop(self):
        for program in self.programs:
            program.stop()
        # A sanitizer report fails the test module even when every test passed; on Wayland, so
        # does a toolkit warning.
        reports = [line for program in self.programs for line in program.sanitizer_reports()]
        if self.weston and not self.toolkit_warnings_expected:
            reports += [line for program in self.programs for line in program.toolkit_warnings()]
        if reports:
            self.keep = True
        if self.notifications:
            self.notifications.stop()
        self.service.stop()
        self.bus.stop()
        if self.weston:
            self.weston.stop()
        if self.window_manager:
            self.window_manager.stop()
        if self.x:
            self.x.close()
        self.xvfb.stop()
        if self.keep:
            print(f"\nkept for inspection: {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        if reports:
            raise AssertionError("the program reported errors:\n" + "\n".join(reports))

    def keep_for_inspection(self, label):
        """Called on a failure: a screenshot and the program's error output, and no clean-up."""
        self.keep = True
        if self.xvfb.name:
            shot = os.path.join(self.logs, f"{label}.png")
            self.xvfb.screenshot(shot)
            print(f"\nscreenshot: {shot}", file=sys.stderr)
        for program in self.programs:
            tail = program.stderr()[-3000:]
            print(f"--- stderr of pid {program.pid} (last 3000 characters) ---\n{tail}",
                  file=sys.stderr)

    # --- the program ---

    def environment(self, changes=None):
        """The program's whole environment: this session and nothing of the caller's desktop."""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.xvfb.name,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
        }
        if self.weston:
            del env["DISPLAY"]
            env["WAYLAND_DISPLAY"] = self.weston.socket_name
        # Settings of a sanitizer build (tests/CMakeLists.txt sets them); none otherwise.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        for name, value in (changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def launch(self, args=(), env_changes=None, binary=None):
        """Starts the program in workdir; the service's logs start afresh with each launch."""
        self.service.reset()
        output = os.path.join(self.logs, f"program-{len(self.programs) + 1}")
        program = Program([binary or dev_binary(), *args], self.environment(env_changes),
                          self.workdir, output)
        self.programs.append(program)
        return program

    def window_shown(self, program):
        """Whether the program shows its window; on Wayland, whether it has connected to the
        compositor."""
        if self.weston:
            return self.weston.has_client_in(program.pid)
        return len(self.x.windows_of(program.pid, shown_only=True)) == 1

    def wait_for_window(self, program, timeout=START_TIMEOUT):
        """The program's top-level window once it is shown; on Wayland, a stand-in that finds
        it through its page."""
        def shown():
            if not program.alive():
                raise AssertionError(f"program exited with {program.process.returncode} "
                                     f"before showing a window:\n{program.stderr()[-2000:]}")
            return self.window_shown(program)
        poll_until(shown, bool, timeout, "the program to show its window")
        if self.weston:
            return WaylandWindow(self, program)
        return self.x.windows_of(program.pid, shown_only=True)[0]

    # --- the page ---

    def run_js(self, js, page=None, timeout=20):
        return self.service.run_js(js, page, timeout)

    def invoke(self, command, args=None, page=None, timeout=20):
        """Calls a shell command from the page; returns its value or raises Rejected."""
        call = json.dumps(command) + ("" if args is None else ", " + json.dumps(args))
        outcome = self.run_js(f"""
            try {{
              return {{ ok: true, value: await window.__SHELL_INTERNALS__.invoke({call}) }};
            }} catch (error) {{
              return {{ ok: false, error: typeof error === "string" ? error : {{ thrown: String(error) }} }};
            }}""", page, timeout)
        if not outcome["ok"]:
            raise Rejected(outcome["error"])
        return outcome["value"]

    def click_element(self, window, page, element_id, modifier=None, clicks=1, timeout=30,
                      button=1):
        """Real pointer clicks from the X server at the element's place in the window, pressed
        once the page has the pointer over the element; the modifier key held meanwhile."""
        def where():
            center = self.run_js(ELEMENT_CENTER.format(element_id=repr(element_id)), page)
            origin = window.translate_coords(self.x.root, 0, 0)
            return (int(-origin.x + center["x"] * center["ratio"]),
                    int(-origin.y + center["y"] * center["ratio"]))

        self.x.click_at(where,
                        lambda: self.run_js(
                            f"return document.getElementById({element_id!r}).matches(':hover');",
                            page),
                        timeout, modifier, clicks, button)

    def open_page(self, path, host="127.0.0.1", timeout=30):
        """Makes the page at path the latest page, navigating there unless it already is."""
        url = self.service.url(path, host)
        shown = self.service.shown_page()
        if shown and shown["url"] == url:
            return shown
        return self.service.navigate(url, timeout=timeout)

    def _log(self, name):
        return os.path.join(self.logs, f"{name}.log")

    def _service_echo(self):
        path = self._log("service")

        def echo(line):
            with open(path, "a") as log:
                log.write(line + "\n")
        return echo


class KeepOnFailure(unittest.TestCase):
    """A test case with a Desktop in cls.desktop that keeps it for inspection when a test fails."""

    def run(self, result=None):
        # On a failure, keep a screenshot while the program still runs (the class cleans up later).
        result = result if result is not None else self.defaultTestResult()
        failures_before = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > failures_before:
            self.desktop.keep_for_inspection(self.id().rsplit(".", 1)[-1])
        return result


class SessionTestCase(KeepOnFailure):
    """One Desktop for the whole class, started without the program: the class starts what it
    needs in set_up_session, or each test launches its own program."""

    window_manager = False
    service_at_start = True  # False: the service's port stays closed until a test starts it

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.__name__, window_manager=cls.window_manager)
        cls.addClassCleanup(cls.desktop.stop)
        try:
            cls.desktop.start(service=cls.service_at_start)
            cls.set_up_session()
        except BaseException:
            cls.desktop.keep_for_inspection("setUpClass")
            raise

    @classmethod
    def set_up_session(cls):
        """Starts peers or programs on cls.desktop; their clean-ups go on the class."""


class DesktopTestCase(KeepOnFailure):
    """One Desktop and one program run for the whole class."""

    notification_server = False
    first_page = "/auth/login"  # the page the program is expected to show after start-up
    # A page the development build starts on instead (its local test page, which no page may
    # send the window to); cls.first_load is then that page's load report.
    start_page = None

    @classmethod
    def program_arguments(cls, desktop):
        """Arguments after the program name; may create files in desktop.workdir first."""
        return []

    @classmethod
    def program_environment(cls, desktop):
        """Changes to the program's environment (None removes a variable)."""
        return {}

    @classmethod
    def program_binary(cls, desktop):
        """The file to start in place of the development build; None starts that build."""
        return None

    @classmethod
    def start_peers(cls, desktop):
        """Starts further peers of the session before the program; clean-ups go on the class."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.__name__, cls.notification_server)
        cls.addClassCleanup(cls.desktop.stop)
        try:
            cls.desktop.start()
            cls.start_peers(cls.desktop)
            environment = dict(cls.program_environment(cls.desktop))
            if cls.start_page:
                environment[START_URL_VARIABLE] = cls.start_page
            cls.program = cls.desktop.launch(cls.program_arguments(cls.desktop), environment,
                                             cls.program_binary(cls.desktop))
            cls.window = cls.desktop.wait_for_window(cls.program)
            if cls.start_page:
                cls.first_load = cls.desktop.service.reports.wait_for(
                    lambda r: r.get("kind") == "load" and r.get("url") == cls.start_page,
                    START_TIMEOUT, f"{cls.start_page} to load")
            else:
                cls.first_load = cls.desktop.service.wait_for_page(cls.first_page,
                                                                   timeout=START_TIMEOUT)
        except BaseException:
            cls.desktop.keep_for_inspection("setUpClass")
            raise
