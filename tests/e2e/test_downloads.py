"""Downloads from the service page: a real click on a download link saves the file in the
desktop's download folder, byte for byte, under a safe name that never replaces a file; the
window and the launcher show the progress, a notification names the file and opens or reveals
it; a broken download leaves nothing, and a page's script cannot start downloads at will.

The default handler is a recording xdg-open first on the program's PATH; the file manager and
the notification server are test peers on the session bus."""

import fcntl
import html
import json
import os
import pathlib
import signal
import time
import unicodedata
import unittest
import urllib.parse

from dev_service import file_content
from file_manager import FileManager
from harness import DesktopTestCase, dev_binary, poll_until, x11_only
from processes import children_named, running
from recording_launcher import RecordingLauncher

TIMEOUT = 30
ACTIONS = ["open", "Öffnen", "reveal", "Im Ordner zeigen"]
REVEAL_ONLY = ["reveal", "Im Ordner zeigen"]  # a file that would run code when opened
APP_URI = "application://com.kestrelbox.desktop.desktop"


class DownloadsTestCase(DesktopTestCase):
    """The program with a configured download folder, a recording xdg-open, a file manager and
    a notification server, showing the service's page of received files."""
    notification_server = True

    @classmethod
    def program_environment(cls, desktop):
        home = pathlib.Path(desktop.home)
        # The desktop's download folder, named in the user directories and not there yet.
        (home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Empfangen"\n')
        cls.folder = home / "Empfangen"
        cls.launcher = RecordingLauncher(desktop)
        return cls.launcher.environment

    @classmethod
    def start_peers(cls, desktop):
        cls.file_manager = FileManager(desktop.bus.address,
                                       os.path.join(desktop.logs, "file-manager.log"))
        cls.file_manager.start()
        cls.addClassCleanup(cls.file_manager.stop)

    def setUp(self):
        self.page = self.desktop.open_page("/app/files")["page"]

    # --- helpers ---

    def files(self):
        """Every name in the download folder, hidden ones too."""
        return sorted(os.listdir(self.folder)) if self.folder.exists() else []

    def click(self, element_id):
        self.desktop.click_element(self.window, self.page, element_id, timeout=TIMEOUT)

    def download_by_click(self, element_id, actions=ACTIONS):
        """Clicks the link and returns the name of the one complete file it adds."""
        before = set(self.files())
        # The file has its name once complete; the notification follows right after.
        call = self.click_and_wait_for_notification(element_id)
        added = [name for name in self.files() if name not in before]
        self.assertEqual(len(added), 1, f"files added: {added}")
        self.assertEqual(call["args"][3], "Download abgeschlossen")
        self.assertEqual(call["args"][4], html.escape(added[0], quote=False))  # body markup
        self.assertEqual(call["args"][5], actions)
        self.assert_no_temporary_files()
        return added[0], call["id"]

    def assert_no_temporary_files(self):
        self.assertEqual([name for name in self.files() if name.startswith(".")], [])

    def link_query(self, element_id):
        href = self.desktop.run_js(f"return document.getElementById({element_id!r}).href;",
                                   self.page)
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(href).query))

    def expected_content(self, element_id):
        query = self.link_query(element_id)
        return file_content(int(query["size"]), query["seed"])

    def click_and_wait_for_notification(self, element_id):
        notified = len(self.desktop.notifications.notify_calls())
        self.click(element_id)
        return self.desktop.notifications.calls.wait_for_count(
            lambda c: c.get("method") == "Notify", notified + 1, TIMEOUT,
            f"the notification of the download of #{element_id}")[-1]


