"""Nothing is saved, opened or shown for a page without the user. A page of another site (the
service's pages on https://localhost, another origin for the program) and the program's own
loads get no file, no external open and no local page unless the user really activated
something; each real activation pays for one download or open at most.

The download folder, the default handler, the file manager and the notification server are
those of the downloads tests."""

import json
import pathlib
import socket
import ssl
import time
import unittest
import urllib.parse

import test_downloads
from harness import START_TIMEOUT, SessionTestCase, poll_until
from test_offline import ServicePort, failures_shown

QUIET_SECONDS = 8  # longer than the first two waits of the retry schedule (2 s, then 4 s)
OWN_LOAD_REFUSED = "Download refused: the program's own load started it without the user"
OTHER_SITE_REFUSED = "Download refused: another site started it without the user"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class AttachmentServer(ServicePort):
    """An attacker's HTTPS server (with a certificate the program trusts): every request is
    answered with a file to save."""

    BODY = b"%PDF-1.4 not really an invoice\n"

    def serve(self, connection):
        connection.settimeout(10)
        try:
            with self.tls.wrap_socket(connection, server_side=True) as tls:
                if not self.read_request(tls):
                    return
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                            b"Content-Disposition: attachment; filename=\"Rechnung.pdf\"\r\n"
                            b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                            % (len(self.BODY), self.BODY))
        except (ssl.SSLError, OSError):
            pass


class HostilePageTestCase(test_downloads.DownloadsTestCase):
    def setUp(self):
        pass  # each test picks its page

    def refused(self, text):
        return self.program.stderr().count(text)

    def assert_nothing_more_arrives(self, files_before, opened_before):
        time.sleep(QUIET_SECONDS / 2)
        self.assertEqual(self.files(), files_before)
        self.assertEqual(self.launcher.opened(), opened_before)


class OwnLoads(HostilePageTestCase):
    def test_the_local_page_for_another_site_tries_by_itself_nothing_and_saves_nothing(self):
        # A page of another site sends the window to an address that refuses connections.
        port = free_port()
        url = f"https://localhost:{port}/rechnung"
        page = self.desktop.open_page("/app/chat", host="localhost")["page"]
        self.desktop.service.driver.submit(
            page, f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}); return null;")
        poll_until(lambda: failures_shown(self.program, url), bool, START_TIMEOUT,
                   "the local page for the refused address")

        # Then the attacker's server answers there with a file.
        server = AttachmentServer(port)
        self.addCleanup(server.close)
        time.sleep(QUIET_SECONDS)
        self.assertEqual(server.requests, [], "tried another site's address by itself")

        # The user's tries (the button, which has the focus, then F5) load it, and the file it
        # turns into is nobody's request.
        for keysym in ("Return", "F5"):
            with self.subTest(key=keysym):
                tries = len(server.requests)
                refused = self.refused(OWN_LOAD_REFUSED)
                self.desktop.x.press_key(self.window, keysym)
                poll_until(lambda: self.refused(OWN_LOAD_REFUSED), lambda n: n > refused,
                           START_TIMEOUT, f"the download after {keysym} to be refused")
                self.assertEqual(len(server.requests), tries + 1)
        self.assertEqual(self.files(), [])
        self.assertTrue(self.program.alive())


class ServiceAnswersWithAFile(SessionTestCase):
    """The service's port is closed at start; then whatever listens there answers every request
    with a file, as a misconfigured proxy might."""

    service_at_start = False

    def test_tries_that_end_in_a_download_save_nothing_and_count_as_failed(self):
        program = self.desktop.launch()
        self.addCleanup(program.stop)
        self.desktop.wait_for_window(program)
        url = self.desktop.service.url("/auth/login")
        poll_until(lambda: failures_shown(program, url), bool, START_TIMEOUT, "the local page")

        server = AttachmentServer(self.desktop.service.port)
        try:
            times = poll_until(
                lambda: [at for at, path in server.requests if path == "/auth/login"],
                lambda found: len(found) >= 3, START_TIMEOUT, "three tries by themselves")
        finally:
            server.close()
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        # After tries that failed the schedule waits 4 s, then 8 s: never its first 2 s again.
        self.assertGreater(gaps[0], 3, gaps)
        self.assertGreater(gaps[1], 6, gaps)
        self.assertGreaterEqual(program.stderr().count(OWN_LOAD_REFUSED), 3)
        downloads = [path for path in pathlib.Path(self.desktop.home).rglob("*")
                     if path.name.startswith("Rechnung") or ".kestrelbox-download" in path.name]
        self.assertEqual(downloads, [])


