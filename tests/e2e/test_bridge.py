"""The bridge as the service page meets it: refusals, argument errors, the title, invoke keys
and other origins."""

import os
import unittest

from harness import DesktopTestCase, Rejected, poll_until, x11_only

NOT_SHARED = os.path.abspath(__file__)

# (command, arguments, expected rejection, whether the text is only a prefix)
ERRORS = [
    ("plugin:notification|notify", {"options": {"title": "hi"}},
     "Command plugin:notification|notify not allowed by ACL", False),
    ("nope", {}, "Command nope not found", False),
    ("has_pending_files", {}, "Command has_pending_files not found", False),
    ("read_file_bytes", {},
     "invalid args `path` for command `read_file_bytes`: "
     "command read_file_bytes missing required key path", False),
    ("read_file_bytes", {"path": 5}, "invalid args `path` for command `read_file_bytes`: ", True),
    ("set_unread_count", {"count": -1},
     "invalid args `count` for command `set_unread_count`: ", True),
    ("set_unread_count", {"count": 4294967296},
     "invalid args `count` for command `set_unread_count`: ", True),
    ("read_file_bytes", {"path": NOT_SHARED}, "Failed to read file: ", True),
]

# Answers nobody: the promise of a call with a wrong key must lose the race with the timer.
RACE_WRONG_KEY_FETCH = """
  const call = fetch("ipc://localhost/get_pending_files", {
    method: "POST",
    headers: { "Shell-Callback": "1", "Shell-Error": "2", "Shell-Invoke-Key": "wrong-key-by-fetch",
               "Content-Type": "application/json" },
    body: "{}",
  }).then((response) => `answered ${response.status}`, (error) => `failed: ${error}`);
  const timer = new Promise((resolve) => setTimeout(() => resolve("timeout"), 3000));
  return await Promise.race([call, timer]);
"""

POST_WRONG_KEY_MESSAGE = """
  const internals = window.__SHELL_INTERNALS__;
  let ran = "nothing";
  const callback = internals.transformCallback(() => { ran = "callback"; }, true);
  const error = internals.transformCallback(() => { ran = "error callback"; }, true);
  window.ipc.postMessage(JSON.stringify({
    cmd: "get_pending_files", callback, error, options: {}, payload: {},
    __SHELL_INVOKE_KEY__: "wrong-key-by-post-message",
  }));
  await new Promise((resolve) => setTimeout(resolve, 3000));
  return ran;
"""


# Registrations a settled call leaves in the callback registry, after an answer, a refusal and a
# payload that cannot be encoded (which rejects at once, before anything is sent).
CALL_REGISTRATIONS = """
  const internals = window.__SHELL_INTERNALS__;
  await internals.invoke("get_pending_files");
  const before = internals.callbacks.size;
  const answered = await internals.invoke("get_pending_files");
  const afterAnswer = internals.callbacks.size;
  const refused = await internals.invoke("nope").then(() => "resolved", (error) => error);
  const afterRefusal = internals.callbacks.size;
  const unencodable = await internals.invoke("set_unread_count", { count: 1n })
    .then(() => "resolved", (error) => error instanceof TypeError);
  return { before, answered, afterAnswer, refused, afterRefusal, unencodable,
           afterUnencodable: internals.callbacks.size };
"""


# Many command names, more than the transport keeps the URLs of, each called twice: every answer
# must come from the command named.
MANY_COMMAND_NAMES = """
  const internals = window.__SHELL_INTERNALS__;
  const names = ["get_pending_files", "nope ä|%2F?#"];
  for (let i = 0; i < 80; i++) names.push(`nope-${i}`);
  const answers = [];
  for (const round of [1, 2]) {
    for (const name of names) {
      answers.push(await internals.invoke(name).then((value) => value, (error) => error));
    }
  }
  return { names, answers };
"""


# More calls with a wrong key than the shell holds: the oldest beyond the limit fail their fetch
# (still without an answer), the rest stay pending.
FLOOD_WRONG_KEY_FETCHES = """
  const failed = [];
  const answered = [];
  for (let i = 0; i < 70; i++) {
    fetch("ipc://localhost/get_pending_files", {
      method: "POST",
      headers: { "Shell-Callback": "1", "Shell-Error": "2", "Shell-Invoke-Key": `flood-${i}`,
                 "Content-Type": "application/json" },
      body: "{}",
    }).then(() => answered.push(i), () => failed.push(i));
  }
  for (let waited = 0; failed.length < 6 && waited < 20000; waited += 50) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return { failed, answered };
"""