class ServiceDownloads(DownloadsTestCase):

    def test_a_clicked_link_saves_the_file_and_a_second_one_gets_a_number(self):
        content = self.expected_content("report")
        first, _ = self.download_by_click("report")
        self.assertEqual(first, "Bericht März.pdf")  # filename* before filename
        self.assertEqual((self.folder / first).read_bytes(), content)
        first_stat = (self.folder / first).stat()

        second, _ = self.download_by_click("report")
        self.assertEqual(second, "Bericht März (1).pdf")
        self.assertEqual((self.folder / second).read_bytes(), content)
        self.assertEqual((self.folder / first).stat().st_ino, first_stat.st_ino)
        self.assertEqual((self.folder / first).read_bytes(), content)

        # The launcher showed the progress and hid it again at the end.
        updates = self.desktop.notifications.launcher_updates()
        self.assertTrue(updates)
        self.assertTrue(all(u["args"][0] == APP_URI for u in updates))
        self.assertTrue(any(u["args"][1].get("progress-visible") for u in updates))
        poll_until(lambda: self.desktop.notifications.launcher_updates()[-1]["args"][1],
                   lambda last: last.get("progress-visible") is False, TIMEOUT,
                   "the launcher's progress to be hidden")

    def test_a_file_of_the_service_is_asked_for_with_the_cookies_the_engine_sends_only(self):
        # What the service's login sets: one no script can read, one for the file routes only,
        # and one for another path.
        cookies = ["session=s3cr3t; HttpOnly; Secure; SameSite=Strict; Path=/",
                   "files=1; Secure; Path=/files",
                   "elsewhere=1; Secure; Path=/admin"]
        self.desktop.run_js(f"""
          for (const cookie of {json.dumps(cookies)})
            await fetch("/dev/set-cookie?" + new URLSearchParams({{cookie}}));
          return true;""", self.page)
        asked = len(self.file_requests())
        name, _ = self.download_by_click("report")
        self.assertEqual((self.folder / name).read_bytes(), self.expected_content("report"))
        requests = self.file_requests()[asked:]
        self.assertTrue(requests)
        for request in requests:
            self.assertEqual(sorted(request.headers.get("cookie", "").split("; ")),
                             ["files=1", "session=s3cr3t"])
            self.assertEqual(request.headers.get("referer"), self.desktop.service.url("/app/files"))
        self.assertEqual(len({request.headers.get("user-agent") for request in requests}), 1)

    def file_requests(self):
        return [r for r in self.desktop.service.requests.items() if r.path == "/files/get"]

    def test_a_server_name_with_path_parts_lands_inside_the_folder(self):
        name, _ = self.download_by_click("traversal", actions=REVEAL_ONLY)
        self.assertEqual(name, "x.sh")
        self.assertEqual((self.folder / name).read_bytes(), self.expected_content("traversal"))
        for outside in (pathlib.Path(self.desktop.home) / "x.sh",
                        pathlib.Path(self.desktop.root) / "x.sh"):
            self.assertFalse(outside.exists(), outside)

    def test_a_file_the_page_makes_is_saved(self):
        name, _ = self.download_by_click("export")
        self.assertEqual(name, "Notizen.txt")
        self.assertEqual((self.folder / name).read_text(),
                         "Notizen vom Montag\nÜbersicht: drei Punkte\n")

    def test_the_notification_actions_open_and_reveal_the_file(self):
        name, notification_id = self.download_by_click("export")
        path = self.folder / name
        self.desktop.notifications.invoke_action(notification_id, "open")
        poll_until(self.launcher.opened, lambda lines: str(path) in lines, TIMEOUT,
                   "xdg-open to be given the file")

        name, notification_id = self.download_by_click("export")
        path = self.folder / name
        self.desktop.notifications.invoke_action(notification_id, "reveal")
        shown = self.file_manager.calls.wait_for(lambda c: c.get("method") == "ShowItems",
                                                 TIMEOUT, "the file manager to show the file")
        self.assertEqual([urllib.parse.unquote(urllib.parse.urlsplit(uri).path)
                          for uri in shown["uris"]], [str(path)])

    def test_a_broken_download_leaves_nothing(self):
        before = self.files()
        call = self.click_and_wait_for_notification("broken")
        self.assertEqual(call["args"][3], "Download fehlgeschlagen")
        self.assertTrue(call["args"][4].startswith("broken.bin: "), call["args"][4])
        self.assertEqual(call["args"][5], [])
        self.assertEqual(self.files(), before)

    def test_a_script_alone_saves_at_most_three_files_in_a_row(self):
        # Files the service's script makes (blob: URLs carry their maker's origin).
        before = set(self.files())
        refused = self.program.stderr().count("Download refused")
        # One click per task: clicks in one go would replace each other's navigation.
        self.desktop.run_js("""
          for (let n = 1; n <= 5; n++) {
            const link = document.createElement("a");
            link.href = URL.createObjectURL(new Blob([`script file ${n}`], { type: "text/plain" }));
            link.download = `script-${n}.txt`;
            document.body.append(link);
            link.click();
            await new Promise((resolve) => setTimeout(resolve, 250));
          }
          return true;""", self.page)
        poll_until(lambda: self.program.stderr().count("Download refused"),
                   lambda count: count >= refused + 2, TIMEOUT, "two downloads to be refused")
        saved = poll_until(lambda: sorted(set(self.files()) - before),
                           lambda names: len(names) >= 3 and not any(
                               n.startswith(".") for n in names), TIMEOUT, "three saved files")
        self.assertEqual(saved, ["script-1.txt", "script-2.txt", "script-3.txt"])
        self.assertEqual(self.program.stderr().count("Download refused"), refused + 2)


