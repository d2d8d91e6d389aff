"""Start-up: the window, the first page, the close button and hostile environments."""

import os
import shutil
import unittest

from harness import (START_TIMEOUT, WAYLAND, Desktop, DesktopTestCase, dev_binary, poll_until,
                     x11_only)
from status_notifier import StatusNotifierWatcher
from window_close import close_until_hidden


class FirstStart(DesktopTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.facts_at_start = None if WAYLAND else cls.desktop.x.facts(cls.window)

    @x11_only
    def test_window_is_shown_at_configured_size(self):
        facts = self.facts_at_start
        self.assertEqual(facts.title, "Kestrelbox")
        self.assertEqual((facts.width, facts.height), (1200, 800))
        self.assertEqual(facts.min_size, (800, 600))
        self.assertTrue(facts.mapped)

    def test_window_opens_the_service_login_page_with_the_bridge(self):
        service = self.desktop.service
        load = service.wait_for_page("/auth/login")
        self.assertEqual(load["url"], service.url("/auth/login"))
        self.assertIs(load["isDesktopShell"], True)
        self.assertIs(load["hasBridge"], True)
        page_requests = [r for r in service.requests.items() if r.path in ("/auth/login",
                                                                           "/app/shares/new")]
        self.assertEqual([(r.method, r.host, r.path) for r in page_requests],
                         [("GET", f"127.0.0.1:{service.port}", "/auth/login")])

    @x11_only
    def test_close_request_hides_window_and_process_lives_on(self):
        page = self.desktop.service.wait_for_page("/auth/login")["page"]
        # Closing hides the window only while a status-area host can show the tray icon.
        watcher = StatusNotifierWatcher(self.desktop.bus.address,
                                        self.desktop._log("status-notifier"))
        self.addCleanup(watcher.stop)
        watcher.start(host=True)

        close_until_hidden(self.desktop.x, self.window, START_TIMEOUT)
        self.assertTrue(self.program.alive())
        # The page lives on behind the hidden window.
        self.assertEqual(self.desktop.run_js("return location.pathname", page), "/auth/login")


def file_in(directory):
    path = os.path.join(directory, "home-is-a-file")
    with open(path, "w") as file:
        file.write("not a directory\n")
    return path


class WithoutDisplay(unittest.TestCase):
    def test_exits_101_with_message(self):
        desktop = Desktop("no-display")
        self.addCleanup(desktop.stop)
        desktop.start()
        program = desktop.launch(env_changes={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        self.assertEqual(program.wait_exit(START_TIMEOUT), 101)
        self.assertIn("running the application failed", program.stderr())


class WithoutWebProcessExtension(unittest.TestCase):
    def test_exits_101_naming_the_extension(self):
        desktop = Desktop("no-extension")
        self.addCleanup(desktop.stop)
        desktop.start()
        # The executable alone, away from the web-extensions folder of its build tree.
        lone = os.path.join(desktop.root, "kestrelbox-desktop-dev")
        shutil.copy(dev_binary(), lone)
        program = desktop.launch(binary=lone)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 101)
        self.assertIn("running the application failed: the web process extension "
                      "libkestrelbox-web-extension.so is in none of", program.stderr())
        self.assertFalse(desktop.window_shown(program))


class HostileEnvironment(unittest.TestCase):
    """An unusable locale or home may stop the program with 101, but must never crash it."""

    def test_runs_or_exits_101(self):
        cases = {
            "unusable locale": lambda desktop: {"LC_ALL": "xx_XX.bogus"},
            "missing home directory": lambda desktop: {
                "HOME": os.path.join(desktop.root, "no-such-home")},
            # Root writes anywhere, so an unwritable home is played by a plain file.
            "home that cannot be written": lambda desktop: {"HOME": file_in(desktop.root)},
        }
        for case, env_changes in cases.items():
            with self.subTest(case):
                desktop = Desktop(case.replace(" ", "-"), toolkit_warnings_expected=True)
                try:
                    desktop.start()
                    self.check_runs_or_exits_101(desktop, env_changes(desktop))
                except BaseException:
                    desktop.keep_for_inspection(case.replace(" ", "-"))
                    raise
                finally:
                    desktop.stop()

    def check_runs_or_exits_101(self, desktop, env_changes):
        program = desktop.launch(env_changes=env_changes)
        poll_until(lambda: not program.alive() or desktop.window_shown(program),
                   bool, START_TIMEOUT, "a window or the end of the process")
        if program.alive():
            load = desktop.service.wait_for_page("/auth/login")
            self.assertIs(load["isDesktopShell"], True)
            self.assertTrue(program.alive())
        else:
            self.assertEqual(program.process.returncode, 101, program.stderr()[-2000:])


if __name__ == "__main__":
    unittest.main()