class ServicePageBridge(DesktopTestCase):
    def setUp(self):
        self.desktop.open_page("/auth/login")

    def test_failures_reach_the_promise_on_both_transports(self):
        transports = {"custom scheme": "/auth/login", "post-message": "/auth/login?csp=1"}
        for transport, path in transports.items():
            page = self.desktop.open_page(path)["page"]
            for command, args, expected, is_prefix in ERRORS:
                with self.subTest(transport=transport, command=command, args=args):
                    with self.assertRaises(Rejected) as rejection:
                        self.desktop.invoke(command, args, page=page)
                    text = rejection.exception.value
                    self.assertIsInstance(text, str)
                    if is_prefix:
                        self.assertTrue(text.startswith(expected), text)
                        self.assertGreater(len(text), len(expected), "no reason after the prefix")
                    else:
                        self.assertEqual(text, expected)
        # The policy really did stop the custom scheme there.
        self.desktop.service.wait_for_blocked_ipc(self.desktop.service.url("/auth/login?csp=1"))

    @x11_only
    def test_title_follows_unread_count(self):
        for count, title in [(0, "Kestrelbox"), (3, "Kestrelbox (3)"),
                             (4294967295, "Kestrelbox (4294967295)"), (0, "Kestrelbox")]:
            with self.subTest(count=count):
                self.assertIsNone(self.desktop.invoke("set_unread_count", {"count": count}))
                poll_until(lambda: self.desktop.x.facts(self.window).title,
                           lambda seen: seen == title, 10, f"the title {title!r}")

    def test_settled_calls_leave_no_registrations_on_both_transports(self):
        for transport, path in {"custom scheme": "/auth/login",
                                "post-message": "/auth/login?csp=1"}.items():
            with self.subTest(transport=transport):
                page = self.desktop.open_page(path)["page"]
                outcome = self.desktop.run_js(CALL_REGISTRATIONS, page)
                before = outcome["before"]
                self.assertEqual(
                    outcome,
                    {"before": before, "answered": [], "afterAnswer": before,
                     "refused": "Command nope not found", "afterRefusal": before,
                     "unencodable": True, "afterUnencodable": before})

    def test_each_call_reaches_the_command_it_names(self):
        outcome = self.desktop.run_js(MANY_COMMAND_NAMES)
        expected = [[] if name == "get_pending_files" else f"Command {name} not found"
                    for name in outcome["names"]]
        self.assertEqual(outcome["answers"], expected * 2)

    def test_wrong_invoke_key_is_never_answered(self):
        self.assertEqual(self.desktop.run_js(RACE_WRONG_KEY_FETCH), "timeout")
        self.assertEqual(self.desktop.run_js(POST_WRONG_KEY_MESSAGE), "nothing")
        for key in ("wrong-key-by-fetch", "wrong-key-by-post-message"):
            poll_until(self.program.stderr, lambda text: key in text, 10,
                       f"a diagnostic line naming {key} on standard error")
        # The right key still works afterwards.
        self.assertEqual(self.desktop.invoke("get_pending_files"), [])

    def test_calls_held_unanswered_are_bounded(self):
        outcome = self.desktop.run_js(FLOOD_WRONG_KEY_FETCHES, timeout=40)
        self.assertEqual(outcome["answered"], [])
        self.assertEqual(len(outcome["failed"]), 6, outcome)
        self.assertEqual(self.desktop.invoke("get_pending_files"), [])

    def test_global_api_object_carries_the_registered_facilities(self):
        outcome = self.desktop.run_js("""
          const api = window.__SHELL__;
          const refused = async (call) => {
            try { return ["resolved", await call()]; } catch (error) { return error; }
          };
          return { members: Object.getOwnPropertyNames(api),
                   pending: await api.core.invoke("get_pending_files"),
                   autostart: await refused(() => api.autostart.isEnabled()),
                   saveState: await refused(() => api.windowState.saveWindowState()),
                   restoreState: await refused(() => api.windowState.restoreStateCurrent()),
                   check: await refused(() => api.updater.check()) };""")
        members = set(outcome["members"])
        namespaces = {"app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray",
                      "webview", "webviewWindow", "window"}
        self.assertLessEqual(
            namespaces | {"autostart", "notification", "opener", "updater", "windowState"}, members)
        self.assertEqual(outcome["pending"], [])
        for key, command in [("autostart", "plugin:autostart|is_enabled"),
                             ("saveState", "plugin:window-state|save_window_state"),
                             ("restoreState", "plugin:window-state|restore_state"),
                             ("check", "plugin:updater|check")]:
            self.assertEqual(outcome[key], f"Command {command} not allowed by ACL")

    def test_built_in_facility_functions_are_refused(self):
        """The built-in facilities answer local pages only: every function of the global API
        object that reaches one is refused for the service page, before the facility runs."""
        outcome = self.desktop.run_js("""
          const api = window.__SHELL__;
          const calls = {
            "plugin:path|join": () => api.path.join("a", "b"),
            "plugin:app|name": () => api.app.getName(),
            "plugin:app|shell_version": () => api.app.getShellVersion(),
            "plugin:window|title": () => api.window.title(),
            "plugin:window|is_visible": () => api.window.isVisible(),
            "plugin:webview|get_all_webviews": () => api.webview.getAll(),
            "plugin:event|listen": () => api.event.listen("ready", () => {}),
            "plugin:event|emit": () => api.event.emit("ready", 1),
            "plugin:tray|get_by_id": () => api.tray.getById("main"),
          };
          const outcome = {};
          for (const [name, call] of Object.entries(calls)) {
            try { outcome[name] = ["resolved", await call()]; }
            catch (error) { outcome[name] = ["rejected", error]; }
          }
          outcome.listeners = typeof window["__internal_unstable_listeners_object_id__"];
          return outcome;""")
        listeners = outcome.pop("listeners")
        self.assertEqual(outcome, {name: ["rejected", f"Command {name} not allowed by ACL"]
                                   for name in outcome})
        self.assertEqual(len(outcome), 9)
        self.assertEqual(listeners, "undefined", "a refused listen recorded a listener")

    def test_other_origin_is_refused_own_commands(self):
        load = self.desktop.open_page("/auth/login", host="localhost")
        self.assertIs(load["isDesktopShell"], True)
        with self.assertRaises(Rejected) as rejection:
            self.desktop.invoke("get_pending_files", page=load["page"])
        self.assertEqual(rejection.exception.value,
                         "Command get_pending_files not allowed by ACL")


if __name__ == "__main__":
    unittest.main()
