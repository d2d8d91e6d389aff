"""The tray: its item and menu on a StatusNotifier watcher, the menu's actions, the close button
with and without a status-area host, one icon whatever order hosts come and go in, the window's
way back when the host goes, and the fatal end when no AppIndicator library loads."""

import glob
import os
import shlex
import stat
import unittest

from Xlib import X, Xutil
from Xlib import display as xlib_display

from harness import START_TIMEOUT, Desktop, Program, SessionTestCase, dev_binary, poll_until
from legacy_tray import LegacyTray
from status_notifier import (StatusNotifierWatcher, TrayItems, item_address, registered_item,
                             start_tray_host)
from window_close import close_until_hidden

LABELS = ["Kestrelbox \u00f6ffnen", "\u2713 Autostart", "Beenden"]
ICONIC_STATE = 3  # ICCCM WM_CHANGE_STATE argument of a minimize request


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG file")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def toolkit_warnings(stderr):
    """GLib, GTK and GDK warnings and criticals, but for the accessibility bridge's note that the
    test session has no accessibility bus."""
    return [line for line in stderr.splitlines()
            if ("-WARNING **" in line or "-CRITICAL **" in line) and "AT-SPI" not in line]


class MinimizeRequests:
    """Watches the root window for the minimize requests a window manager would receive."""

    def __init__(self, display_name):
        self.display = xlib_display.Display(display_name)
        self.change_state = self.display.intern_atom("WM_CHANGE_STATE")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()

    def close(self):
        self.display.close()

    def seen_for(self, window_id):
        found = False
        while self.display.pending_events():
            event = self.display.next_event()
            if (event.type == X.ClientMessage and event.client_type == self.change_state
                    and event.window.id == window_id and event.data[1][0] == ICONIC_STATE):
                found = True
        return found


class TrayDesktop(SessionTestCase):
    """A desktop session with a StatusNotifier watcher and the program started on it."""

    host_at_start = True

    @classmethod
    def set_up_session(cls):
        start_tray_host(cls, cls.desktop, host=cls.host_at_start)
        cls.start_program()

    @classmethod
    def program_environment(cls, desktop):
        """Changes to the program's environment (None removes a variable)."""
        return {}

    @classmethod
    def start_program(cls):
        cls.program = cls.desktop.launch(env_changes=cls.program_environment(cls.desktop))
        cls.window = cls.desktop.wait_for_window(cls.program)
        cls.page = cls.desktop.service.wait_for_page("/auth/login", timeout=START_TIMEOUT)["page"]
        cls.item = cls.menu_item(cls.program)

    @classmethod
    def menu_item(cls, program):
        """The address of the program's tray icon with the menu (not the configured entry)."""
        return poll_until(lambda: registered_item(cls.watcher, cls.tray, f"-{program.pid}-1"),
                          bool, START_TIMEOUT, "the tray icon to register")

    def entry_path(self):
        return os.path.join(self.desktop.home, ".config", "autostart", "Kestrelbox.desktop")

    def mapped(self):
        return self.desktop.x.facts(self.window).mapped

    def close_until_hidden(self):
        close_until_hidden(self.desktop.x, self.window, START_TIMEOUT)


class TrayMenu(TrayDesktop):
    def test_the_menu_has_the_three_items_and_both_images_are_written(self):
        self.assertEqual([label for _, label in self.tray.layout(self.item)], LABELS)
        # The configured entry "main" has no menu, so the library does not publish it; its
        # image is written all the same, in a folder of its own beside the icon's, in the
        # runtime directory.
        images = os.path.join(self.desktop.runtime_dir, "kestrelbox-tray")
        folders = sorted(os.listdir(images))
        self.assertEqual(len(folders), 2)
        self.assertEqual(png_size(os.path.join(images, folders[0], "icon-1.png")), (512, 512))
        icon_folder = self.tray.item_property(self.item, "IconThemePath")
        self.assertEqual(icon_folder, os.path.join(images, folders[1]))
        icon = self.tray.item_property(self.item, "IconName")
        self.assertEqual(png_size(os.path.join(icon_folder, icon + ".png")), (32, 32))

    def test_open_brings_back_the_closed_window_with_its_page_focused(self):
        self.desktop.run_js("window.trayMarker = 'still here'; return true", self.page)
        self.close_until_hidden()
        self.assertTrue(self.program.alive())
        self.assertFalse(self.has_focus())

        self.tray.click(self.item, "Kestrelbox \u00f6ffnen")
        poll_until(self.mapped, bool, START_TIMEOUT, "the window to come back")
        poll_until(self.has_focus, bool, START_TIMEOUT, "the window to get the focus")
        # The same document, neither reloaded nor navigated.
        self.assertEqual(self.desktop.run_js("return [location.pathname, window.trayMarker]",
                                             self.page), ["/auth/login", "still here"])

    def test_autostart_item_switches_start_at_login_both_ways(self):
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry written at start")
        self.tray.click(self.item, "\u2713 Autostart")
        poll_until(lambda: os.path.exists(self.entry_path()), lambda exists: not exists,
                   START_TIMEOUT, "the autostart entry to be removed")
        self.tray.click(self.item, "\u2713 Autostart")
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry to be written again")
        self.assertEqual([label for _, label in self.tray.layout(self.item)], LABELS)

    def has_focus(self):
        focus = self.desktop.x.display.get_input_focus().focus
        while isinstance(focus, type(self.window)):
            if focus.id == self.window.id:
                return True
            focus = focus.query_tree().parent
            if not focus or focus.id == self.desktop.x.root.id:
                return False
        return False


