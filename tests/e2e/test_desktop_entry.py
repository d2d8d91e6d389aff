"""The menu entry launched through GIO: files reach the new-share page byte for byte, no files
is a plain start, and the entry names the window's class and the autostart entry's name."""

import os
import pathlib
import unittest

import desktop_entry
from harness import START_TIMEOUT, Desktop, dev_binary, poll_until

ALL_BYTES = bytes(range(256)) * 2
# Names a launcher must quote: blanks, both quotes, shell characters, field-code look-alikes.
FILES = [
    ("two  words.txt", b"blank separated\n"),
    ("it's \"quoted\".txt", b"quotes\n"),
    ("100% sure %f %F %u %%.txt", b"percent signs\n"),
    ("$HOME `id` back\\slash; & | *.txt", b"shell characters\n"),
    ("Grüße – naïve 📎.txt", "Grüße aus Köln\n".encode()),
    (os.path.join("folder with 'space'", "all bytes.bin"), ALL_BYTES),
]
MENU_ENTRY = "com.kestrelbox.desktop.desktop"
SERVICE_MENU = "com.kestrelbox.desktop.share.desktop"


def installed_file(folder, name):
    """A file of the unpacked package (KESTRELBOX_PACKAGE_ROOT) or else of the source tree."""
    root = os.environ.get("KESTRELBOX_PACKAGE_ROOT")
    if root:
        return os.path.join(root, "usr", "share", folder, name)
    return str(desktop_entry.SOURCE_ENTRY.parent / name)


class EntryTestCase(unittest.TestCase):
    """One desktop session; the program started from the menu entry with files()."""

    @classmethod
    def files(cls, desktop):
        return []

    @classmethod
    def setUpClass(cls):
        cls.entry = installed_file("applications", MENU_ENTRY)
        cls.desktop = Desktop(cls.__name__)
        cls.addClassCleanup(cls.desktop.stop)
        try:
            cls.desktop.start()
            cls.program = desktop_entry.launch(cls.desktop, cls.entry, cls.files(cls.desktop),
                                               dev_binary())
            cls.window = poll_until(
                lambda: cls._shown_windows(), lambda found: len(found) == 1, START_TIMEOUT,
                "exactly one shown window of the launched program")[0]
        except BaseException:
            cls.desktop.keep_for_inspection("setUpClass")
            raise

    @classmethod
    def _shown_windows(cls):
        if not cls.program.alive():
            raise AssertionError(f"program ended before showing a window:\n"
                                 f"{cls.program.stderr()[-2000:]}")
        return cls.desktop.x.windows_of(cls.program.pid, shown_only=True)

    def command_line(self):
        raw = pathlib.Path(f"/proc/{self.program.pid}/cmdline").read_bytes()
        return raw.split(b"\0")[:-1]


class EntryHandsFilesOver(EntryTestCase):
    @classmethod
    def files(cls, desktop):
        paths = []
        for name, content in FILES:
            path = os.path.join(desktop.workdir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            pathlib.Path(path).write_bytes(content)
            paths.append(path)
        return paths

    def test_files_arrive_byte_for_byte(self):
        outcome = self.desktop.service.reports.wait_for(
            lambda r: r.get("kind") in ("share-done", "share-error"), START_TIMEOUT,
            "the new-share page to finish")
        self.assertEqual(outcome["kind"], "share-done", outcome.get("error"))
        expected = [(os.path.basename(name), os.path.join(self.desktop.workdir, name),
                     len(content), content) for name, content in FILES]
        received = self.desktop.service.shares.items()
        self.assertEqual([(s.name, s.path, s.size, s.data) for s in received], expected)
        for shared in received:
            self.assertEqual(shared.problems, (), shared.name)

    def test_each_path_is_one_argument_after_share(self):
        expected = [os.fsencode(os.path.join(self.desktop.workdir, name)) for name, _ in FILES]
        self.assertEqual(self.command_line()[1:], [b"--share", *expected])


class EntryWithoutFiles(EntryTestCase):
    def test_starts_like_a_plain_start(self):
        self.assertEqual(self.command_line()[1:], [b"--share"])
        service = self.desktop.service
        load = service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        self.assertIs(load["hasBridge"], True)
        self.assertEqual(self.desktop.invoke("get_pending_files"), [])
        page_requests = [r for r in service.requests.items()
                         if r.path in ("/auth/login", "/app/shares/new")]
        self.assertEqual([(r.method, r.path) for r in page_requests], [("GET", "/auth/login")])
        self.assertEqual(self.desktop.x.facts(self.window).title, "Kestrelbox")

    def test_entry_names_the_window_class(self):
        # Launchers match StartupWMClass against either part of WM_CLASS.
        instance, window_class = self.window.get_wm_class()
        wanted = desktop_entry.read_entry(self.entry)["Desktop Entry"]["StartupWMClass"]
        self.assertIn(wanted, (instance, window_class))

    def test_autostart_entry_has_the_menu_entrys_name(self):
        autostart = os.path.join(self.desktop.home, ".config", "autostart", "Kestrelbox.desktop")
        poll_until(lambda: os.path.exists(autostart), bool, START_TIMEOUT, "the autostart entry")
        written = desktop_entry.read_entry(autostart)["Desktop Entry"]
        menu = desktop_entry.read_entry(self.entry)["Desktop Entry"]
        self.assertEqual(written["Name"], menu["Name"])
        self.assertEqual(written["Exec"].split()[0], os.path.realpath(dev_binary()))


class ServiceMenu(unittest.TestCase):
    def test_share_action_runs_what_the_menu_entry_runs(self):
        menu = desktop_entry.read_entry(installed_file("applications", MENU_ENTRY))
        service = desktop_entry.read_entry(installed_file("kio/servicemenus", SERVICE_MENU))
        self.assertEqual(service["Desktop Entry"]["Type"], "Service")
        self.assertIn("all/allfiles", service["Desktop Entry"]["MimeType"].split(";"))
        action = service[f"Desktop Action {service['Desktop Entry']['Actions'].strip(';')}"]
        self.assertEqual((action["Name"], action["Name[de]"]),
                         ("Share with Kestrelbox", "Mit Kestrelbox teilen"))
        self.assertEqual(action["Exec"], menu["Desktop Entry"]["Exec"])
        self.assertEqual(action["Icon"], menu["Desktop Entry"]["Icon"])


if __name__ == "__main__":
    unittest.main()