# Runs the program with a file size limit, as on a nearly full disk: writes past it fail
# (EFBIG) instead of ending the process, in the program and in the engine's processes alike.
SIZE_LIMITED_START = """#!/bin/sh
trap '' XFSZ
ulimit -f {blocks}
exec "{binary}" "$@"
"""
# 512-byte blocks: 16 MiB, well below the large file and well above the shared memory the
# engine allocates to draw the window, which the limit applies to as well.
SIZE_LIMIT_BLOCKS = 32768


class FullDisk(DownloadsTestCase):
    @classmethod
    def program_binary(cls, desktop):
        start = pathlib.Path(desktop.root) / "size-limited-start"
        start.write_text(SIZE_LIMITED_START.format(blocks=SIZE_LIMIT_BLOCKS, binary=dev_binary()))
        start.chmod(0o755)
        return str(start)

    def test_a_download_past_the_space_left_fails_and_leaves_nothing(self):
        before = self.files()
        call = self.click_and_wait_for_notification("large")
        self.assertEqual(call["args"][3], "Download fehlgeschlagen")
        self.assertTrue(call["args"][4].startswith("Aufnahme.wav: "), call["args"][4])
        self.assertEqual(self.files(), before)
        self.assertTrue(self.program.alive())


# A program whose name pretends to be a document: with the right-to-left override before "fdp",
# "Rechnung <2024> & Co\u202efdp.exe" shows as "Rechnung <2024> & Coexe.pdf".
DISGUISED = "attachment; filename*=UTF-8''Rechnung%20%3C2024%3E%20%26%20Co%E2%80%AEfdp.exe"


class DisguisedNames(DownloadsTestCase):

    def add_link(self, element_id, query):
        """A download link to the service's file route, added to the service page."""
        self.desktop.run_js(f"""
          const link = document.createElement("a");
          link.id = {json.dumps(element_id)};
          link.download = "";
          link.textContent = "Rechnung 2024";
          link.href = "/files/get?" + new URLSearchParams({json.dumps(query)});
          document.querySelector("main").append(link);
          return true;""", self.page)

    def test_a_program_named_as_a_document_is_saved_by_its_real_name_and_only_shown(self):
        self.add_link("disguised", {"size": 4000, "seed": "disguised", "cd": DISGUISED})
        name, notification_id = self.download_by_click("disguised", actions=REVEAL_ONLY)
        self.assertEqual(name, "Rechnung <2024> & Cofdp.exe")
        self.assertEqual([c for c in name if unicodedata.category(c) == "Cf"], [])
        self.assertEqual((self.folder / name).read_bytes(), self.expected_content("disguised"))
        call = self.desktop.notifications.notify_calls()[-1]
        self.assertEqual(call["args"][4], "Rechnung &lt;2024&gt; &amp; Cofdp.exe")

        self.desktop.notifications.invoke_action(notification_id, "reveal")
        shown = self.file_manager.calls.wait_for(lambda c: c.get("method") == "ShowItems",
                                                 TIMEOUT, "the file manager to show the file")
        self.assertEqual([urllib.parse.unquote(urllib.parse.urlsplit(uri).path)
                          for uri in shown["uris"]], [str(self.folder / name)])


# Runs the program with a quarter of the usual soft limit of 1,024 file descriptors: were each
# notification to keep one, the program would run out long before the last download.
DESCRIPTOR_LIMITED_START = """#!/bin/sh
ulimit -n {limit}
exec "{binary}" "$@"
"""
DESCRIPTOR_LIMIT = 256
MANY_DOWNLOADS = 300


