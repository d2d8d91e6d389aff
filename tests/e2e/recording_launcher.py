"""The desktop's default handler for the tests: a recording xdg-open placed first on the
program's PATH, which writes each command line it gets as one line of a file."""

import os
import pathlib
import stat

LAUNCHER = """#!/bin/sh
printf '%s\\n' "$*" >> "{record}"
"""


class RecordingLauncher:
    def __init__(self, desktop):
        folder = pathlib.Path(desktop.root) / "launchers"
        folder.mkdir()
        self.record = pathlib.Path(desktop.root) / "opened.txt"
        xdg_open = folder / "xdg-open"
        xdg_open.write_text(LAUNCHER.format(record=self.record))
        xdg_open.chmod(xdg_open.stat().st_mode | stat.S_IXUSR)
        self.environment = {"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}"}

    def opened(self):
        """Every command line the launcher got, in order."""
        return self.record.read_text().splitlines() if self.record.exists() else []
