"""The window's size, position and display flags survive a quit from the tray and a restart,
under a real window manager; bad state files are ignored and never break the program."""

import json
import os
import shutil
import signal
import time
import unittest

from Xlib import Xatom

from harness import START_TIMEOUT, Desktop, KeepOnFailure, SessionTestCase, poll_until, x11_only
from status_notifier import registered_item, start_tray_host
from window_close import close_until_hidden

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
        "fullscreen"]
CONFIGURED_SIZE = (1200, 800)
SETTINGS_RECORD = {"width": 640, "height": 480, "x": 5, "y": 6, "prev_x": 7, "prev_y": 8,
                   "maximized": True, "visible": False, "decorated": False, "fullscreen": True}


def complete_record(width, height, x, y, visible=True):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": x, "prev_y": y,
            "maximized": False, "visible": visible, "decorated": True, "fullscreen": False}


@x11_only
class WindowState(KeepOnFailure):
    """A desktop with Openbox and a tray host; each test starts and quits the program."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.__name__, window_manager=True)
        cls.addClassCleanup(cls.desktop.stop)
        try:
            cls.desktop.start()
            start_tray_host(cls, cls.desktop)
        except BaseException:
            cls.desktop.keep_for_inspection("setUpClass")
            raise

    def setUp(self):
        self.config_dir = os.path.join(self.desktop.home, ".config", "com.kestrelbox.desktop")
        self.state_file = os.path.join(self.config_dir, ".window-state.json")
        self.remove_state()

    def remove_state(self):
        if os.path.isdir(self.config_dir):
            shutil.rmtree(self.config_dir)
        elif os.path.lexists(self.config_dir):
            os.remove(self.config_dir)

    # --- the program ---

    def start(self):
        program = self.desktop.launch()
        self.addCleanup(program.stop)
        window = self.desktop.wait_for_window(program)
        item = poll_until(lambda: registered_item(self.watcher, self.tray, f"-{program.pid}-1"),
                          bool, START_TIMEOUT, "the tray icon to register")
        self.desktop.service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        return program, window, item

    def quit(self, program, item):
        self.tray.click(item, "Beenden")
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0, program.stderr())

    def geometry(self, window):
        """(inner width, inner height, frame x, frame y) as the window manager shows it."""
        inner = window.get_geometry()
        frame_x, frame_y, _, _ = self.desktop.x.frame_geometry(window)
        return inner.width, inner.height, frame_x, frame_y

    def move_and_resize(self, window, x, y, width, height):
        """A configure request, which the window manager carries out as for a user's drag."""
        window.configure(x=x, y=y, width=width, height=height)
        self.desktop.x.display.sync()
        poll_until(lambda: self.geometry(window), lambda seen: seen == (width, height, x, y),
                   START_TIMEOUT, "the window manager to move and resize the window")

    def saved(self):
        with open(self.state_file, encoding="utf-8") as file:
            return file.read()

    def write_state(self, text):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as file:
            file.write(text)

    # --- full screen ---

    def full_screen(self, window):
        """Whether the window manager shows the window full screen."""
        x = self.desktop.x
        state = window.get_full_property(x.display.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
        return bool(state) and x.display.intern_atom("_NET_WM_STATE_FULLSCREEN") in state.value

    def wait_full_screen(self, window, wanted, what):
        poll_until(lambda: self.full_screen(window), lambda seen: seen == wanted, START_TIMEOUT,
                   what)

    def page_full_screen(self):
        return self.desktop.run_js("return Boolean(document.fullscreenElement);")

    def click_for_page_full_screen(self, window):
        """A real click on a button of the page that asks for full screen, as a video player's
        does."""
        page = self.desktop.service.latest_page()
        self.desktop.run_js("""
          if (document.getElementById("play-full")) return true;
          const button = document.createElement("button");
          button.id = "play-full";
          button.textContent = "Vollbild";
          button.style = "position: fixed; left: 20px; top: 20px; width: 160px; height: 60px";
          button.onclick = () => document.documentElement.requestFullscreen();
          document.body.append(button);
          return true;""", page)
        self.desktop.click_element(window, page, "play-full")
        self.wait_full_screen(window, True, "the page's full screen")
        poll_until(self.page_full_screen, bool, START_TIMEOUT, "the page to be full screen")

    def test_the_pages_full_screen_is_left_with_escape_and_never_saved(self):
        program, window, item = self.start()
        self.move_and_resize(window, 150, 90, 1000, 700)
        self.click_for_page_full_screen(window)
        # The desktop ends the session while the page is full screen.
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0, program.stderr())
        record = json.loads(self.saved())["main"]
        self.assertEqual((record["width"], record["height"], record["x"], record["y"],
                          record["fullscreen"]), (1000, 700, 150, 90, False))

        program, window, item = self.start()
        poll_until(lambda: self.geometry(window), lambda seen: seen == (1000, 700, 150, 90),
                   START_TIMEOUT, "the window at its own size, not full screen")
        self.assertFalse(self.full_screen(window))
        self.click_for_page_full_screen(window)
        self.desktop.x.press_key(window, "Escape")
        self.wait_full_screen(window, False, "Escape to leave the page's full screen")
        poll_until(self.page_full_screen, lambda seen: not seen, START_TIMEOUT,
                   "the page to leave full screen")
        # F11 leaves the page's full screen too.
        self.click_for_page_full_screen(window)
        self.desktop.x.press_key(window, "F11")
        self.wait_full_screen(window, False, "F11 to leave the page's full screen")
        poll_until(self.page_full_screen, lambda seen: not seen, START_TIMEOUT,
                   "the page to leave full screen")
        self.quit(program, item)

    def test_f11_switches_full_screen_and_escape_leaves_it_also_after_a_start(self):
        program, window, item = self.start()
        for wanted in (True, False, True):
            self.desktop.x.press_key(window, "F11")
            self.wait_full_screen(window, wanted, f"F11 to make full screen {wanted}")
        self.quit(program, item)
        self.assertTrue(json.loads(self.saved())["main"]["fullscreen"])

        # A start into the user's own full screen can be left with Escape, and F11 brings it
        # back.
        program, window, item = self.start()
        self.wait_full_screen(window, True, "the start into full screen")
        self.desktop.x.press_key(window, "Escape")
        self.wait_full_screen(window, False, "Escape to leave full screen")
        self.desktop.x.press_key(window, "F11")
        self.wait_full_screen(window, True, "F11 to go full screen again")
        # The page's full screen within the user's own leaves the window full screen.
        self.click_for_page_full_screen(window)
        self.desktop.x.press_key(window, "Escape")
        poll_until(self.page_full_screen, lambda seen: not seen, START_TIMEOUT,
                   "the page to leave full screen")
        self.assertTrue(self.full_screen(window))
        self.quit(program, item)
        self.assertTrue(json.loads(self.saved())["main"]["fullscreen"])

    # --- tests ---

    def test_size_and_position_survive_a_restart(self):
        program, window, item = self.start()
        self.assertEqual(self.geometry(window)[:2], CONFIGURED_SIZE)
        self.move_and_resize(window, 150, 90, 1000, 700)
        # The page's viewport follows once the program has taken in the new size.
        poll_until(lambda: self.desktop.run_js("return [innerWidth, innerHeight]"),
                   lambda size: size == [1000, 700], START_TIMEOUT, "the page to be resized")
        self.quit(program, item)

        text = self.saved()
        document = json.loads(text)
        self.assertEqual(list(document), ["main"])
        self.assertEqual(list(document["main"]), KEYS)
        self.assertEqual(text, json.dumps(document, indent=2))
        record = document["main"]
        self.assertEqual((record["width"], record["height"], record["x"], record["y"]),
                         (1000, 700, 150, 90))
        self.assertEqual((record["maximized"], record["visible"], record["decorated"],
                          record["fullscreen"]), (False, True, True, False))

        program, window, item = self.start()
        poll_until(lambda: self.geometry(window), lambda seen: seen == (1000, 700, 150, 90),
                   START_TIMEOUT, "the window at its saved size and position")
        self.quit(program, item)

    def test_the_desktop_ending_the_program_keeps_the_window_state(self):
        """Logout sends SIGTERM; a terminal SIGINT or SIGHUP: each quits as the tray's quit does."""
        for number, signum in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            with self.subTest(signal=signum.name):
                self.remove_state()
                program, window, item = self.start()
                size = (900 + 10 * number, 600 + 10 * number)
                self.move_and_resize(window, 140, 70, *size)
                # The user's resize is long done when the desktop ends the session.
                poll_until(lambda: self.desktop.run_js("return [innerWidth, innerHeight]"),
                           lambda seen: seen == list(size), START_TIMEOUT,
                           "the page to be resized")
                os.kill(program.pid, signum)
                self.assertEqual(program.wait_exit(START_TIMEOUT), 0, program.stderr())
                record = json.loads(self.saved())["main"]
                self.assertEqual((record["width"], record["height"], record["x"], record["y"]),
                                 (*size, 140, 70))
                self.assertTrue(record["visible"])

                program, window, item = self.start()
                poll_until(lambda: self.geometry(window), lambda seen: seen == (*size, 140, 70),
                           START_TIMEOUT, "the window at the size it had when the signal came")
                self.quit(program, item)

    def test_the_state_is_kept_while_the_window_changes(self):
        """Killed without a chance to save (the display gone, the power cut): the state written
        a moment after the last change brings the window back as it was."""
        program, window, item = self.start()
        self.move_and_resize(window, 160, 110, 980, 640)
        poll_until(lambda: self.desktop.run_js("return [innerWidth, innerHeight]"),
                   lambda seen: seen == [980, 640], START_TIMEOUT, "the page to be resized")
        time.sleep(2)  # the program is not told; it only has to have written in that time
        os.kill(program.pid, signal.SIGKILL)
        program.wait_exit(START_TIMEOUT)
        record = json.loads(self.saved())["main"]
        self.assertEqual((record["width"], record["height"], record["x"], record["y"]),
                         (980, 640, 160, 110))
        program, window, item = self.start()
        poll_until(lambda: self.geometry(window), lambda seen: seen == (980, 640, 160, 110),
                   START_TIMEOUT, "the window at the size it had before it was killed")
        self.quit(program, item)

    def test_a_record_missing_a_key_is_ignored_and_overwritten(self):
        incomplete = complete_record(900, 650, 300, 200)
        del incomplete["fullscreen"]
        self.write_state(json.dumps({"main": incomplete}, indent=2))
        program, window, item = self.start()
        self.assertEqual(self.geometry(window)[:2], CONFIGURED_SIZE)
        self.quit(program, item)
        record = json.loads(self.saved())["main"]
        self.assertEqual(list(record), KEYS)
        self.assertEqual((record["width"], record["height"]), CONFIGURED_SIZE)

    def test_records_of_other_windows_survive(self):
        self.write_state(json.dumps({"settings": SETTINGS_RECORD,
                                     "main": complete_record(900, 650, 300, 200)}, indent=2))
        program, window, item = self.start()
        poll_until(lambda: self.geometry(window), lambda seen: seen == (900, 650, 300, 200),
                   START_TIMEOUT, "the window at its saved size and position")
        self.quit(program, item)
        document = json.loads(self.saved())
        self.assertEqual(document["settings"], SETTINGS_RECORD)
        self.assertEqual(document["main"]["width"], 900)

    def test_a_window_hidden_at_quit_is_saved_hidden_and_shown_by_the_setup_step(self):
        program, window, item = self.start()
        close_until_hidden(self.desktop.x, window, START_TIMEOUT)
        self.quit(program, item)
        record = json.loads(self.saved())["main"]
        self.assertFalse(record["visible"])
        self.assertEqual((record["width"], record["height"]), CONFIGURED_SIZE)

        # The facility leaves it hidden; the setup step shows it once the tray is there.
        program, window, item = self.start()
        self.assertTrue(self.desktop.x.facts(window).mapped)
        self.assertEqual(self.geometry(window)[:2], CONFIGURED_SIZE)
        self.quit(program, item)
        self.assertTrue(json.loads(self.saved())["main"]["visible"])

    def test_bad_state_files_give_a_normal_start_and_exit(self):
        cases = {
            "invalid JSON": "{\"main\": {",
            "wrong types": json.dumps({"main": {**complete_record(1, 2, 3, 4), "x": "3"}}),
            "repeated key": json.dumps({"main": complete_record(900, 650, 300, 200)})[:-2]
            + ", \"width\": 901}}",
            "huge numbers": json.dumps({"main": {**complete_record(1, 2, 3, 4),
                                                 "width": 10 ** 30}}),
        }
        for name, text in cases.items():
            with self.subTest(file=name):
                self.write_state(text)
                program, window, item = self.start()
                self.assertEqual(self.geometry(window)[:2], CONFIGURED_SIZE)
                self.quit(program, item)
                self.assertEqual(list(json.loads(self.saved())["main"]), KEYS)

    def test_a_state_file_that_cannot_be_written_is_left_alone(self):
        previous = json.dumps({"main": complete_record(900, 650, 300, 200)}, indent=2)
        for name in ("state file is a directory", "configuration directory is a file"):
            with self.subTest(case=name):
                self.remove_state()
                if name == "state file is a directory":
                    os.makedirs(os.path.join(self.state_file, "inside"))
                else:
                    with open(self.config_dir, "w") as file:
                        file.write(previous)
                program, window, item = self.start()
                self.quit(program, item)
                if name == "state file is a directory":
                    self.assertTrue(os.path.isdir(os.path.join(self.state_file, "inside")))
                else:
                    with open(self.config_dir) as file:
                        self.assertEqual(file.read(), previous)
        self.remove_state()