class ManyDownloads(DownloadsTestCase):
    @classmethod
    def program_binary(cls, desktop):
        start = pathlib.Path(desktop.root) / "descriptor-limited-start"
        start.write_text(DESCRIPTOR_LIMITED_START.format(limit=DESCRIPTOR_LIMIT,
                                                         binary=dev_binary()))
        start.chmod(0o755)
        return str(start)

    def descriptors(self):
        # The start script execs the program, which keeps its process id.
        return len(os.listdir(f"/proc/{self.program.pid}/fd"))

    def test_hundreds_of_finished_downloads_cost_no_descriptor_each(self):
        self.desktop.run_js("""
          const link = document.createElement("a");
          link.id = "list";
          link.download = "Liste.txt";
          link.textContent = "Liste exportieren";
          link.href = URL.createObjectURL(new Blob(["Liste\\n"], { type: "text/plain" }));
          document.querySelector("main").append(link);
          return true;""", self.page)
        limits = pathlib.Path(f"/proc/{self.program.pid}/limits").read_text()
        self.assertRegex(limits, rf"Max open files +{DESCRIPTOR_LIMIT} ")
        descriptors = self.descriptors()

        first, first_id = self.download_by_click("list")
        # One click at a time: the next waits for the notification of the last.
        for _ in range(MANY_DOWNLOADS - 1):
            self.click_and_wait_for_notification("list")

        self.assertTrue(self.program.alive())
        poll_until(self.descriptors, lambda count: count <= descriptors + 20, TIMEOUT,
                   "the program's descriptors to be back near where they were")
        calls = self.desktop.notifications.notify_calls()
        self.assertEqual([call["args"][3] for call in calls],
                         ["Download abgeschlossen"] * MANY_DOWNLOADS)
        self.assertEqual(len(set(self.files())), MANY_DOWNLOADS)

        # The first notification still answers.
        self.desktop.notifications.invoke_action(first_id, "reveal")
        shown = self.file_manager.calls.wait_for(lambda c: c.get("method") == "ShowItems",
                                                 TIMEOUT, "the file manager to show the file")
        self.assertEqual([urllib.parse.unquote(urllib.parse.urlsplit(uri).path)
                          for uri in shown["uris"]], [str(self.folder / first)])
        self.assertNotIn("Too many open files", self.program.stderr())


class StallingDownloadsTestCase(DownloadsTestCase):
    """The service page with netz.bin, whose server stops sending after a third of it."""

    def setUp(self):
        super().setUp()
        self.desktop.service.stall_gate.clear()
        self.addCleanup(self.desktop.service.stall_gate.set)

    def start_stalled_download(self):
        """Clicks netz.bin and waits until its first third is written."""
        before = set(self.files())
        self.click("stalled")
        return poll_until(lambda: sorted(set(self.files()) - before),
                          lambda added: any(name.endswith(".wkdownload") and
                                            (self.folder / name).stat().st_size >= 1_000_000
                                            for name in added),
                          TIMEOUT, "the first third of netz.bin in the download folder")

    def wait_for_failure_notification(self, notified):
        return self.desktop.notifications.calls.wait_for_count(
            lambda c: c.get("method") == "Notify", notified + 1, 90,
            "the notification of the failed download")[-1]

    def assert_strip_gone(self):
        poll_until(lambda: self.desktop.notifications.launcher_updates()[-1]["args"][1],
                   lambda last: last.get("progress-visible") is False, TIMEOUT,
                   "the launcher's progress to be hidden")


class StalledDownloads(StallingDownloadsTestCase):
    """A stalled download ends by the user's cancel, or by itself after a minute without data,
    and leaves nothing."""

    @x11_only
    def test_the_cancel_button_ends_the_download_and_leaves_nothing(self):
        before = self.files()
        notified = len(self.desktop.notifications.notify_calls())
        self.start_stalled_download()
        # The row's cancel button sits at the right end of the bar under the page.
        geometry = self.window.get_geometry()
        origin = self.window.translate_coords(self.desktop.x.root, 0, 0)
        spot = (-origin.x + geometry.width - CANCEL_BUTTON_FROM_RIGHT,
                -origin.y + geometry.height - CANCEL_BUTTON_FROM_BOTTOM)
        # GTK shows the button's hover at once; a press in the same moment may go unseen.
        moved = time.monotonic()
        self.desktop.x.click_at(lambda: spot, lambda: time.monotonic() - moved > 0.5, TIMEOUT)
        poll_until(self.files, lambda names: names == before, TIMEOUT, "the files to go")
        self.assertIn("Download of netz.bin cancelled", self.program.stderr())
        poll_until(lambda: children_named(self.program.pid, HELPER_NAME),
                   lambda helpers: not helpers, TIMEOUT, "the download helper to end")
        self.assert_strip_gone()
        self.assertEqual(len(self.desktop.notifications.notify_calls()), notified)

    def test_a_download_without_data_for_a_minute_fails(self):
        before = self.files()
        notified = len(self.desktop.notifications.notify_calls())
        self.start_stalled_download()
        call = self.wait_for_failure_notification(notified)
        self.assertEqual(call["args"][3], "Download fehlgeschlagen")
        self.assertEqual(call["args"][4], "netz.bin: no data received for 60 s")
        self.assertEqual(self.files(), before)
        self.assert_strip_gone()