class QuitAndRestart(TrayDesktop):
    def test_quit_ends_with_0_and_a_restart_turns_start_at_login_on_again(self):
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry written at start")
        self.tray.click(self.item, "\u2713 Autostart")
        poll_until(lambda: os.path.exists(self.entry_path()), lambda exists: not exists,
                   START_TIMEOUT, "the autostart entry to be removed")

        self.tray.click(self.item, "Beenden")
        self.assertEqual(self.program.wait_exit(START_TIMEOUT), 0, self.program.stderr())
        images = os.path.join(self.desktop.runtime_dir, "kestrelbox-tray")
        self.assertEqual(image_folders(images, f"{self.program.pid}-"), [])

        self.start_program()
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry after the restart")


def image_folders(parent, prefix):
    return sorted(name for name in os.listdir(parent) if name.startswith(prefix))


class WithoutRuntimeDirectory(TrayDesktop):
    """The images go to the shared temporary folder, where anyone may have made a folder under
    any name that a start of ours could be predicted to use."""

    @classmethod
    def program_environment(cls, desktop):
        cls.tmp = os.path.join(desktop.root, "tmp")
        os.mkdir(cls.tmp)
        os.chmod(cls.tmp, 0o1777)
        planted = os.path.join(cls.tmp, f"kestrelbox-tray-{os.getuid()}")
        os.mkdir(planted, 0o777)
        if os.geteuid() == 0:
            os.chown(planted, 65534, 65534)
        return {"XDG_RUNTIME_DIR": None, "TMPDIR": cls.tmp}

    def test_images_live_in_private_folders_that_go_with_the_program(self):
        prefix = f"kestrelbox-tray-{self.program.pid}-"
        folders = [os.path.join(self.tmp, name) for name in image_folders(self.tmp, prefix)]
        self.assertEqual(len(folders), 2)  # the configured entry's and the icon's
        for folder in folders:
            info = os.lstat(folder)
            self.assertTrue(stat.S_ISDIR(info.st_mode), folder)
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (0o700, os.getuid()))
        icon_folder = self.tray.item_property(self.item, "IconThemePath")
        self.assertIn(icon_folder, folders)
        icon = self.tray.item_property(self.item, "IconName")
        self.assertEqual(png_size(os.path.join(icon_folder, icon + ".png")), (32, 32))

        self.tray.click(self.item, "Beenden")
        self.assertEqual(self.program.wait_exit(START_TIMEOUT), 0, self.program.stderr())
        self.assertEqual(image_folders(self.tmp, prefix), [])


class WithoutHost(TrayDesktop):
    host_at_start = False

    def test_close_minimizes_until_a_host_registers_then_hides(self):
        minimize = MinimizeRequests(self.desktop.xvfb.name)
        self.addCleanup(minimize.close)
        self.desktop.x.request_close(self.window)
        poll_until(lambda: minimize.seen_for(self.window.id), bool, START_TIMEOUT,
                   "a minimize request for the window")
        self.assertTrue(self.mapped())
        self.assertTrue(self.program.alive())

        self.watcher.set_host(True)
        self.close_until_hidden()
        self.tray.click(self.item, "Kestrelbox \u00f6ffnen")
        poll_until(self.mapped, bool, START_TIMEOUT, "the window to come back")


class UnderWindowManager(TrayDesktop):
    window_manager = True

    def test_hidden_window_comes_back_where_it_was(self):
        self.window.configure(x=100, y=120)
        self.desktop.x.display.sync()
        poll_until(lambda: self.desktop.x.frame_geometry(self.window)[:2],
                   lambda place: place == (100, 120), START_TIMEOUT, "the window to move")
        for _ in range(2):
            self.close_until_hidden()
            self.tray.click(self.item, "Kestrelbox \u00f6ffnen")
            poll_until(self.mapped, bool, START_TIMEOUT, "the window to come back")
            self.assertEqual(self.desktop.x.frame_geometry(self.window)[:2], (100, 120))

    def test_window_hidden_when_the_host_goes_comes_back_minimized(self):
        self.close_until_hidden()
        self.watcher.set_host(False)
        poll_until(lambda: self.desktop.x.wm_state(self.window),
                   lambda state: state == Xutil.IconicState, START_TIMEOUT,
                   "the window to come back minimized")
        # A close without a host only minimizes; once a host is back, it hides to the tray again.
        self.tray.click(self.item, "Kestrelbox \u00f6ffnen")
        poll_until(lambda: self.desktop.x.wm_state(self.window),
                   lambda state: state == Xutil.NormalState, START_TIMEOUT,
                   "the window to be restored")
        self.watcher.set_host(True)
        self.close_until_hidden()
        self.assertTrue(self.program.alive())
        self.assertEqual(toolkit_warnings(self.program.stderr()), [])


