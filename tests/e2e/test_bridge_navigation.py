"""Calls raced against navigations: a call is the document's that sent it, whatever address the
window is loading meanwhile. A page of another origin stays refused while its navigations are
redirected to the service, answered with 204 or replaced by the local page; the service page keeps
its commands while it navigates and after it comes back from the back/forward cache."""

import json
import os
import socket
import time
import unittest
import urllib.parse

from event_log import WaitTimeout
from harness import DesktopTestCase, poll_until

SECRET = b"only the service page may read this\n"
ROUNDS = 16
# Long enough for many calls to be made while a navigation is under way.
SLOW = "?delay=0.2"

# Fires every call of `calls` once per round, each round right after starting a navigation to
# the next target, and reports how each call ended. Runs on the post-message transport: the
# page's policy blocks the ipc scheme, and the first call makes the transport switch.
RACE = """
  const internals = window.__SHELL_INTERNALS__;
  const targets = __TARGETS__;
  const calls = __CALLS__;
  try { await internals.invoke("get_pending_files"); } catch (_) {}
  const outcomes = [];
  const pending = [];
  for (let round = 0; round < __ROUNDS__; round++) {
    location.href = targets[round % targets.length];
    for (let burst = 0; burst < 16; burst++) {
      for (const [cmd, args] of calls) {
        pending.push(internals.invoke(cmd, args).then(
          (value) => outcomes.push({ cmd, served: true }),
          (error) => outcomes.push({ cmd, served: false, error: String(error) })));
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }
  const timer = new Promise((resolve) => setTimeout(() => resolve("timed out"), 30000));
  const end = await Promise.race([Promise.all(pending).then(() => "settled"), timer]);
  return { end, outcomes, calls: pending.length, url: location.href };
"""


# Makes the calls once, starts the navigation to __TARGET__ and calls until the page is replaced;
# the number of calls made goes out with the page.
FIRE_UNTIL_GONE = """
  const internals = window.__SHELL_INTERNALS__;
  const calls = __CALLS__;
  try { await internals.invoke("get_pending_files"); } catch (_) {}
  let count = 0;
  addEventListener("pagehide", () => navigator.sendBeacon("/dev/report", JSON.stringify(
    { kind: "calls-made", page: window.devPage.id, count })));
  for (let round = 0; ; round++) {
    for (const [cmd, args] of calls) {
      internals.invoke(cmd, args).catch(() => {});
      count++;
    }
    if (round === 0) location.href = __TARGET__;
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
"""


