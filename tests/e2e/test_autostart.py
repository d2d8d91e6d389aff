"""Start at login: the autostart entry written at start and switched from the page."""

import os
import unittest

from harness import START_TIMEOUT, DesktopTestCase, dev_binary, poll_until

ENTRY_TEMPLATE = ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kestrelbox\n"
                  "Comment=Kestrelboxstartup script\nExec={} \nStartupNotify=false\n"
                  "Terminal=false")


class StartAtLogin(DesktopTestCase):
    @classmethod
    def program_environment(cls, desktop):
        # The entry belongs under the home directory whatever XDG_CONFIG_HOME says.
        cls.xdg_config_home = os.path.join(desktop.root, "xdg-config")
        os.mkdir(cls.xdg_config_home)
        # As if started from inside another AppImage program, whose runtime exports these to
        # every child: the entry must still start this program, not that one.
        other_appdir = os.path.join(desktop.root, ".mount_Other")
        os.makedirs(os.path.join(other_appdir, "usr", "bin"))
        return {"XDG_CONFIG_HOME": cls.xdg_config_home,
                "APPIMAGE": os.path.join(desktop.root, "Other.AppImage"),
                "APPDIR": other_appdir}

    def entry_path(self):
        return os.path.join(self.desktop.home, ".config", "autostart", "Kestrelbox.desktop")

    def read_entry(self):
        with open(self.entry_path(), encoding="utf-8") as entry:
            return entry.read()

    def test_entry_is_written_at_start(self):
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry")
        self.assertEqual(self.read_entry(), ENTRY_TEMPLATE.format(dev_binary()))
        self.assertFalse(os.path.exists(os.path.join(self.xdg_config_home, "autostart")))

    def test_page_switches_start_at_login(self):
        poll_until(lambda: os.path.exists(self.entry_path()), bool, START_TIMEOUT,
                   "the autostart entry")
        invoke = self.desktop.invoke
        self.assertIs(invoke("get_autostart_enabled"), True)
        self.assertIsNone(invoke("set_autostart_enabled", {"enabled": False}))
        self.assertFalse(os.path.exists(self.entry_path()))
        self.assertIs(invoke("get_autostart_enabled"), False)
        self.assertIsNone(invoke("set_autostart_enabled", {"enabled": True}))
        self.assertEqual(self.read_entry(), ENTRY_TEMPLATE.format(dev_binary()))
        self.assertIs(invoke("get_autostart_enabled"), True)


if __name__ == "__main__":
    unittest.main()
