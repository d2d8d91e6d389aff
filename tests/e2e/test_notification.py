"""Desktop notifications from the service page, received by a notification server on the bus."""

import os
import pathlib
import unittest

from harness import DesktopTestCase, dev_binary

TITLE = "Neue Nachricht"
BODY = "Anna: <b>Der Bericht</b> & die Zahlen sind da"
BURST = 10  # well beyond the worker pool, twice the processor count
STALL_SECONDS = 20  # how long the stalling server sits on each Notify
# No icon theme knows the development binary's name: its notifications name the icon file.
ICON_FILE = str(pathlib.Path(__file__).resolve().parents[2] / "config" / "icons" / "icon.png")


def is_notify(entry):
    return entry.get("method") == "Notify"


def notify_calls_before_first_answer(server):
    """How many Notify calls the server had received when it first answered one."""
    count = 0
    for entry in server.calls.items():
        if "answered" in entry:
            break
        count += is_notify(entry)
    return count


class ShowNotification(DesktopTestCase):
    notification_server = True

    def setUp(self):
        if not self.desktop.notifications.running():
            self.desktop.notifications.start()

    def test_notify_carries_the_eight_arguments(self):
        executable = os.path.basename(dev_binary())
        self.assertTrue(os.path.isfile(ICON_FILE))
        expected = [executable, 0, ICON_FILE, TITLE, BODY, [], {}, -1]
        server = self.desktop.notifications
        # conversationId is accepted and ignored: absent, null and a string give the same call.
        conversations = {"absent": {}, "null": {"conversationId": None},
                         "string": {"conversationId": "conversation-42"}}
        for case, extra in conversations.items():
            with self.subTest(conversationId=case):
                already = len(server.notify_calls())
                answer = self.desktop.invoke("show_notification",
                                             {"title": TITLE, "body": BODY, **extra})
                self.assertIsNone(answer)
                server.calls.wait_for_count(is_notify, already + 1, 10, "Notify calls")
                call = server.notify_calls()[-1]
                self.assertEqual(call["signature"], "(susssasa{sv}i)")
                self.assertEqual(call["args"], expected)

    def test_web_notifications_of_the_service_page_are_refused(self):
        """The page's standard Notification API goes through facility commands, which the
        service page may not call: nothing reaches the desktop and permission stays default."""
        server = self.desktop.notifications
        already = len(server.notify_calls())
        outcome = self.desktop.run_js("""
          new Notification("from the web API", { body: "must not show" });
          let request;
          try { request = await Notification.requestPermission(); }
          catch (error) { request = error; }
          let facility;
          try { facility = await window.__SHELL__.notification.sendNotification("facility API"); }
          catch (error) { facility = error; }
          await new Promise((resolve) => setTimeout(resolve, 500));
          return { permission: Notification.permission, request, facility };""")
        self.assertEqual(outcome, {
            "permission": "default",
            "request": "Command plugin:notification|request_permission not allowed by ACL",
            "facility": "Command plugin:notification|notify not allowed by ACL",
        })
        # A show_notification sent afterwards is the next call the server sees.
        self.desktop.invoke("show_notification", {"title": TITLE, "body": "after"})
        server.calls.wait_for_count(is_notify, already + 1, 10, "Notify calls")
        self.assertEqual([call["args"][4] for call in server.notify_calls()[already:]], ["after"])

    def test_a_stalled_server_delays_no_answer(self):
        """With the server sitting on every Notify, bursts of calls well beyond the size of the
        worker pool all answer, and all their Notify calls are on the bus, before the server
        has answered a single one."""
        server = self.desktop.notifications
        server.stop()
        self.addCleanup(server.stop)  # the next test starts a prompt server again
        server.start(stall_seconds=STALL_SECONDS)
        server.calls.clear()

        self.assertEqual(self.show_burst("stalled"), [None] * BURST)
        server.calls.wait_for(is_notify, 60, "a stalled Notify call")
        self.assertEqual(self.show_burst("meanwhile"), [None] * BURST)
        self.assertFalse(any("answered" in entry for entry in server.calls.items()),
                         "the answers waited for the stalled server")

        server.calls.wait_for_count(is_notify, 2 * BURST, 120, "Notify calls of both bursts")
        self.assertEqual(notify_calls_before_first_answer(server), 2 * BURST,
                         "Notify calls were held back behind unanswered ones")

    def show_burst(self, title):
        """BURST show_notification calls at once from the page; their answers in order."""
        return self.desktop.run_js(f"""
          const internals = window.__SHELL_INTERNALS__;
          return await Promise.all(Array.from({{ length: {BURST} }}, (_, n) =>
            internals.invoke("show_notification", {{ title: `{title} ${{n}}`, body: "" }})));""",
                                   timeout=120)

    def test_answers_null_without_a_server(self):
        self.desktop.notifications.stop()
        answer = self.desktop.invoke("show_notification", {"title": TITLE, "body": BODY})
        self.assertIsNone(answer)
        self.assertTrue(self.program.alive())


if __name__ == "__main__":
    unittest.main()