class NetworkProcessEnds(StallingDownloadsTestCase):
    """The engine's network process ends in the middle of a download."""

    def test_a_download_fails_at_once_when_the_network_process_ends(self):
        before = self.files()
        notified = len(self.desktop.notifications.notify_calls())
        self.start_stalled_download()
        network = children_named(self.program.pid, "WebKitNetworkPr")
        self.assertEqual(len(network), 1, network)
        os.kill(network[0], signal.SIGKILL)
        call = self.wait_for_failure_notification(notified)
        self.assertEqual(call["args"][4], "netz.bin: the engine's network process ended")
        self.assertEqual(self.files(), before)
        self.assert_strip_gone()
        # The page lost its loads with the process; F5 loads it again with a new one, and
        # downloads work again.
        self.desktop.service.stall_gate.set()
        reports = self.desktop.service.reports
        loads = len([r for r in reports.items() if r.get("kind") == "load"])
        self.desktop.x.press_key(self.window, "F5")
        reload = reports.wait_for_count(lambda r: r.get("kind") == "load", loads + 1, TIMEOUT,
                                        "the page's reload")[-1]
        self.assertEqual(reload["url"], self.desktop.service.url("/app/files"))
        self.page = reload["page"]
        name, _ = self.download_by_click("report")
        self.assertEqual((self.folder / name).read_bytes(), self.expected_content("report"))


# Where the cancel button of the only row is, from the window's bottom right corner.
CANCEL_BUTTON_FROM_RIGHT = 20
CANCEL_BUTTON_FROM_BOTTOM = 16


HELPER_NAME = "kestrelbox-fetc"  # the download helper, as /proc shows its name


class LeftBehind(StallingDownloadsTestCase):
    """What a download under way leaves when the program ends: nothing at a quit or a signal,
    and what a kill leaves goes at the next start, unless a running program holds it."""

    @classmethod
    def program_environment(cls, desktop):
        cls.environment = super().program_environment(desktop)
        return cls.environment

    def restart(self, ending):
        """Ends the program with the signal and starts it again on the page of files."""
        ending(self.program)
        self.program.wait_exit(TIMEOUT)
        cls = type(self)
        cls.program = self.desktop.launch([], cls.environment)
        cls.window = self.desktop.wait_for_window(cls.program)
        self.desktop.service.wait_for_page(cls.first_page, timeout=TIMEOUT)
        self.page = self.desktop.open_page("/app/files")["page"]

    def test_a_signal_or_quit_removes_the_files_of_running_downloads(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                before = self.files()
                self.start_stalled_download()
                self.restart(lambda program: os.kill(program.pid, signum))
                self.assertEqual(self.files(), before)
                self.assertNotIn("Removed", self.program.stderr())

    def test_the_download_helper_ends_with_the_program(self):
        before = self.files()
        added = self.start_stalled_download()
        # Once the first third is all in, the helper has nothing more to say to the program.
        companion = self.folder / next(name for name in added if name.endswith(".wkdownload"))
        sizes = []
        poll_until(lambda: sizes.append(companion.stat().st_size) or sizes[-3:],
                   lambda last: len(last) == 3 and len(set(last)) == 1, TIMEOUT,
                   "the first third to be written", interval=0.5)
        helpers = children_named(self.program.pid, HELPER_NAME)
        self.assertEqual(len(helpers), 1, helpers)
        # Only the program is killed, while the server holds the connection open: nothing but
        # the program's end tells the helper.
        os.kill(self.program.pid, signal.SIGKILL)
        self.program.wait_exit(TIMEOUT)
        poll_until(lambda: running(helpers[0]), lambda alive: not alive, TIMEOUT,
                   "the download helper to end")
        self.restart(lambda program: None)
        poll_until(self.files, lambda names: names == before, TIMEOUT,
                   "the killed download's files to be removed")

    def test_a_kill_leaves_files_that_the_next_start_removes_unless_they_are_in_use(self):
        before = self.files()
        left = self.start_stalled_download()
        # A temporary that another running program holds stays, with its bytes.
        held = self.folder / ".kestrelbox-download-Held01"
        held.write_bytes(b"")
        (self.folder / ".kestrelbox-download-Held01.wkdownload").write_bytes(b"partial")
        with open(held, "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.restart(lambda program: os.killpg(program.pid, signal.SIGKILL))
            poll_until(self.files, lambda names: not set(left) & set(names), TIMEOUT,
                       "the killed download's files to be removed")
            self.assertEqual(self.files(), sorted(before + [held.name, held.name + ".wkdownload"]))
        self.assertIn(f"Removed 2 files of downloads that ended with their program in "
                      f"{self.folder}", self.program.stderr())
        held.unlink()
        (self.folder / ".kestrelbox-download-Held01.wkdownload").unlink()


if __name__ == "__main__":
    unittest.main()
