"""A web process that dies comes back with the page it showed and a working bridge; the third
crash within a minute shows the local crash page, whose button brings the page back."""

import os
import signal
import time
import unittest

from Xlib import X
from Xlib.ext import xtest

from harness import START_TIMEOUT, DesktopTestCase, poll_until, x11_only
from processes import children_of

QUIET_SECONDS = 5


def web_processes(pid):
    """The program's web content processes (the engine's network process is left alone)."""
    found = []
    for child in children_of(pid):
        try:
            with open(f"/proc/{child}/comm") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            continue
    return found


class CrashTestCase(DesktopTestCase):
    def kill_web_process(self):
        processes = poll_until(lambda: web_processes(self.program.pid), lambda pids: len(pids) == 1,
                               START_TIMEOUT, "exactly one web process")
        known = {r["page"] for r in self.desktop.service.reports.items() if r.get("kind") == "load"}
        os.kill(processes[0], signal.SIGKILL)
        poll_until(lambda: web_processes(self.program.pid),
                   lambda pids: processes[0] not in pids, START_TIMEOUT, "the web process to end")
        return known

    def wait_for_new_load(self, known, path):
        url = self.desktop.service.url(path)
        return self.desktop.service.reports.wait_for(
            lambda r: r.get("kind") == "load" and r["page"] not in known
            and r.get("url", "").startswith(url), START_TIMEOUT, f"{url} to load again")

    def assert_bridge_works(self, page):
        self.assertEqual(self.desktop.invoke("get_pending_files", page=page), [])


class CrashedPage(CrashTestCase):
    def test_a_killed_web_process_brings_the_shown_page_back(self):
        page = self.desktop.open_page("/app/chat")["page"]
        self.desktop.run_js("window.crashMarker = 1; return true", page)
        known = self.kill_web_process()
        load = self.wait_for_new_load(known, "/app/chat")
        self.assertTrue(load["hasBridge"])
        self.assertIsNone(self.desktop.run_js("return window.crashMarker ?? null", load["page"]))
        self.assert_bridge_works(load["page"])
        self.assertTrue(self.program.alive())


# The crash page is the program's own: on Wayland no page of the service can tell where its
# button is.
@x11_only
class CrashLoop(CrashTestCase):
    def test_the_third_crash_in_a_minute_shows_the_crash_page(self):
        for _ in range(2):
            self.wait_for_new_load(self.kill_web_process(), "/auth/login")
        known = self.kill_web_process()
        # No reload now: the local crash page stays until its button is pressed.
        time.sleep(QUIET_SECONDS)
        self.assertEqual({r["page"] for r in self.desktop.service.reports.items()
                          if r.get("kind") == "load"}, known)
        self.assertTrue(self.program.alive())

        self.click_window_centre()
        load = self.wait_for_new_load(known, "/auth/login")
        self.assert_bridge_works(load["page"])

    def click_window_centre(self):
        """The crash page's reload button fills the middle of the window."""
        x_client = self.desktop.x
        geometry = self.window.get_geometry()
        origin = self.window.translate_coords(x_client.root, 0, 0)
        display = x_client.display
        xtest.fake_input(display, X.MotionNotify, x=-origin.x + geometry.width // 2,
                         y=-origin.y + geometry.height // 2)
        display.sync()
        time.sleep(0.2)
        xtest.fake_input(display, X.ButtonPress, 1)
        xtest.fake_input(display, X.ButtonRelease, 1)
        display.sync()


if __name__ == "__main__":
    unittest.main()
