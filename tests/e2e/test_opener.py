"""Links in the service page: a link the user clicks for a new window opens once in the
desktop's default handler; a script on its own opens nothing, and a script that clicks links
inside the user's click opens no more than that one click may.

The default handler is a recording xdg-open placed first on the program's PATH."""

import json
import time
import unittest

from harness import DesktopTestCase, Rejected, poll_until
from recording_launcher import RecordingLauncher

QUIET_SECONDS = 3  # how long nothing more may arrive after an open, or after a script's attempt


# A page that turns one click anywhere on its target into clicks on four external links.
HOSTILE_URLS = ["https://example.com/first", "https://example.com/second", "tel:+4930123456",
                "mailto:someone@example.com"]
HOSTILE_HANDLER = """
  const target = document.createElement("div");
  target.id = "hostile-target";
  target.textContent = "click me";
  target.style.cssText = "width: 200px; height: 60px; background: #fc0;";
  const links = %s.map((href) => {
    const link = document.createElement("a");
    link.href = href;
    link.target = "_blank";
    link.textContent = href;
    document.body.append(link);
    return link;
  });
  target.addEventListener("click", () => links.forEach((link) => link.click()));
  document.querySelector("main").prepend(target);
  return true;
""" % json.dumps(HOSTILE_URLS)

# A page that clicks an external link on every key the user presses.
KEY_HANDLER = """
  const link = document.createElement("a");
  link.href = "https://example.com/typed";
  link.target = "_blank";
  document.body.append(link);
  window.addEventListener("keydown", () => link.click());
  return true;
"""


class ServicePageLinks(DesktopTestCase):
    @classmethod
    def program_environment(cls, desktop):
        cls.launcher = RecordingLauncher(desktop)
        return cls.launcher.environment

    def setUp(self):
        self.page = self.desktop.open_page("/app/chat")["page"]

    def opened(self):
        return self.launcher.opened()

    def click_link(self, link_id, modifier=None, clicks=1):
        self.desktop.click_element(self.window, self.page, link_id, modifier, clicks, timeout=15)

    def assert_opened_once(self, url, already):
        self.assert_opened([url], already)

    def assert_opened(self, urls, already):
        poll_until(self.opened, lambda lines: len(lines) >= already + len(urls), 15,
                   f"{urls} to be opened")
        time.sleep(QUIET_SECONDS)
        self.assertEqual(self.opened()[already:], urls)

    def assert_still_on_chat(self):
        self.assertEqual(self.desktop.run_js("return location.pathname;", self.page), "/app/chat")

    def test_clicked_external_links_open_once_in_the_default_handler(self):
        cases = [
            ("external-blank", None, "https://example.org/article?id=1"),
            ("mail-blank", None, "mailto:anna@example.org"),
            ("external-plain", "Control_L", "https://example.net/other"),
            ("external-plain", "Shift_L", "https://example.net/other"),
        ]
        for link_id, modifier, url in cases:
            with self.subTest(link=link_id, modifier=modifier):
                already = len(self.opened())
                self.click_link(link_id, modifier)
                self.assert_opened_once(url, already)
                self.assert_still_on_chat()

    def test_each_real_click_opens_one_link_however_many_its_handler_clicks(self):
        self.desktop.run_js(HOSTILE_HANDLER, self.page)
        already = len(self.opened())
        self.click_link("hostile-target")
        self.assert_opened([HOSTILE_URLS[0]], already)
        self.assert_still_on_chat()

        # Two quick clicks are two clicks, with a link each; the next real click is paid afresh.
        already = len(self.opened())
        self.click_link("external-blank", clicks=2)
        self.assert_opened(["https://example.org/article?id=1"] * 2, already)

    def test_typing_pays_for_no_open_and_enter_for_one(self):
        self.desktop.run_js(KEY_HANDLER, self.page)
        already = len(self.opened())
        self.desktop.x.press_keys(["a", "b", "c"])
        time.sleep(QUIET_SECONDS)
        self.assertEqual(self.opened()[already:], [])
        self.desktop.x.press_keys(["Return"])
        self.assert_opened(["https://example.com/typed"], already)

    def test_a_plain_link_still_navigates_the_window(self):
        already = len(self.opened())
        reports = self.desktop.service.reports
        known = {r["page"] for r in reports.items() if r.get("kind") == "load"}
        self.click_link("same-origin-plain")
        login = self.desktop.service.url("/auth/login")
        reports.wait_for(lambda r: r.get("kind") == "load" and r["page"] not in known
                         and r.get("url", "").startswith(login), 15, "the sign-in page to load")
        time.sleep(QUIET_SECONDS)
        self.assertEqual(self.opened()[already:], [])

    def test_scripts_alone_open_nothing(self):
        already = len(self.opened())
        with self.assertRaises(Rejected) as rejection:
            self.desktop.invoke("plugin:opener|open_url", {"url": "https://example.org/by-script"},
                                page=self.page)
        self.assertEqual(rejection.exception.value,
                         "Command plugin:opener|open_url not allowed by ACL")
        attempts = {
            "window.open": 'return window.open("https://example.org/popup") === null;',
            "synthetic click": 'document.getElementById("external-blank").click(); return true;',
        }
        for name, js in attempts.items():
            with self.subTest(attempt=name):
                self.desktop.run_js(js, self.page)
        time.sleep(QUIET_SECONDS)
        self.assertEqual(self.opened()[already:], [])


if __name__ == "__main__":
    unittest.main()
