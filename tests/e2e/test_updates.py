"""The start-up update routine against the development service: five seconds after start it
checks, downloads with progress lines, verifies the minisign signature and replaces the AppImage
the program was started from; every failure is one line on standard error. What a killed run
leaves of an installation goes at the next start, and a quit during the password dialog of the
Debian package route ends the dialog and removes the package.

The program counts as started from an AppImage only when its executable lies inside $APPDIR, so
the launches here set APPDIR to the folder of the binary under test."""

import glob
import os
import shutil
import signal
import stat
import subprocess
import threading
import time
import unittest

from harness import START_TIMEOUT, SessionTestCase, dev_binary, poll_until
from dev_service import StreamedBody
import open_gate
import update_signing

UPDATE_PATH = "/api/desktop/updates/latest.json"
ROUTINE_DELAY = 5  # seconds from the setup step to the first request
RUNNING_VERSION = "1.0.4"
QUIET_SECONDS = 2
# An update for the AppImage route must be an ELF file carrying the AppImage type 2 magic.
APPIMAGE_HEADER = b"\x7fELF\x02\x01\x01\x00AI\x02\x00\x00\x00\x00\x00"
NOT_AN_APPIMAGE = ("invalid updater binary format: not an AppImage "
                   "(an ELF file with the AppImage type 2 magic)")


def live_processes_in_group(group):
    """Pids of the process `group` and of its group that still run (a zombie runs no more)."""
    live = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as stat_file:
                fields = stat_file.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if group in (int(entry), int(fields[2])) and fields[0] not in "ZX":
            live.append(int(entry))
    return live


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

    def test_a_run_killed_mid_installation_leaves_a_file_that_the_next_start_removes(self):
        if not open_gate.available():
            self.skipTest("holding the program at an open needs root and fanotify")
        folder = os.path.join(self.desktop.root, "apps")
        os.makedirs(folder, exist_ok=True)
        self.appimage = os.path.join(folder, "Kestrelbox.AppImage")
        shutil.copy2(os.path.join(self.desktop.root, "Kestrelbox.AppImage"), self.appimage)
        # Ours by its start, but no name the program makes: it stays.
        unrelated = os.path.join(folder, ".kestrelbox-update-notes.txt")
        with open(unrelated, "w") as file:
            file.write("kept")
        payload = appimage_payload(4096)
        self.offer("9.9.9", payload)
        self.service.update_download = (200, StreamedBody([payload]))

        # The program is held as it opens the new program's file, and killed there.
        gate = open_gate.OpenGate(folder, ".kestrelbox-update-")
        try:
            program, _ = self.launch()
            self.assertTrue(gate.held.wait(START_TIMEOUT), "the installation made no file")
            os.kill(program.pid, signal.SIGKILL)
            program.wait_exit(START_TIMEOUT)
        finally:
            gate.close()
        left = gate.held_path
        self.assertTrue(os.path.exists(left), "the killed run left nothing behind")
        self.assertEqual(self.read_appimage(), b"the old program")

        self.service.update_answer = None
        program, _ = self.launch()
        poll_until(lambda: os.path.exists(left), lambda exists: not exists, START_TIMEOUT,
                   "the file of the killed run to be removed")
        self.assertEqual(sorted(os.listdir(folder)),
                         [".kestrelbox-update-notes.txt", "Kestrelbox.AppImage"])
        self.assertEqual(self.read_appimage(), b"the old program")
        self.assertTrue(program.alive())


# The start of a Debian package: an ar archive whose first member is debian-binary.
DEB_PAYLOAD = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
INSTALLED = "/usr/bin/kestrelbox-desktop-e2e"
# Stand-ins for the system programs of the package route, each recording its call. pkexec is
# "cancelled"; the password dialog waits for an answer, through a child of its own.
SYSTEM_PROGRAMS = {
    "dpkg": 'echo "dpkg $*" >> {log}; exit 0',
    "pkexec": 'echo "pkexec $*" >> {log}; exit 126',
    "zenity": 'echo "zenity $$" >> {log}; sleep 600; echo password',
    "kdialog": 'echo "kdialog $*" >> {log}; echo password',
    "sudo": 'echo "sudo $*" >> {log}; exit 1',
}


def overlay_available():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs none /mnt"], capture_output=True)
    return probe.returncode == 0