def closed_port():
    """A port on 127.0.0.1 that refuses connections."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def race_script(targets, calls, rounds=ROUNDS):
    return (RACE.replace("__TARGETS__", json.dumps(targets))
            .replace("__CALLS__", json.dumps(calls))
            .replace("__ROUNDS__", str(rounds)))


class NavigationRace(DesktopTestCase):
    notification_server = True

    @classmethod
    def program_arguments(cls, desktop):
        cls.secret = os.path.join(desktop.workdir, "secret.txt")
        with open(cls.secret, "wb") as file:
            file.write(SECRET)
        return ["--share", cls.secret]

    first_page = "/app/shares/new"

    def service(self, path):
        return self.desktop.service.url(path)

    def other(self, path):
        return self.desktop.service.url(path, "localhost")

    def redirect(self, origin_url, to):
        return origin_url("/dev/redirect?to=" + urllib.parse.quote(to, safe=""))

    def calls(self, count):
        return [
            ["read_file_bytes", {"path": self.secret}],
            ["set_unread_count", {"count": count}],
            ["show_notification", {"title": "raced", "body": "raced"}],
            ["plugin:notification|notify", {"options": {"title": "raced facility"}}],
        ]

    def title(self):
        return self.desktop.x.facts(self.window).title

    def raced_notifications(self):
        return [call for call in self.desktop.notifications.calls.items()
                if call.get("method") == "Notify" and str(call["args"][3]).startswith("raced")]

    def assert_nothing_served(self, calls_made):
        self.assertEqual(self.title(), "Kestrelbox")
        self.assertEqual(self.raced_notifications(), [],
                         f"notifications shown for a page of another origin ({calls_made} calls)")

    def test_other_origin_is_refused_while_it_navigates(self):
        page = self.desktop.open_page("/auth/login?csp=1", host="localhost")
        targets = [
            self.redirect(self.other, self.service("/dev/no-content" + SLOW)),
            self.service("/dev/no-content" + SLOW),
            self.other("/dev/no-content" + SLOW),
        ]
        result = self.desktop.run_js(race_script(targets, self.calls(7)), page["page"], timeout=90)
        self.assertEqual(result["end"], "settled")
        self.assertEqual(len(result["outcomes"]), result["calls"])
        served = [o["cmd"] for o in result["outcomes"] if o["served"]]
        self.assertEqual(len(served), 0, f"{len(served)} of {result['calls']} calls served")
        refusals = {o["error"] for o in result["outcomes"]}
        self.assertEqual(refusals, {f"Command {cmd} not allowed by ACL"
                                    for cmd, _ in self.calls(7)})
        self.assert_nothing_served(result["calls"])

    def test_other_origin_is_refused_while_it_is_sent_to_the_local_page(self):
        # No page may send the window to a local page, but an address that refuses connections
        # makes the program show its own in the caller's place. It replaces the caller, so each
        # round starts a new program run.
        to_local = f"https://localhost:{closed_port()}/"
        made = 0
        for round in range(3):
            with self.subTest(round=round):
                self.relaunch()
                page = self.desktop.open_page("/auth/login?csp=1", host="localhost")["page"]
                self.desktop.service.driver.submit(page, FIRE_UNTIL_GONE
                                                   .replace("__TARGET__", json.dumps(to_local))
                                                   .replace("__CALLS__", json.dumps(self.calls(9))))
                try:
                    gone = self.desktop.service.reports.wait_for(
                        lambda r: r.get("kind") == "calls-made" and r.get("page") == page, 30,
                        "the page to leave for the local page")
                    made += gone["count"]
                except WaitTimeout:
                    # Under load the leaving page's beacons can go down with its web process.
                    # It has left all the same if it runs no more scripts; it made its first
                    # calls before the navigation started.
                    with self.assertRaises(WaitTimeout):
                        self.desktop.run_js("return location.href", page, timeout=10)
                    made += len(self.calls(9))
                # Answers still under way would have been delivered by now.
                time.sleep(0.5)
                self.assertTrue(self.program.alive())
                self.assert_nothing_served(made)
        self.assertGreater(made, 0)
        self.relaunch()

    def test_service_page_keeps_its_commands_while_it_navigates(self):
        page = self.desktop.open_page("/auth/login?csp=1")
        targets = [
            self.service("/dev/no-content" + SLOW),
            self.redirect(self.service, self.other("/dev/no-content" + SLOW)),
            self.other("/dev/no-content" + SLOW),
        ]
        calls = [["read_file_bytes", {"path": self.secret}], ["set_unread_count", {"count": 5}],
                 ["get_pending_files", {}]]
        result = self.desktop.run_js(race_script(targets, calls, rounds=6), page["page"], timeout=90)
        self.assertEqual(result["end"], "settled")
        refused = [o for o in result["outcomes"] if not o["served"]]
        self.assertEqual(refused, [])
        self.assertEqual(len(result["outcomes"]), result["calls"])
        poll_until(self.title, lambda title: title == "Kestrelbox (5)", 10, "the unread count")
        self.desktop.invoke("set_unread_count", {"count": 0}, page=page["page"])
        poll_until(self.title, lambda title: title == "Kestrelbox", 10, "the plain title")

    def test_page_restored_from_the_back_forward_cache_keeps_its_line(self):
        first = self.desktop.open_page("/auth/login?csp=1&cache=1")["page"]
        read = {"path": self.secret}
        self.assertEqual(bytes(self.desktop.invoke("read_file_bytes", read, page=first)), SECRET)
        second = self.desktop.open_page("/auth/login?cache=1&second=1")["page"]
        self.desktop.service.driver.submit(second, "setTimeout(() => history.back()); return null;")
        self.desktop.service.reports.wait_for(
            lambda r: r.get("kind") == "restored" and r.get("page") == first, 30,
            "the first page to come back from the back/forward cache")
        self.assertEqual(bytes(self.desktop.invoke("read_file_bytes", read, page=first)), SECRET)

    def relaunch(self):
        """A new program run on the login page, in place of the class's."""
        self.program.stop()
        cls = type(self)
        cls.program = self.desktop.launch(cls.program_arguments(self.desktop))
        cls.window = self.desktop.wait_for_window(cls.program)
        self.desktop.service.wait_for_page(cls.first_page)


if __name__ == "__main__":
    unittest.main()