class HostsInAnyOrder(unittest.TestCase):
    """A panel that has both a legacy tray and a StatusNotifier host (as desktop panels do),
    started after the program, then restarted: the program shows one icon, with its menu."""

    def test_one_icon_with_its_menu_whatever_starts_first(self):
        desktop = Desktop("hosts-any-order")
        self.addCleanup(desktop.stop)
        desktop.start()
        legacy = LegacyTray(desktop.xvfb.name)
        self.addCleanup(legacy.stop)
        legacy.start()
        tray = TrayItems(desktop.bus.address)
        self.addCleanup(tray.close)
        program = desktop.launch()
        desktop.wait_for_window(program)
        ours = f"kestrelbox-tray-{program.pid}-1"

        def only_ours_in_the_legacy_tray():
            poll_until(legacy.shown_icons, lambda shown: shown == [ours], START_TIMEOUT,
                       "the icon with the menu alone in the legacy tray")

        # No StatusNotifier host yet: the icon stands in the legacy tray, and the configured
        # entry, which has no menu, never asks to dock.
        only_ours_in_the_legacy_tray()
        for round_name in ("the host after the program", "the host restarted"):
            with self.subTest(round_name):
                watcher = StatusNotifierWatcher(desktop.bus.address,
                                                desktop._log(f"status-notifier-{round_name}"))
                watcher.start(host=True)
                item = poll_until(lambda: registered_item(watcher, tray, f"-{program.pid}-1"),
                                  bool, START_TIMEOUT, "the tray icon to register")
                self.assertEqual([label for _, label in tray.layout(item)], LABELS)
                poll_until(legacy.shown_icons, lambda shown: shown == [], START_TIMEOUT,
                           "the stand-in to leave the legacy tray")
                registered = {tray.item_property(item_address(event), "Id")
                              for event in watcher.items()}
                self.assertEqual(registered, {ours})
                self.assertNotIn("kestrelbox-tray-main", legacy.ever_docked())
                watcher.stop()
                only_ours_in_the_legacy_tray()
        self.assertEqual(toolkit_warnings(program.stderr()), [])


class WatcherComesLater(unittest.TestCase):
    def test_close_minimizes_without_a_watcher_and_hides_once_one_with_a_host_appears(self):
        desktop = Desktop("watcher-later")
        self.addCleanup(desktop.stop)
        desktop.start()
        program = desktop.launch()
        window = desktop.wait_for_window(program)
        desktop.service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        minimize = MinimizeRequests(desktop.xvfb.name)
        self.addCleanup(minimize.close)
        desktop.x.request_close(window)
        poll_until(lambda: minimize.seen_for(window.id), bool, START_TIMEOUT,
                   "a minimize request for the window")
        self.assertTrue(desktop.x.facts(window).mapped)

        watcher = StatusNotifierWatcher(desktop.bus.address, desktop._log("status-notifier"))
        self.addCleanup(watcher.stop)
        watcher.start(host=True)

        close_until_hidden(desktop.x, window, START_TIMEOUT)
        self.assertTrue(program.alive())


def appindicator_files():
    found = set()
    for pattern in ("/usr/lib/*/libayatana-appindicator3.so*", "/usr/lib/*/libappindicator3.so*",
                    "/lib/*/libayatana-appindicator3.so*", "/lib/*/libappindicator3.so*"):
        found.update(os.path.realpath(path) for path in glob.glob(pattern))
    return sorted(found)


class WithoutAppIndicator(unittest.TestCase):
    def test_exits_101_with_the_loader_message_before_any_window(self):
        if os.geteuid() != 0 or not os.access("/usr/bin/unshare", os.X_OK):
            self.skipTest("hiding the system's AppIndicator libraries needs root and unshare")
        desktop = Desktop("no-appindicator")
        self.addCleanup(desktop.stop)
        desktop.start()
        # A private mount namespace in which every AppIndicator library file reads as empty.
        hide = "".join(f"mount --bind /dev/null {shlex.quote(path)} && "
                       for path in appindicator_files())
        script = f"{hide}exec {shlex.quote(dev_binary())}"
        program = Program(["unshare", "--mount", "sh", "-c", script], desktop.environment(),
                          desktop.workdir, os.path.join(desktop.logs, "program"))
        desktop.programs.append(program)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 101, program.stderr())
        self.assertIn("Failed to load ayatana-appindicator3 or appindicator3 dynamic library\n",
                      program.stderr())
        self.assertIn("libappindicator3.so", program.stderr())
        self.assertEqual(desktop.x.windows_of(program.pid), [])


if __name__ == "__main__":
    unittest.main()
