"""The webview's context menu: no items that need a second window, links to other sites handed
to the desktop's default handler, the inspector only in the development binary, and spelling
guesses in German and English.

The menus are read in a probe window (context_menu_probe.cpp) that sets its webview up with the
program's own context-menu handler and spell checking and prints each menu the engine builds
after that handler changed it; each menu is opened with a real right click. The real program
then shows that choosing a replaced item opens the link once."""

import json
import os
import time
import unittest

from harness import DesktopTestCase, SessionTestCase, poll_until
from recording_launcher import RecordingLauncher
from test_opener import QUIET_SECONDS

TIMEOUT = 20
SPELLING_NOISE = ("spell", "dictionar", "enchant", "hunspell")

OTHER_SITE = "https://example.org/article?id=1"
OPEN_EXTERNALLY = "open-link-in-default-handler"
DEAD_ACTIONS = {"open-image-in-new-window", "open-frame-in-new-window",
                "open-video-in-new-window", "open-audio-in-new-window"}
# What the engine offers in a text field here (no input-method menu without an input method).
EDITING_ACTIONS = {"cut", "copy", "paste", "delete", "select-all", "insert-emoji", "unicode"}


def probe_binary(variant):
    binary = os.environ.get(f"KESTRELBOX_CONTEXT_MENU_PROBE_{variant.upper()}")
    if not binary or not os.access(binary, os.X_OK):
        raise AssertionError(f"context_menu_probe_{variant} not found; run through ctest")
    return binary


def actions(menu):
    """The menu's items as their stock action names, the replaced ones by their own action's."""
    return [OPEN_EXTERNALLY if item.get("gaction") == OPEN_EXTERNALLY else item["action"]
            for item in menu["items"]]


def labels(menu, action):
    return [item["label"] for item in menu["items"] if item["action"] == action]


class Probe:
    """One run of the probe in the desktop session, read through its JSON lines."""

    def __init__(self, desktop, variant, env_changes=None):
        self.desktop = desktop
        self.program = desktop.launch(binary=probe_binary(variant), env_changes=env_changes)

    def lines(self):
        return [json.loads(line) for line in self.program.stdout().splitlines() if line]

    def first(self, key):
        found = poll_until(lambda: [line[key] for line in self.lines() if key in line],
                           lambda values: values, TIMEOUT, f"the probe's {key!r} line")
        return found[0]

    def count(self, key):
        return sum(1 for line in self.lines() if key in line)

    def spelling_noise(self):
        return [line for line in self.program.stderr().splitlines()
                if any(word in line.lower() for word in SPELLING_NOISE)]

    def point_at(self, window, target, matches):
        """Moves the pointer onto the target until the engine's latest report has it there."""
        x, y = self.first("targets")[target]
        origin = window.translate_coords(self.desktop.x.root, 0, 0)

        def pointed():
            hovers = [line["hover"] for line in self.lines() if "hover" in line]
            return bool(hovers) and matches(hovers[-1])

        return self.desktop.x.point_at(lambda: (-origin.x + x, -origin.y + y), pointed, TIMEOUT)

    def menu_at(self, window, target, matches):
        """The menu of a real right click on the target, closed again with Escape."""
        # From a blank spot, so the engine reports the move onto the target whatever came before.
        self.point_at(window, "blank", lambda hover: not (hover["link"] or hover["image"]
                                                          or hover["editable"]))
        place = self.point_at(window, target, matches)
        menus, dismissed = self.count("menu"), self.count("dismissed")
        self.desktop.x.click_at(lambda: place, lambda: True, TIMEOUT, button=3)
        menu = poll_until(lambda: [line for line in self.lines() if "menu" in line][menus:],
                          lambda seen: seen, TIMEOUT, f"the context menu of {target}")[0]
        poll_until(self.desktop.x.popups, lambda shown: shown, TIMEOUT, "the menu to show")
        self.desktop.x.press_keys(["Escape"])
        poll_until(lambda: self.count("dismissed"), lambda count: count > dismissed, TIMEOUT,
                   "the menu to close")
        return menu


def over_link(uri):
    return lambda hover: hover["link"] == uri


def over_image(hover):
    return hover["image"] and not hover["link"]


def over_text_field(hover):
    return hover["editable"]


