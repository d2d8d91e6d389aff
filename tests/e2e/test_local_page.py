"""A local page (the shell's own scheme) calls the facility commands granted to it: they run
for real, the launchers are tried in their order, and a tray icon it makes reaches the host.

The development binary embeds shell://localhost/dev/driver, which takes its scripts from the
development service like the service's own pages; it is started on that page, since no page may
send the window to a local page."""

import json
import os
import pathlib
import stat
import unittest

import update_signing
from dev_service import StreamedBody
from harness import START_TIMEOUT, DesktopTestCase, Rejected, dev_binary, poll_until
from status_notifier import registered_item, start_tray_host

LOCAL_PAGE = "shell://localhost/dev/driver"
LAUNCHERS = ["xdg-open", "gio", "gnome-open", "kde-open"]
# Writes which launcher ran and its arguments, one line per launch.
RECORDING_LAUNCHER = """#!/bin/sh
printf '%s %s\\n' "${{0##*/}}" "$*" >> "{record}"
"""


class LocalPage(DesktopTestCase):
    notification_server = True
    start_page = LOCAL_PAGE

    @classmethod
    def start_peers(cls, desktop):
        start_tray_host(cls, desktop)

    @classmethod
    def program_environment(cls, desktop):
        # Only the recording launchers can be found, so the real ones never run.
        cls.launchers = pathlib.Path(desktop.root) / "launchers"
        cls.launchers.mkdir()
        cls.record = pathlib.Path(desktop.root) / "launched.txt"
        # Updates installed from the page replace this file, never the program under test; the
        # program counts as run from it only with its executable inside APPDIR.
        cls.appimage = pathlib.Path(desktop.root) / "Kestrelbox.AppImage"
        cls.appimage.write_bytes(b"the old program")
        return {"PATH": str(cls.launchers), "APPIMAGE": str(cls.appimage),
                "APPDIR": os.path.dirname(dev_binary())}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = cls.first_load["page"]

    def invoke(self, command, args=None):
        return self.desktop.invoke(command, args, page=self.page)

    def rejection(self, command, args=None):
        with self.assertRaises(Rejected) as rejected:
            self.invoke(command, args)
        return rejected.exception.value

    def launched(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def install_launchers(self, names):
        for launcher in self.launchers.iterdir():
            launcher.unlink()
        for name in names:
            launcher = self.launchers / name
            launcher.write_text(RECORDING_LAUNCHER.format(record=self.record))
            launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)

    def test_the_page_is_local_and_has_the_bridge(self):
        load = self.desktop.service.shown_page()
        self.assertEqual(load["url"], LOCAL_PAGE)
        self.assertTrue(load["isDesktopShell"])
        self.assertTrue(load["hasBridge"])

    def test_granted_commands_answer_with_their_real_values(self):
        cases = [
            ("plugin:app|name", None, "Kestrelbox"),
            ("plugin:app|identifier", None, "com.kestrelbox.desktop"),
            ("plugin:path|basename", {"path": "/srv/shares/report.pdf"}, "report.pdf"),
            ("plugin:path|join", {"paths": ["/srv", "shares", "a.txt"]}, "/srv/shares/a.txt"),
            ("plugin:window|title", {"label": "main"}, "Kestrelbox"),
            ("plugin:window|is_visible", {"label": "main"}, True),
            ("plugin:notification|is_permission_granted", None, True),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.invoke(command, args), expected)
        self.assertEqual(self.invoke("plugin:app|version"), self.invoke("plugin:app|shell_version"))

    def test_notify_reaches_the_notification_server(self):
        server = self.desktop.notifications
        already = len(server.notify_calls())
        self.assertIsNone(self.invoke("plugin:notification|notify",
                                      {"options": {"title": "Lokal", "body": "Vom lokalen Blatt"}}))
        server.calls.wait_for_count(lambda call: call.get("method") == "Notify", already + 1, 10,
                                    "the Notify call")
        self.assertEqual(server.notify_calls()[-1]["args"][3:5], ["Lokal", "Vom lokalen Blatt"])

    def test_autostart_switches_the_entry(self):
        entry = os.path.join(self.desktop.home, ".config", "autostart", "Kestrelbox.desktop")
        self.addCleanup(self.invoke, "plugin:autostart|enable")
        for command, exists in [("disable", False), ("enable", True), ("disable", False)]:
            with self.subTest(command=command):
                self.assertIsNone(self.invoke(f"plugin:autostart|{command}"))
                self.assertEqual(os.path.exists(entry), exists)
                self.assertEqual(self.invoke("plugin:autostart|is_enabled"), exists)

    def test_window_state_commands(self):
        state_file = os.path.join(self.desktop.home, ".config", "com.kestrelbox.desktop",
                                  ".window-state.json")
        self.assertIsNone(self.desktop.run_js(
            "return await window.__SHELL__.windowState.saveWindowState()", self.page))
        with open(state_file, encoding="utf-8") as file:
            self.assertEqual(json.load(file)["main"]["visible"], True)
        self.assertIsNone(self.invoke("plugin:window-state|restore_state",
                                      {"label": "main", "flags": 1}))
        self.assertEqual(self.rejection("plugin:window-state|save_window_state", {"flags": 64}),
                         "Invalid state flags bits: 64")
        self.assertEqual(self.rejection("plugin:window-state|restore_state",
                                        {"label": "settings", "flags": 63}),
                         "Couldn't find window with label: settings")
        self.assertEqual(self.rejection("plugin:window-state|filename"),
                         "Command plugin:window-state|filename not allowed by ACL")

    def test_updater_commands_check_download_with_events_and_install(self):
        service = self.desktop.service
        # An ELF file with the AppImage type 2 magic, as the AppImage route requires.
        payload = b"\x7fELF\x02\x01\x01\x00AI\x02\x00\x00\x00\x00\x00" + b"new program " * 100
        service.update_answer = (200, {
            "version": "v9.9.9", "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
            "url": service.url("/downloads/update"),
            "signature": update_signing.signature_text(payload)})
        service.update_download = (200, StreamedBody([payload]))
        self.addCleanup(setattr, service, "update_answer", None)
        checks_before = len([r for r in service.requests.items()
                             if r.path == "/api/desktop/updates/latest.json"])
        outcome = self.desktop.run_js("""
          const update = await window.__SHELL__.updater.check({ headers: [["X-Channel", "beta"]] });
          const events = [];
          await update.download((event) => events.push(event));
          await update.install();
          const { rid, download, install, downloadAndInstall, close, ...fields } = update;
          return { fields, events };""", self.page)
        fields = outcome["fields"]
        self.assertEqual((fields["version"], fields["currentVersion"], fields["body"],
                          fields["date"], fields["available"]),
                         ("9.9.9", "1.0.4", "Fixes", "2026-12-01T10:00:00Z", True))
        self.assertEqual(fields["rawJson"]["version"], "v9.9.9")
        self.assertEqual(outcome["events"], [
            {"event": "Started", "data": {"contentLength": len(payload)}},
            {"event": "Progress", "data": {"chunkLength": len(payload)}},
            {"event": "Finished"}])
        self.assertEqual(self.appimage.read_bytes(), payload)
        # The page's check among them: the start-up check may ask at any time, without headers.
        channels = [r.headers.get("x-channel") for r in service.requests.items()
                    if r.path == "/api/desktop/updates/latest.json"][checks_before:]
        self.assertIn("beta", channels)

        self.assertEqual(self.rejection("plugin:updater|install", {"updateRid": 9999, "bytesRid": 1}),
                         "resource id 9999 is invalid")
        service.update_answer = None
        self.assertIsNone(self.invoke("plugin:updater|check"))

    def test_open_url_tries_the_launchers_in_their_order(self):
        self.addCleanup(self.install_launchers, [])
        for index, first in enumerate(LAUNCHERS):
            with self.subTest(first=first):
                self.install_launchers(LAUNCHERS[index:])
                already = len(self.launched())
                url = f"https://example.org/shared?n={index}"
                self.assertIsNone(self.invoke("plugin:opener|open_url", {"url": url}))
                lines = poll_until(self.launched, lambda lines: len(lines) > already, 15,
                                   f"{first} to be launched")
                expected = f"gio open {url}" if first == "gio" else f"{first} {url}"
                self.assertEqual(lines[already:], [expected])

        self.install_launchers([])
        self.assertIn("kde-open", self.rejection("plugin:opener|open_url",
                                                 {"url": "https://example.org/none"}))

    def test_urls_and_paths_outside_the_scope_are_refused(self):
        self.install_launchers(LAUNCHERS)
        self.addCleanup(self.install_launchers, [])
        already = len(self.launched())
        for url in ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/"]:
            with self.subTest(url=url):
                self.assertTrue(self.rejection("plugin:opener|open_url", {"url": url})
                                .startswith(f"Not allowed to open url {url}"))
        # Not granted to any page.
        self.assertEqual(self.rejection("plugin:opener|open_path", {"path": "/etc/passwd"}),
                         "Command plugin:opener|open_path not allowed by ACL")
        self.assertEqual(self.launched()[already:], [])

    def test_a_tray_icon_made_by_the_page_reaches_the_host(self):
        made = self.desktop.run_js("""
          const invoke = window.__SHELL_INTERNALS__.invoke;
          const menu = await invoke("plugin:menu|new", { options: { id: "local-menu", items: [
            { id: "hello", text: "Hallo" }, { id: "bye", text: "Tsch\u00fcss", enabled: false }] } });
          return await invoke("plugin:tray|new",
                              { options: { id: "local-tray", menu: menu.rid, tooltip: "Lokal" } });
        """, self.page)
        self.assertEqual(made["id"], "local-tray")

        item = poll_until(lambda: registered_item(self.watcher, self.tray, "-local-tray"), bool,
                          START_TIMEOUT, "the page's tray icon to register")
        self.assertEqual([label for _, label in self.tray.layout(item)], ["Hallo", "Tsch\u00fcss"])
        self.assertEqual(self.tray.item_property(item, "Title"), "Lokal")


if __name__ == "__main__":
    unittest.main()
