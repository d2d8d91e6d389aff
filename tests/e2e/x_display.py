"""A private X server (Xvfb) and the window facts the tests read from it.

On the bare server there is no window manager: a window's size is what the program asked for,
and a close request is the WM_DELETE_WINDOW client message a window manager would send. Tests
of placement start a real one (WindowManager, Openbox), which frames each top-level window.
"""

import dataclasses
import os
import subprocess
import time

from Xlib import XK, X, Xutil, error, protocol
from Xlib import display as xlib_display
from Xlib.ext import xtest

import processes

SCREEN = "1920x1200x24"


@dataclasses.dataclass(frozen=True)
class WindowFacts:
    title: str
    width: int
    height: int
    mapped: bool
    min_size: tuple  # (width, height), or None when the window sets no minimum


class Xvfb:
    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None
        self.name = None

    def start(self, timeout=30):
        read_end, write_end = os.pipe()
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            self.name = ":" + processes.read_line(pipe, timeout, "Xvfb to report its display")

    def stop(self):
        processes.stop(self.process)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=False)


class WindowManager:
    """Openbox on the display, with its stock configuration."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None

    def start(self, x_client, display_name, timeout=30):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": display_name},
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        deadline = time.monotonic() + timeout
        while not x_client.window_manager_running():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("the window manager did not start")
            time.sleep(0.1)

    def stop(self):
        processes.stop(self.process)


class XClient:
    """Reads and pokes the top-level windows of one X display."""

    def __init__(self, display_name):
        self.display = xlib_display.Display(display_name)
        self.root = self.display.screen().root
        atom = self.display.intern_atom
        self._pid = atom("_NET_WM_PID")
        self._net_wm_name = atom("_NET_WM_NAME")
        self._utf8 = atom("UTF8_STRING")
        self._protocols = atom("WM_PROTOCOLS")
        self._delete = atom("WM_DELETE_WINDOW")
        self._wm_check = atom("_NET_SUPPORTING_WM_CHECK")
        self._wm_state = atom("WM_STATE")

    def close(self):
        self.display.close()

    def windows_of(self, pid, shown_only=False):
        """Top-level windows that name pid as their owner and carry a title (and are mapped)."""
        found = []
        for window in self._top_level_windows():
            # A window can be destroyed between the listing and any of these requests.
            try:
                owner = window.get_full_property(self._pid, X.AnyPropertyType)
                if not owner or owner.value[0] != pid or self._title(window) is None:
                    continue
                if shown_only and window.get_attributes().map_state == X.IsUnmapped:
                    continue
                found.append(window)
            except error.XError:
                continue
        return found

    def wm_state(self, window):
        """The ICCCM state a window manager gave the window (Xutil.NormalState, IconicState,
        WithdrawnState), or None before it managed the window."""
        state = window.get_full_property(self._wm_state, self._wm_state)
        return state.value[0] if state else None

    def window_manager_running(self):
        return self.root.get_full_property(self._wm_check, X.AnyPropertyType) is not None

    def frame_geometry(self, window):
        """(x, y, width, height) of the window's frame on the root: the window itself when no
        window manager framed it."""
        frame = window
        while True:
            parent = frame.query_tree().parent
            if parent.id == self.root.id:
                break
            frame = parent
        geometry = frame.get_geometry()
        return geometry.x, geometry.y, geometry.width, geometry.height

    def _top_level_windows(self):
        """The root's children and, under a window manager, the client windows in its frames."""
        windows = []
        for child in self.root.query_tree().children:
            windows.append(child)
            try:
                windows.extend(child.query_tree().children)
            except error.XError:
                continue
        return windows

    def facts(self, window):
        geometry = window.get_geometry()
        hints = window.get_wm_normal_hints()
        min_size = None
        if hints and hints.flags & Xutil.PMinSize:
            min_size = (hints.min_width, hints.min_height)
        return WindowFacts(
            title=self._title(window) or "", width=geometry.width, height=geometry.height,
            mapped=window.get_attributes().map_state != X.IsUnmapped, min_size=min_size)

    def point_at(self, where, pointed, timeout):
        """Moves the pointer to where() (a place on the root, asked again before each move, as a
        page may still be laying out) until pointed() is true; returns where the pointer is."""
        deadline = time.monotonic() + timeout
        moves = 0
        while True:
            # A move that lands before the page can hover anything, or while a closing menu still
            # holds the pointer, is lost: move again, a pixel to and fro, until it is seen.
            x, y = where()
            place = (x + moves % 2, y)
            xtest.fake_input(self.display, X.MotionNotify, x=place[0], y=place[1])
            self.display.sync()
            moves += 1
            settle = time.monotonic() + 0.5
            while not pointed() and time.monotonic() < settle:
                time.sleep(0.1)
            if pointed():
                return place
            if time.monotonic() > deadline:
                raise AssertionError(f"the pointer at ({x}, {y}) is not over its target")

    def click_at(self, where, pointed, timeout, modifier=None, clicks=1, button=1):
        """Moves the pointer to where() until pointed() is true, then clicks the button (3: the
        right one) with the modifier key held."""
        self.point_at(where, pointed, timeout)
        keycode = (self.display.keysym_to_keycode(XK.string_to_keysym(modifier))
                   if modifier else None)
        if keycode:
            xtest.fake_input(self.display, X.KeyPress, keycode)
        for _ in range(clicks):
            xtest.fake_input(self.display, X.ButtonPress, button)
            xtest.fake_input(self.display, X.ButtonRelease, button)
        if keycode:
            xtest.fake_input(self.display, X.KeyRelease, keycode)
        self.display.sync()

    def press_key(self, window, keysym, modifier=None):
        """A real key press from the X server, with the pointer in the window so that it has
        focus."""
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        xtest.fake_input(self.display, X.MotionNotify, x=-origin.x + geometry.width // 2,
                         y=-origin.y + geometry.height // 4)
        self.display.sync()
        time.sleep(0.2)
        codes = [self.display.keysym_to_keycode(XK.string_to_keysym(name))
                 for name in (modifier, keysym) if name]
        for code in codes:
            xtest.fake_input(self.display, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()

    def press_keys(self, keysyms):
        """Real key presses from the X server to whatever has the keyboard, the pointer left
        where it is (a popped-up menu takes the keyboard)."""
        for keysym in keysyms:
            keycode = self.display.keysym_to_keycode(XK.string_to_keysym(keysym))
            xtest.fake_input(self.display, X.KeyPress, keycode)
            xtest.fake_input(self.display, X.KeyRelease, keycode)
        self.display.sync()

    def move_pointer(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()

    def popups(self):
        """The mapped windows that bypass the window manager: menus and tooltips."""
        found = []
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.override_redirect and attributes.map_state == X.IsViewable:
                    found.append(window)
            except error.XError:
                continue
        return found

    def request_close(self, window):
        """What a window manager sends when the user clicks the close button."""
        message = protocol.event.ClientMessage(
            window=window, client_type=self._protocols,
            data=(32, [self._delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

    def _title(self, window):
        name = window.get_full_property(self._net_wm_name, self._utf8)
        if name is not None:
            return name.value.decode("utf-8", "replace")
        legacy = window.get_wm_name()
        return legacy if legacy else None