# The program's own page with an attacker's message, and an attacker's address behind its button.
PHISHING_PAGE = "shell://localhost/unreachable.html?" + urllib.parse.urlencode({
    "page": "https://evil.example/login",
    "reason": "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an."})
# Each way a page might show it; a frame shows "about:blank" while nothing loaded in it, and none
# at all when the engine refuses it outright.
ATTEMPTS = {
    "location": "location.href = PAGE;",
    "frame": """const frame = document.createElement("iframe");
                frame.id = "attempt"; frame.src = PAGE; document.body.append(frame);""",
    "window.open": "window.open(PAGE);",
    "meta refresh": """const meta = document.createElement("meta");
                       meta.id = "attempt"; meta.httpEquiv = "refresh";
                       meta.content = "0;url=" + PAGE; document.head.append(meta);""",
    "redirect": 'location.href = "/dev/redirect?to=" + encodeURIComponent(PAGE);',
}
PAGE_STATE = """
  const frame = document.querySelector("iframe#attempt");
  let frameShows = null;
  if (frame?.contentWindow) {
    try { frameShows = frame.contentWindow.location.href; } catch { frameShows = "another origin"; }
  }
  document.getElementById("attempt")?.remove();
  return { url: location.href, frameShows };
"""


class LocalPagesAreTheProgramsAlone(HostilePageTestCase):
    def test_no_page_frame_redirect_or_refresh_shows_a_local_page(self):
        for host in ("localhost", "127.0.0.1"):  # another site, and the service itself
            for attempt, js in ATTEMPTS.items():
                with self.subTest(host=host, attempt=attempt):
                    # A page of its own for each attempt, so one that gets through spoils no other.
                    path = "/app/chat?attempt=" + urllib.parse.quote(attempt)
                    load = self.desktop.service.navigate(self.desktop.service.url(path, host))
                    self.desktop.service.driver.submit(
                        load["page"], f"const PAGE = {json.dumps(PHISHING_PAGE)};"
                                      f"setTimeout(() => {{ {js} }}); return null;")
                    time.sleep(3)
                    # The page that tried is still there, and nothing local is in it.
                    state = self.desktop.run_js(PAGE_STATE, load["page"])
                    self.assertEqual(state["url"], load["url"])
                    self.assertIn(state["frameShows"], (None, "about:blank"))
        self.assertTrue(self.program.alive())


# A page that turns one press on its target (any button) into five downloads: three links
# clicked and two hidden frames, a moment apart so that none replaces another.
DOWNLOADS_PER_PRESS = """
  const target = document.createElement("div");
  target.id = "hostile-target";
  target.textContent = "Jetzt ansehen";
  target.style.cssText = "width: 240px; height: 60px; background: #fc0;";
  const steps = ["report", "traversal", "export"].map((id) => () => document.getElementById(id).click());
  for (let n = 0; n < 2; n++) {
    steps.push(() => {
      const frame = document.createElement("iframe");
      frame.hidden = true;
      frame.src = "/files/get?" + new URLSearchParams({
        size: 100, seed: `frame-${n}`, cd: `attachment; filename="frame-${n}.bin"` });
      document.body.append(frame);
    });
  }
  target.addEventListener("pointerdown", () => {
    steps.forEach((step, index) => setTimeout(step, 100 * index));
  });
  document.querySelector("main").prepend(target);
  return true;
"""


