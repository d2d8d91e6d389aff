"""The start-up update routine against the development service: five seconds after start it
checks, downloads with progress lines, verifies the minisign signature and replaces the AppImage
the program was started from; every failure is one line on standard error.

The program counts as started from an AppImage only when its executable lies inside $APPDIR, so
the launches here set APPDIR to the folder of the binary under test."""

import os
import shutil
import signal
import stat
import threading
import time
import unittest

from harness import START_TIMEOUT, SessionTestCase, dev_binary, poll_until
from dev_service import StreamedBody
import update_signing

UPDATE_PATH = "/api/desktop/updates/latest.json"
ROUTINE_DELAY = 5  # seconds from the setup step to the first request
RUNNING_VERSION = "1.0.4"
QUIET_SECONDS = 2
# An update for the AppImage route must be an ELF file carrying the AppImage type 2 magic.
APPIMAGE_HEADER = b"\x7fELF\x02\x01\x01\x00AI\x02\x00\x00\x00\x00\x00"
NOT_AN_APPIMAGE = ("invalid updater binary format: not an AppImage "
                   "(an ELF file with the AppImage type 2 magic)")


def appimage_payload(size):
    """An update file of the given size that the AppImage route takes."""
    body = (bytes(range(256)) * (size // 256 + 1))[:size - len(APPIMAGE_HEADER)]
    return APPIMAGE_HEADER + body


class StartupUpdate(SessionTestCase):
    def setUp(self):
        self.service = self.desktop.service
        self.service.update_answer = None
        self.service.update_download = (404, StreamedBody([b"no update file"]))
        self.appimage = os.path.join(self.desktop.root, "Kestrelbox.AppImage")
        with open(self.appimage, "wb") as file:
            file.write(b"the old program")
        os.chmod(self.appimage, 0o751)

    def launch(self, binary=None, appdir=None):
        started = time.monotonic()
        binary = binary or dev_binary()
        appdir = appdir or os.path.dirname(os.path.realpath(binary))
        program = self.desktop.launch(env_changes={"APPIMAGE": self.appimage, "APPDIR": appdir},
                                      binary=binary)
        self.addCleanup(program.stop)
        self.desktop.wait_for_window(program)
        return program, started

    def offer(self, version, data=b"", signature_of=None):
        url = self.service.url("/downloads/update")
        signed = data if signature_of is None else signature_of
        self.service.update_answer = (200, {
            "version": version, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": url,
                                           "signature": update_signing.signature_text(signed)}}})

    def wait_for_update_request(self):
        return self.service.requests.wait_for(lambda r: r.path == UPDATE_PATH,
                                              START_TIMEOUT, "the update check")

    @staticmethod
    def routine_lines(program):
        out = [line for line in program.stdout().splitlines()
               if line.startswith(("Update available", "Downloaded", "Download finished"))]
        err = [line for line in program.stderr().splitlines()
               if line.startswith("Update check failed")]
        return out, err

    def wait_for_failure_line(self, program):
        return poll_until(lambda: self.routine_lines(program)[1], bool, START_TIMEOUT,
                          "the failure line")

    def read_appimage(self):
        with open(self.appimage, "rb") as file:
            return file.read()

    def test_nothing_is_printed_without_a_newer_version(self):
        for answer in (None, (200, {"version": "v" + RUNNING_VERSION, "url": "https://x.example/",
                                    "signature": "c2ln"})):
            with self.subTest(answer=answer):
                self.service.update_answer = answer
                program, _ = self.launch()
                self.wait_for_update_request()
                time.sleep(QUIET_SECONDS)
                self.assertEqual(self.routine_lines(program), ([], []))
                self.assertTrue(program.alive())

    def test_the_first_request_waits_five_seconds(self):
        program, started = self.launch()
        self.wait_for_update_request()
        self.assertGreaterEqual(time.monotonic() - started, ROUTINE_DELAY)

    def test_a_missing_download_is_reported(self):
        self.offer("9.9.9")
        program, _ = self.launch()
        self.wait_for_failure_line(program)
        self.assertEqual(self.routine_lines(program), (
            ["Update available: 9.9.9"],
            ["Update check failed: `Download request failed with status: 404 Not Found`"]))
        self.assertEqual(self.read_appimage(), b"the old program")

    def test_progress_lines_then_the_appimage_is_replaced(self):
        payload = appimage_payload(1000)
        for with_length, total in ((True, "Some(1000)"), (False, "None")):
            with self.subTest(with_length=with_length):
                self.setUp()
                program = None

                def after_first_chunk(index):
                    # The second part goes only once the program has reported the first.
                    poll_until(lambda: program and f"Downloaded 600 of {total}" in program.stdout(),
                               bool, START_TIMEOUT, "the first progress line")

                self.offer("9.9.9", payload)
                self.service.update_download = (200, StreamedBody(
                    [payload[:600], payload[600:]], with_length, after_first_chunk))
                program, _ = self.launch()
                poll_until(self.read_appimage, lambda data: data == payload, START_TIMEOUT,
                           "the AppImage to be replaced")
                time.sleep(QUIET_SECONDS)
                self.assertEqual(self.routine_lines(program), (
                    ["Update available: 9.9.9", f"Downloaded 600 of {total}",
                     f"Downloaded 400 of {total}", "Download finished"], []))
                self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o751)
                self.assertTrue(program.alive(), "the program keeps running the old version")
                self.assertEqual([name for name in os.listdir(self.desktop.root)
                                  if name.startswith((".kestrelbox-update", "current_app"))], [])

    def test_signed_bytes_that_are_not_an_appimage_replace_nothing(self):
        # 64 bytes, the size of a digest that a relabelled signature would stand for.
        payload = bytes(range(64))
        self.offer("9.9.9", payload)
        self.service.update_download = (200, StreamedBody([payload]))
        program, _ = self.launch()
        self.wait_for_failure_line(program)
        self.assertEqual(self.routine_lines(program), (
            ["Update available: 9.9.9", "Downloaded 64 of Some(64)", "Download finished"],
            ["Update check failed: " + NOT_AN_APPIMAGE]))
        self.assertEqual(self.read_appimage(), b"the old program")
        self.assertEqual(stat.S_IMODE(os.stat(self.appimage).st_mode), 0o751)
        self.assertTrue(program.alive())

    def test_an_appimage_inherited_from_another_program_is_left_alone(self):
        # Started from inside another AppImage program, this program inherits its APPIMAGE and
        # APPDIR; the update then replaces this program's own file (a copy here), never that one.
        program_dir = os.path.join(self.desktop.root, "own-copy")
        os.makedirs(program_dir, exist_ok=True)
        binary = os.path.join(program_dir, "kestrelbox-desktop-dev")
        shutil.copy2(dev_binary(), binary)
        extensions = os.path.join(program_dir, "web-extensions")
        if not os.path.lexists(extensions):
            os.symlink(os.path.join(os.path.dirname(dev_binary()), "web-extensions"), extensions)
        other_appdir = os.path.join(self.desktop.root, ".mount_Other")
        os.makedirs(os.path.join(other_appdir, "usr", "bin"), exist_ok=True)

        payload = appimage_payload(2000)
        self.offer("9.9.9", payload)
        self.service.update_download = (200, StreamedBody([payload]))
        program, _ = self.launch(binary=binary, appdir=other_appdir)

        def replaced():
            with open(binary, "rb") as file:
                return file.read() == payload

        poll_until(replaced, bool, START_TIMEOUT, "the program's own file to be replaced")
        self.assertEqual(self.read_appimage(), b"the old program")
        self.assertEqual(self.routine_lines(program)[1], [])

    def test_an_unreachable_endpoint_is_one_failure_line(self):
        # The shipped binary asks the production service, which cannot be reached from here.
        release = os.environ.get("KESTRELBOX_RELEASE_BINARY")
        if not release:
            self.skipTest("KESTRELBOX_RELEASE_BINARY is not set")
        program, started = self.launch(binary=release)
        failure = self.wait_for_failure_line(program)
        self.assertGreaterEqual(time.monotonic() - started, ROUTINE_DELAY)
        self.assertEqual(len(failure), 1)
        self.assertTrue(failure[0].startswith(
            "Update check failed: error sending request for url (https://"), failure[0])
        self.assertIn(UPDATE_PATH, failure[0])
        self.assertEqual(self.routine_lines(program)[0], [])
        self.assertTrue(program.alive())

    def test_a_wrong_signature_installs_nothing(self):
        payload = b"an update file that was tampered with"
        self.offer("9.9.9", payload, signature_of=b"the file that was signed")
        self.service.update_download = (200, StreamedBody([payload]))
        program, _ = self.launch()
        self.wait_for_failure_line(program)
        self.assertEqual(self.routine_lines(program), (
            ["Update available: 9.9.9", f"Downloaded {len(payload)} of Some({len(payload)})",
             "Download finished"],
            ["Update check failed: The signature verification failed"]))
        self.assertEqual(self.read_appimage(), b"the old program")

    def test_quitting_during_a_download_stops_it_and_exits_cleanly(self):
        payload = appimage_payload(1000)
        rest_may_go = threading.Event()
        self.addCleanup(rest_may_go.set)
        self.offer("9.9.9", payload)
        # The rest of the file comes only after the test, so the download is under way at quit.
        self.service.update_download = (200, StreamedBody(
            [payload[:600], payload[600:]], True, lambda index: rest_may_go.wait(60)))
        program, _ = self.launch()
        poll_until(program.stdout, lambda out: "Downloaded 600 of Some(1000)" in out,
                   START_TIMEOUT, "the first progress line")
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0)
        download_url = self.service.url("/downloads/update")
        self.assertEqual(self.routine_lines(program)[1], [
            f"Update check failed: error sending request for url ({download_url}): "
            "the program is quitting"])
        self.assertEqual(self.read_appimage(), b"the old program")
        self.assertEqual(program.sanitizer_reports(), [])


if __name__ == "__main__":
    unittest.main()
