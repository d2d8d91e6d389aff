"""Desktop notifications from the service page, received by a notification server on the bus."""

import os
import unittest

from harness import DesktopTestCase, dev_binary

TITLE = "Neue Nachricht"
BODY = "Anna: <b>Der Bericht</b> & die Zahlen sind da"


class ShowNotification(DesktopTestCase):
    notification_server = True

    def setUp(self):
        if not self.desktop.notifications.running():
            self.desktop.notifications.start()

    def test_notify_carries_the_eight_arguments(self):
        executable = os.path.basename(dev_binary())
        expected = [executable, 0, executable, TITLE, BODY, [], {}, -1]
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
                server.calls.wait_for_count(lambda call: call["method"] == "Notify", already + 1,
                                            10, "Notify calls")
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
        server.calls.wait_for_count(lambda call: call["method"] == "Notify", already + 1, 10,
                                    "Notify calls")
        self.assertEqual([call["args"][4] for call in server.notify_calls()[already:]], ["after"])

    def test_answers_null_without_a_server(self):
        self.desktop.notifications.stop()
        answer = self.desktop.invoke("show_notification", {"title": TITLE, "body": BODY})
        self.assertIsNone(answer)
        self.assertTrue(self.program.alive())


if __name__ == "__main__":
    unittest.main()