class ProbedMenus(SessionTestCase):
    service_at_start = False  # the probe's page is inline

    @classmethod
    def set_up_session(cls):
        cls.probe = Probe(cls.desktop, "release")
        cls.window = cls.desktop.wait_for_window(cls.probe.program)
        cls.probe.first("targets")

    def menu(self, target, matches):
        return self.probe.menu_at(self.window, target, matches)

    def assert_no_dead_items(self, menu):
        found = actions(menu)
        self.assertFalse(DEAD_ACTIONS & set(found), found)
        self.assertNotIn("inspect-element", found)
        self.assertNotEqual(found[:1], ["separator"], found)
        self.assertNotEqual(found[-1:], ["separator"], found)
        self.assertNotIn(["separator", "separator"], [found[i:i + 2] for i in range(len(found))])

    def test_link_menus(self):
        service = "https://app.kestrelbox.com"
        cases = [
            # A link to the service opens in the window; a new window is the default browser.
            ("same-site", f"{service}/app/files",
             ["open-link", OPEN_EXTERNALLY, "download-link-to-disk", "copy-link-to-clipboard"]),
            # Another site opens in the default browser whichever way it is chosen.
            ("other-site", OTHER_SITE,
             [OPEN_EXTERNALLY, OPEN_EXTERNALLY, "download-link-to-disk",
              "copy-link-to-clipboard"]),
            ("mail", "mailto:anna@example.org",
             [OPEN_EXTERNALLY, OPEN_EXTERNALLY, "download-link-to-disk",
              "copy-link-to-clipboard"]),
        ]
        menus = {}
        for target, uri, expected in cases:
            with self.subTest(link=target):
                menus[target] = self.menu(target, over_link(uri))
                self.assertEqual(menus[target]["menu"]["link"], uri)
                self.assertEqual(actions(menus[target]), expected)
                self.assert_no_dead_items(menus[target])
        # The replacements read as the engine's own items, mnemonics included.
        stock_open = labels(menus["same-site"], "open-link")
        self.assertEqual(len(stock_open), 1)
        self.assertEqual(labels(menus["other-site"], "custom"),
                         stock_open + ["Open Link in New _Window"])

    def test_image_menu_keeps_downloads_and_copies_only(self):
        menu = self.menu("image", over_image)
        self.assertEqual(actions(menu), ["download-image-to-disk", "copy-image-to-clipboard",
                                         "copy-image-url-to-clipboard"])

    def test_text_fields_offer_guesses_in_german_and_english_and_the_editing_items(self):
        self.assertEqual(self.probe.first("languages"), ["de_DE", "en_US"])
        for target, guess in (("german", "Bahnhof"), ("english", "receive")):
            with self.subTest(field=target):
                menu = self.menu(target, over_text_field)
                self.assertTrue(menu["menu"]["editable"])
                found = actions(menu)
                self.assertIn(guess, [label.replace("_", "") for label in
                                      labels(menu, "spelling-guess")], menu)
                self.assertIn("ignore-spelling", found)
                self.assertIn("learn-spelling", found)
                self.assertLessEqual(EDITING_ACTIONS, set(found))
                self.assert_no_dead_items(menu)
        self.assertEqual(self.probe.spelling_noise(), [])

    def test_development_configuration_has_the_inspector(self):
        probe = Probe(self.desktop, "dev")
        try:
            window = self.desktop.wait_for_window(probe.program)
            menu = probe.menu_at(window, "other-site", over_link(OTHER_SITE))
            self.assertEqual(actions(menu), [OPEN_EXTERNALLY, OPEN_EXTERNALLY,
                                             "download-link-to-disk", "copy-link-to-clipboard",
                                             "separator", "inspect-element"])
        finally:
            probe.program.stop()

    def test_locale_languages_without_a_dictionary_are_left_out_quietly(self):
        cases = [
            ({"LANGUAGE": "de_AT:fr"}, ["de_DE"]),  # de_AT has no dictionary here; de has one
            ({"LANGUAGE": "en_US:de"}, ["en_US", "de_DE"]),
            ({"LANGUAGE": "ja:pt_BR"}, ["de_DE", "en_US"]),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                probe = Probe(self.desktop, "release", env)
                try:
                    self.assertEqual(probe.first("languages"), expected)
                    probe.first("targets")  # the engine has loaded a page with text fields
                    self.assertEqual(probe.spelling_noise(), [])
                finally:
                    probe.program.stop()


class ProgramMenu(DesktopTestCase):
    """Choosing a replaced item in the real program's menu, with the keyboard."""

    @classmethod
    def program_environment(cls, desktop):
        cls.launcher = RecordingLauncher(desktop)
        return cls.launcher.environment

    def opened(self):
        return self.launcher.opened()

    def test_choosing_a_link_item_opens_another_site_once_in_the_default_handler(self):
        page = self.desktop.open_page("/app/chat")["page"]
        x = self.desktop.x
        # The menu's order: "Open Link", "Open Link in New Window", downloads, copies, inspector.
        for item, downs in (("Open Link in New Window", 2), ("Open Link", 1)):
            with self.subTest(item=item):
                already = len(self.opened())
                self.desktop.click_element(self.window, page, "external-plain", button=3,
                                           timeout=TIMEOUT)
                poll_until(x.popups, lambda shown: shown, TIMEOUT, "the context menu")
                # Off the menu and the window, so only the keys choose.
                x.move_pointer(1910, 1190)
                x.press_keys(["Down"] * downs + ["Return"])
                poll_until(self.opened, lambda lines: len(lines) > already, TIMEOUT,
                           "the link to be opened")
                time.sleep(QUIET_SECONDS)
                self.assertEqual(self.opened()[already:], ["https://example.net/other"])
                poll_until(x.popups, lambda shown: not shown, TIMEOUT, "the menu to close")
                self.assertEqual(self.desktop.run_js("return location.href;", page),
                                 self.desktop.service.url("/app/chat"))
        noise = [line for line in self.program.stderr().splitlines()
                 if any(word in line.lower() for word in SPELLING_NOISE)]
        self.assertEqual(noise, [])


if __name__ == "__main__":
    unittest.main()
