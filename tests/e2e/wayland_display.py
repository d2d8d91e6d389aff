"""A Wayland session for the end-to-end tests: Weston on the private X server.

Weston's X11 backend draws its output into one window on Xvfb and takes that server's pointer
and keyboard as its seat, so the program runs as a plain Wayland client (no DISPLAY, no
Xwayland) while the tests keep real input from the X server and screenshots of the root.
A Wayland client cannot be asked where its window is: WaylandWindow finds the page's place on
the output from where the page sees the pointer.
"""

import dataclasses
import os
import socket
import subprocess
import time

import processes
from event_log import WaitTimeout

SIZE = (1920, 1200)
# Whether the tests run the program on Wayland: set by the Wayland run of the suite.
WAYLAND = os.environ.get("KESTRELBOX_E2E_DISPLAY") == "wayland"


class Weston:
    """Weston with its desktop shell, on the X display, listening in the runtime directory."""

    def __init__(self, log_path, runtime_dir):
        self.log_path = log_path
        self.runtime_dir = runtime_dir
        self.process = None
        self.socket_name = "wayland-kestrelbox-e2e"

    def start(self, x_display, timeout=30):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", "--no-config",
                 f"--socket={self.socket_name}", "--idle-time=0", f"--width={SIZE[0]}",
                 f"--height={SIZE[1]}"],
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": x_display,
                     "XDG_RUNTIME_DIR": self.runtime_dir, "HOME": self.runtime_dir},
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        path = os.path.join(self.runtime_dir, self.socket_name)
        deadline = time.monotonic() + timeout
        while not self._accepts(path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"Weston did not start; see {self.log_path}")
            time.sleep(0.1)

    def stop(self):
        processes.stop(self.process)

    def has_client_in(self, process_group):
        """Whether a process of the group holds a connection to Weston: a Wayland client cannot
        be asked whether its window is shown, only whether it has connected."""
        ours = set()
        # Weston's end of a connection lives in the client's network namespace, not Weston's.
        namespaces = {}
        members = [pid for pid, _, group in processes.process_table() if group == process_group]
        for pid in members:
            try:
                namespaces.setdefault(os.readlink(f"/proc/{pid}/ns/net"), pid)
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    link = os.readlink(f"/proc/{pid}/fd/{fd}")
                    if link.startswith("socket:["):
                        ours.add(link[len("socket:["):-1])
            except OSError:
                continue
        path = os.path.join(self.runtime_dir, self.socket_name)
        own_namespace = os.readlink("/proc/self/ns/net")
        for namespace, pid in namespaces.items():
            command = ["ss", "-xn"]
            if namespace != own_namespace:
                command = ["nsenter", f"--net=/proc/{pid}/ns/net"] + command
            listing = subprocess.run(command, capture_output=True, text=True, check=False)
            # Weston's end of each connection names its socket's path and the client's socket.
            for line in listing.stdout.splitlines():
                fields = line.split()
                if path in fields and fields[-1] in ours:
                    return True
        return False

    @staticmethod
    def _accepts(path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
                return True
            except OSError:
                return False


@dataclasses.dataclass(frozen=True)
class Place:
    x: int
    y: int
    width: int = 0
    height: int = 0


POINTER_PROBE = """
  if (!window.__pointerProbe) {
    window.__pointerProbe = { seen: null };
    addEventListener("mousemove", (event) => {
      window.__pointerProbe.seen = { x: event.clientX, y: event.clientY,
                                     ratio: devicePixelRatio };
    }, { capture: true });
  }
  window.__pointerProbe.seen = null;
  return true;
"""


class WaylandWindow:
    """The program's window as the tests can see it on Wayland: through its page.

    Offers the two requests of an X window that pointer and key input need (translate_coords
    to the root and get_geometry); everything else about the window needs X11. A page that
    cannot answer (a local page of the program's own) gets the place its predecessor saw, or
    else the whole output: Weston gives the keyboard to the window it showed last, wherever the
    pointer is, so key presses need no place.
    """

    def __init__(self, desktop, program):
        self.desktop = desktop
        self.program = program
        self.origin = None
        self.size = None

    def translate_coords(self, _root, _x, _y):
        """Minus the page's top-left corner on the output, as an X window's translation to the
        root gives it."""
        try:
            x, y = self.page_origin()
        except (WaitTimeout, AssertionError):  # no page of the service to ask
            x, y = self.origin or (0, 0)
        return Place(-x, -y)

    def get_geometry(self):
        try:
            size = self.desktop.run_js("return [innerWidth * devicePixelRatio, "
                                       "innerHeight * devicePixelRatio];", timeout=5)
            self.size = (int(size[0]), int(size[1]))
        except (WaitTimeout, AssertionError):
            pass
        return Place(0, 0, *(self.size or SIZE))

    def page_origin(self, timeout=20):
        """Moves the pointer over the output until the page sees it; the page's corner is then
        where the pointer is less where the page saw it."""
        candidates = ([(self.origin[0] + 40, self.origin[1] + 40)] if self.origin else [])
        candidates += [(x, y) for y in range(150, SIZE[1], 200) for x in range(150, SIZE[0], 200)]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for x, y in candidates:
                seen = self._seen_at(x, y)
                if not seen:
                    continue
                origin = (round(x - seen["x"] * seen["ratio"]),
                          round(y - seen["y"] * seen["ratio"]))
                # A motion the page reports late belongs to an earlier place: a second point
                # must agree before the place counts.
                check = self._seen_at(origin[0] + 20, origin[1] + 20)
                if check and abs(check["x"] * check["ratio"] - 20) <= 1 \
                        and abs(check["y"] * check["ratio"] - 20) <= 1:
                    self.origin = origin
                    return origin
        raise WaitTimeout(f"the page never saw the pointer within {timeout} s")

    def _seen_at(self, x, y):
        self.desktop.run_js(POINTER_PROBE, timeout=5)
        self.desktop.x.move_pointer(x, y)
        return self._seen(0.4)

    def _seen(self, wait):
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            seen = self.desktop.run_js("return window.__pointerProbe.seen;")
            if seen:
                return seen
            time.sleep(0.05)
        return None