class PackageInstallDialog(SessionTestCase):
    """The program installed under /usr from a Debian package. It runs in a mount namespace of its
    own in which /usr/bin shows the recording system programs over the real ones, so the package
    route runs for real without changing the machine's /usr/bin."""

    def setUp(self):
        if not overlay_available():
            self.skipTest("a private /usr/bin needs root and mount namespaces")
        self.service = self.desktop.service
        self.root = os.path.join(self.desktop.root, self.id().rsplit(".", 1)[-1])
        self.tmpdir = os.path.join(self.root, "tmp")
        self.log = os.path.join(self.root, "calls.log")
        self.programs = os.path.join(self.root, "usr-bin")
        for folder in (self.tmpdir, self.programs):
            os.makedirs(folder)
        for name, body in SYSTEM_PROGRAMS.items():
            path = os.path.join(self.programs, name)
            with open(path, "w") as script:
                script.write("#!/bin/sh\n" + body.format(log=self.log) + "\n")
            os.chmod(path, 0o755)
        with open(os.path.join(self.programs, os.path.basename(INSTALLED)), "wb") as old:
            old.write(b"the old program")
        self.addCleanup(self.end_dialogs)
        self.launches = 0

    def launch(self):
        """The program with /usr/bin overlaid by the stand-ins, for this launch only."""
        self.launches += 1
        work = os.path.join(self.root, f"overlay-work-{self.launches}")
        os.makedirs(work)
        overlay = (f"mount -t overlay overlay -o lowerdir=/usr/bin,upperdir={self.programs},"
                   f"workdir={work} /usr/bin && exec \"$0\"")
        binary = dev_binary()
        program = self.desktop.launch(
            ["--mount", "--propagation", "private", "sh", "-c", overlay, binary],
            env_changes={"APPIMAGE": INSTALLED, "APPDIR": os.path.dirname(binary),
                         "TMPDIR": self.tmpdir},
            binary=shutil.which("unshare"))
        self.addCleanup(program.stop)
        self.desktop.wait_for_window(program)
        return program

    def calls(self):
        try:
            with open(self.log) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def dialog_pid(self):
        return int(next(call for call in self.calls() if call.startswith("zenity")).split()[1])

    def end_dialogs(self):
        for call in self.calls():
            if call.startswith("zenity"):
                for pid in live_processes_in_group(int(call.split()[1])):
                    os.kill(pid, signal.SIGKILL)

    def package_folders(self):
        return glob.glob(os.path.join(self.tmpdir, "kestrelbox-update-deb-*"))

    def start_with_the_dialog_open(self):
        url = self.service.url("/downloads/update")
        self.service.update_answer = (200, {
            "version": "9.9.9", "platforms": {"linux-x86_64": {
                "url": url, "signature": update_signing.signature_text(DEB_PAYLOAD)}}})
        self.service.update_download = (200, StreamedBody([DEB_PAYLOAD]))
        program = self.launch()
        poll_until(self.calls, lambda calls: any(c.startswith("zenity") for c in calls),
                   START_TIMEOUT, "the password dialog")
        folders = self.package_folders()
        self.assertEqual(len(folders), 1)
        with open(os.path.join(folders[0], "package.deb"), "rb") as package:
            self.assertEqual(package.read(), DEB_PAYLOAD)
        return program

    def test_a_quit_during_the_password_dialog_ends_it_and_removes_the_package(self):
        program = self.start_with_the_dialog_open()
        dialog = self.dialog_pid()
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(START_TIMEOUT), 0)
        self.assertEqual(live_processes_in_group(dialog), [])
        self.assertEqual(self.package_folders(), [])
        self.assertEqual([c.split()[0] for c in self.calls()], ["dpkg", "pkexec", "zenity"],
                         "no other route is tried once the program quits")
        self.assertIn("Update check failed: the update was not installed: the program is quitting",
                      program.stderr().splitlines())
        self.assertEqual(program.sanitizer_reports(), [])

    def test_a_package_folder_left_by_a_killed_run_goes_at_the_next_start(self):
        program = self.start_with_the_dialog_open()
        os.kill(program.pid, signal.SIGKILL)
        program.wait_exit(START_TIMEOUT)
        self.end_dialogs()
        left = self.package_folders()
        self.assertEqual(len(left), 1, "the killed run left its package folder")

        self.service.update_answer = None
        program = self.launch()
        poll_until(self.package_folders, lambda folders: folders == [], START_TIMEOUT,
                   "the package folder of the killed run to be removed")
        self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main()