class WindowStateOnAnyDisplay(SessionTestCase):
    """What holds on X11 and Wayland alike, seen from the page and the saved record: a saved
    window comes back at its size, a signal saves it without losing its place (which a Wayland
    client is never told), and the page keeps its minimum size."""

    def setUp(self):
        self.config_dir = os.path.join(self.desktop.home, ".config", "com.kestrelbox.desktop")
        self.state_file = os.path.join(self.config_dir, ".window-state.json")
        shutil.rmtree(self.config_dir, ignore_errors=True)
        os.makedirs(self.config_dir)

    def start_with(self, record):
        with open(self.state_file, "w", encoding="utf-8") as file:
            json.dump({"main": record}, file, indent=2)
        program = self.desktop.launch()
        self.addCleanup(program.stop)
        self.desktop.wait_for_window(program)
        self.desktop.service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        return program

    def page_size(self, wanted, what):
        return poll_until(lambda: self.desktop.run_js("return [innerWidth, innerHeight]"),
                          lambda seen: seen == list(wanted), START_TIMEOUT, what)

    def end_with_signal(self, program):
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0, program.stderr())
        with open(self.state_file, encoding="utf-8") as file:
            return json.load(file)["main"]

    def test_a_signal_saves_the_window_as_it_came_back(self):
        record = complete_record(900, 650, 300, 200)
        program = self.start_with(record)
        self.page_size((900, 650), "the page at the saved size")
        # Left a moment, as a user's window is: the saves after the start change nothing.
        time.sleep(2)
        self.assertEqual(self.end_with_signal(program), record)

    def test_the_page_keeps_its_minimum_size(self):
        program = self.start_with(complete_record(300, 200, 40, 50))
        self.page_size((800, 600), "the page at its minimum size")
        saved = self.end_with_signal(program)
        self.assertEqual((saved["width"], saved["height"]), (800, 600))


if __name__ == "__main__":
    unittest.main()
