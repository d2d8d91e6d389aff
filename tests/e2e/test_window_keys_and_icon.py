"""The window on a desktop: its icon in several sizes in every launch, Ctrl+Q quitting as the
tray's quit does, Ctrl+W closing the window as its close button does."""

import os
import unittest

from Xlib import X

from harness import START_TIMEOUT, SessionTestCase, poll_until
from status_notifier import StatusNotifierWatcher

LAUNCHES = 10
ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256}


def icon_sizes(desktop, window):
    """The (width, height) of each image in the window's _NET_WM_ICON, empty when it has none."""
    display = desktop.x.display
    prop = window.get_full_property(display.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    values = list(prop.value) if prop else []
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        sizes.append((width, height))
        values = values[2 + width * height:]
    return sizes


class WindowOnTheDesktop(SessionTestCase):
    def launch(self):
        program = self.desktop.launch()
        self.addCleanup(program.stop)
        window = self.desktop.wait_for_window(program)
        self.desktop.service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        return program, window

    def test_every_launch_sets_the_window_icon_in_several_sizes(self):
        for launch in range(LAUNCHES):
            with self.subTest(launch=launch):
                program, window = self.launch()
                sizes = poll_until(lambda: icon_sizes(self.desktop, window),
                                   lambda found: {w for w, h in found} >= ICON_SIZES,
                                   START_TIMEOUT, "the window icon in every size")
                self.assertTrue(all(width == height for width, height in sizes), sizes)
                program.stop()

    def test_ctrl_q_quits_with_the_window_state_written(self):
        state_file = os.path.join(self.desktop.home, ".config", "com.kestrelbox.desktop",
                                  ".window-state.json")
        if os.path.exists(state_file):
            os.remove(state_file)
        program, window = self.launch()
        self.desktop.x.press_key(window, "q", "Control_L")
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0, program.stderr())
        self.assertTrue(os.path.exists(state_file))

    def test_ctrl_w_hides_the_window_as_its_close_button_does(self):
        watcher = StatusNotifierWatcher(self.desktop.bus.address,
                                        self.desktop._log("status-notifier"))
        self.addCleanup(watcher.stop)
        watcher.start(host=True)
        program, window = self.launch()
        self.desktop.x.press_key(window, "w", "Control_L")
        poll_until(lambda: self.desktop.x.facts(window).mapped, lambda mapped: not mapped,
                   START_TIMEOUT, "the window to be hidden")
        self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main()