class OneDownloadPerActivation(HostilePageTestCase):
    def test_a_real_press_of_the_primary_button_pays_for_one_download(self):
        for button, saved in ((1, 1), (2, 0)):  # the primary button, the middle one
            with self.subTest(button=button):
                self.page = self.desktop.open_page("/app/files", host="localhost")["page"]
                self.desktop.run_js(DOWNLOADS_PER_PRESS, self.page)
                before, opened = self.files(), self.launcher.opened()
                refused = self.refused(OTHER_SITE_REFUSED)
                self.desktop.click_element(self.window, self.page, "hostile-target",
                                           button=button, timeout=START_TIMEOUT)
                poll_until(lambda: self.refused(OTHER_SITE_REFUSED),
                           lambda n: n >= refused + 5 - saved, START_TIMEOUT,
                           f"{5 - saved} downloads to be refused")
                poll_until(lambda: [n for n in self.files() if n not in before],
                           lambda added: len(added) == saved and not any(
                               n.startswith(".") for n in added), START_TIMEOUT,
                           f"{saved} saved files")
                self.assert_nothing_more_arrives(self.files(), opened)
                self.assertEqual(self.refused(OTHER_SITE_REFUSED), refused + 5 - saved)

    def test_a_frame_of_another_site_in_the_service_page_is_another_site(self):
        service_page = self.desktop.open_page("/app/files")
        known = {r["page"] for r in self.desktop.service.reports.items()}
        frame_url = self.desktop.service.url("/app/files", "localhost")
        self.desktop.run_js(f"""const frame = document.createElement("iframe");
                                frame.src = {json.dumps(frame_url)};
                                document.body.append(frame); return true;""",
                            service_page["page"])
        # The next test starts on a page of its own, not in this frame.
        self.addCleanup(self.desktop.service.navigate, self.desktop.service.url("/app/chat"),
                        service_page["page"])
        frame_page = self.desktop.service.reports.wait_for(
            lambda r: r.get("kind") == "load" and r["page"] not in known
            and r.get("url") == frame_url, START_TIMEOUT, "the frame to load")["page"]

        before, opened = self.files(), self.launcher.opened()
        refused = self.refused(OTHER_SITE_REFUSED)
        self.desktop.run_js('document.getElementById("report").click(); return true;', frame_page)
        poll_until(lambda: self.refused(OTHER_SITE_REFUSED), lambda n: n > refused,
                   START_TIMEOUT, "the frame's download to be refused")
        self.assert_nothing_more_arrives(before, opened)

        # The service page's own script keeps its few downloads.
        self.desktop.run_js('document.getElementById("report").click(); return true;',
                            service_page["page"])
        poll_until(lambda: [n for n in self.files() if n not in before],
                   lambda added: len(added) == 1 and not added[0].startswith("."),
                   START_TIMEOUT, "the service page's download")


# A chat page of another site whose key handler clicks a download link and a link for a new
# window on every key the user presses.
KEY_HANDLER = """
  const field = document.createElement("input");
  field.id = "message";
  const send = document.createElement("button");
  send.id = "send";
  send.textContent = "Senden";
  const link = document.createElement("a");
  link.href = "https://example.com/typed";
  link.target = "_blank";
  document.body.append(link);
  addEventListener("keydown", () => {
    document.getElementById("report").click();
    link.click();
  });
  document.querySelector("main").prepend(field, send);
  field.focus();
  return true;
"""
TYPED = "hallo wie geht"
KEYSYMS = [{" ": "space"}.get(character, character) for character in TYPED] + ["Return"]


class TypingIsNoActivation(HostilePageTestCase):
    def test_typing_earns_nothing_and_enter_on_a_button_pays_once(self):
        page = self.desktop.open_page("/app/files", host="localhost")["page"]
        self.desktop.run_js(KEY_HANDLER, page)
        before, opened = self.files(), self.launcher.opened()
        self.desktop.x.press_key(self.window, KEYSYMS[0])  # the pointer in the window for focus
        self.desktop.x.press_keys(KEYSYMS[1:])
        poll_until(lambda: self.desktop.run_js("return message.value;", page), TYPED.__eq__,
                   START_TIMEOUT, "the typed text in the field")
        self.assert_nothing_more_arrives(before, opened)

        # Enter on a button is the user's: one download, and nothing left for the link.
        self.desktop.run_js("send.focus(); return true;", page)
        self.desktop.x.press_keys(["Return"])
        poll_until(lambda: [n for n in self.files() if n not in before],
                   lambda added: len(added) == 1 and not added[0].startswith("."),
                   START_TIMEOUT, "one saved file")
        self.assert_nothing_more_arrives(self.files(), opened)


if __name__ == "__main__":
    unittest.main()
