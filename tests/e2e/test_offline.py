"""Pages that cannot be loaded: a start before the service answers shows the local page and then,
by itself, the page that failed, with its shares; a refused certificate is tried again only at
the user's request and never loaded; F5 and Ctrl+R reload the page."""

import json
import os
import pathlib
import socket
import ssl
import struct
import threading
import time
import unittest
import urllib.parse

import network_namespace
from harness import (START_TIMEOUT, START_URL_VARIABLE, DesktopTestCase, SessionTestCase,
                     dev_binary, poll_until)

CERTS = pathlib.Path(__file__).resolve().parent / "certs"
# Longer than the first two waits of the retry schedule (2 s, then 4 s).
QUIET_SECONDS = 8
REFUSED = "Die Verbindung wurde abgelehnt · The connection was refused"
NO_ANSWER = "Der Dienst antwortet nicht rechtzeitig · The service did not answer in time"
MAINTENANCE = "Der Dienst meldet einen Fehler (HTTP 503) · The service reports an error (HTTP 503)"
UNTRUSTED = ("Das Zertifikat des Dienstes ist ungültig · The service's certificate is not valid: "
             "von keiner vertrauenswürdigen Stelle ausgestellt · not issued by a trusted authority")


class Listener:
    """A TCP port on 127.0.0.1 that records when each connection came and hands it to serve()."""

    def __init__(self, port=0):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(16)
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.connections = []  # monotonic times
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stopping.is_set():
            try:
                connection, _ = self.socket.accept()
            except socket.timeout:
                continue
            self.connections.append(time.monotonic())
            try:
                self.serve(connection)
            except OSError:
                pass
            finally:
                connection.close()

    def serve(self, connection):
        raise NotImplementedError

    def close(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        self.socket.close()


class ServicePort(Listener):
    """A listener with the development service's certificate, which the program trusts.
    Records when each request came and for which path."""

    def __init__(self, port=0):
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(CERTS / "dev-cert.pem", CERTS / "dev-key.pem")
        self.requests = []  # (monotonic time, path)
        super().__init__(port)

    def read_request(self, tls):
        """Reads a request's first part and records it; False when the connection sent none."""
        request_line = tls.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace")
        if not request_line:
            return False
        self.requests.append((time.monotonic(), (request_line.split(" ")[1:2] or [""])[0]))
        return True


class DroppingService(ServicePort):
    """The service's port and certificate, but every request is answered with a reset, as by a
    service going down or a broken proxy."""

    def serve(self, connection):
        connection.settimeout(10)
        try:
            with self.tls.wrap_socket(connection, server_side=True) as tls:
                self.read_request(tls)
                tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except ssl.SSLError:
            pass


class HangingService(ServicePort):
    """The service's port and certificate, but every request is taken and never answered, as by
    a stalled service or proxy."""

    def __init__(self, port):
        self.held = []  # the connections, open until close()
        super().__init__(port)

    def serve(self, connection):
        # Each connection on a thread of its own, as the engine may open some it never uses.
        threading.Thread(target=self._hold, args=(connection.dup(),), daemon=True).start()

    def _hold(self, connection):
        try:
            tls = self.tls.wrap_socket(connection, server_side=True)
            self.held.append(tls)
            self.read_request(tls)
        except (ssl.SSLError, OSError):
            pass

    def stop_listening(self):
        """Takes no more connections; those it holds stay open and unanswered."""
        super().close()

    def close(self):
        super().close()
        for tls in self.held:
            tls.close()


class UntrustedTlsListener(Listener):
    """HTTPS with a certificate the program does not trust; counts the pages it had to serve."""

    def __init__(self):
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(CERTS / "untrusted-cert.pem", CERTS / "untrusted-key.pem")
        self.served = 0
        super().__init__()

    def serve(self, connection):
        connection.settimeout(10)
        try:
            with self.tls.wrap_socket(connection, server_side=True) as tls:
                tls.recv(4096)
                self.served += 1
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n"
                            b"Connection: close\r\n\r\nno")
        except ssl.SSLError:
            pass  # the program refused the certificate


def failures_shown(program, url):
    """The reasons of the local page each time the program showed it afresh for url."""
    prefix = f"Cannot load {url}: "
    return [line[len(prefix):] for line in program.stderr().splitlines()
            if line.startswith(prefix)]


class ShareBeforeTheService(SessionTestCase):
    """The program starts with a file to share before the service answers; start_peers puts
    what stands on the service's port meanwhile."""

    service_at_start = False
    shared = ("bericht.txt", "Bericht über das Quartal\n".encode())

    @classmethod
    def start_peers(cls):
        pass

    @classmethod
    def set_up_session(cls):
        cls.start_peers()
        name, content = cls.shared
        pathlib.Path(cls.desktop.workdir, name).write_bytes(content)
        cls.program = cls.desktop.launch(["--share", name])
        cls.window = cls.desktop.wait_for_window(cls.program)

    def assert_the_share_arrives_once_the_service_answers(self):
        service = self.desktop.service
        service.start()
        load = service.wait_for_page("/app/shares/new?desktop=pending", timeout=START_TIMEOUT)
        outcome = service.reports.wait_for(
            lambda r: r.get("kind") in ("share-done", "share-error"), START_TIMEOUT,
            "the new-share page to finish")
        self.assertEqual(outcome["kind"], "share-done", outcome.get("error"))
        self.assertEqual([(s.name, s.data, s.problems) for s in service.shares.items()],
                         [(*self.shared, ())])
        self.assertTrue(load["hasBridge"])
        self.assertEqual(self.desktop.invoke("get_pending_files", page=load["page"]), [])


class ServiceUnreachableAtStart(ShareBeforeTheService):
    """Nothing listens on the service's port at start."""

    def test_the_failed_page_comes_by_itself_once_the_service_answers(self):
        service = self.desktop.service
        url = service.url("/app/shares/new?desktop=pending")
        poll_until(lambda: failures_shown(self.program, url), lambda shown: shown, START_TIMEOUT,
                   "the local page for the new-share page")
        self.assertTrue(failures_shown(self.program, url)[0].startswith(REFUSED + " ("))

        # Now the requests are reset: the tries go on by themselves, and the local page stays as
        # it is while they fail, whatever the engine makes of the reset.
        dropping = DroppingService(service.port)
        try:
            def tries():
                return [at for at, path in dropping.requests
                        if path == "/app/shares/new?desktop=pending"]
            poll_until(tries, lambda times: len(times) >= 2 and times[-1] - times[0] >= 1.5,
                       START_TIMEOUT, "two tries of the new-share page")
            shown = failures_shown(self.program, url)
        finally:
            dropping.close()
        self.assertEqual(len(shown), 1, shown)

        self.assert_the_share_arrives_once_the_service_answers()
        self.assertEqual(len(failures_shown(self.program, url)), 1)


class ServiceNeverAnswers(ShareBeforeTheService):
    """The service takes every request and never answers."""

    shared = ("protokoll.txt", "Protokoll der Sitzung\n".encode())

    @classmethod
    def start_peers(cls):
        cls.hanging = HangingService(cls.desktop.service.port)
        cls.addClassCleanup(cls.hanging.close)

    def test_a_load_without_an_answer_is_given_up_and_tried_again(self):
        service = self.desktop.service
        url = service.url("/app/shares/new?desktop=pending")
        shown = poll_until(lambda: failures_shown(self.program, url), bool, START_TIMEOUT * 2,
                           "the local page for the new-share page")
        self.assertTrue(shown[0].startswith(NO_ANSWER), shown)

        # The tries go on, each given up in turn: one that hangs does not stop the schedule.
        def tries():
            return [at for at, path in self.hanging.requests
                    if path == "/app/shares/new?desktop=pending"]
        already = len(tries())
        poll_until(tries, lambda times: len(times) >= already + 2, START_TIMEOUT * 2,
                   "a try after one that was never answered")
        self.assertEqual(len(failures_shown(self.program, url)), 1)

        self.hanging.close()
        self.assert_the_share_arrives_once_the_service_answers()


@unittest.skipUnless(network_namespace.available(),
                     "needs root with ip and nsenter for a network namespace")
class NetworkChanges(SessionTestCase):
    """The program in a network of the test's own, whose routes change under it."""

    service_at_start = False

    @classmethod
    def set_up_session(cls):
        cls.network = network_namespace.NetworkNamespace()
        cls.network.start()
        cls.addClassCleanup(cls.network.stop)
        cls.program_binary = cls.network.start_script(cls.desktop.root, dev_binary())

    def launch(self):
        program = self.desktop.launch(binary=self.program_binary)
        self.addCleanup(program.stop)
        self.desktop.wait_for_window(program)
        return program

    def start_service(self):
        service = self.desktop.service
        self.network.inside(service.start)
        self.addCleanup(service.stop)
        return service

    def test_a_load_under_way_starts_afresh_when_the_network_changes(self):
        port = self.desktop.service.port
        hanging = self.network.inside(lambda: HangingService(port))
        self.addCleanup(hanging.close)
        program = self.launch()
        poll_until(lambda: [path for _, path in hanging.requests], lambda paths: paths,
                   START_TIMEOUT, "the sign-in page's request, which is never answered")
        # The service is back, but the load that went out stays unanswered.
        hanging.stop_listening()
        service = self.start_service()
        self.network.change()
        load = service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        self.assertTrue(load["hasBridge"])
        self.assertEqual(failures_shown(program, service.url("/auth/login")), [])
        self.assertIn("The network changed: loading", program.stderr())

    def test_a_flapping_network_gives_one_try_once_it_settles(self):
        service = self.start_service()
        self.addCleanup(setattr, service, "down_status", None)
        service.down_status = 503
        program = self.launch()
        url = service.url("/auth/login")
        poll_until(lambda: failures_shown(program, url), bool, START_TIMEOUT,
                   "the local page for the sign-in page")

        def tries():
            return [r for r in service.requests.items() if r.path == "/auth/login"]
        before = len(tries())
        for _ in range(FLAPS):
            self.network.change()
            time.sleep(FLAP_INTERVAL)
        during = len(tries()) - before
        # Only the schedule's own tries (after 2, 4 and 8 s) fall into the changes.
        self.assertLessEqual(during, 4)
        service.down_status = None
        load = service.wait_for_page("/auth/login", timeout=START_TIMEOUT)
        self.assertTrue(load["hasBridge"])


# Twenty changes in ten seconds.
FLAPS = 20
FLAP_INTERVAL = 0.5


class ServiceDownForMaintenance(DesktopTestCase):
    def test_an_error_status_of_the_service_is_a_failure_tried_until_the_page_comes(self):
        service = self.desktop.service
        url = service.url("/app/chat")
        self.addCleanup(setattr, service, "down_status", None)
        service.down_status = 503
        service.driver.submit(
            service.latest_page(),
            f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}); return null;")
        shown = poll_until(lambda: failures_shown(self.program, url), bool, START_TIMEOUT,
                           "the local page naming the status")
        self.assertEqual(shown, [MAINTENANCE])
        poll_until(lambda: [r for r in service.requests.items() if r.path == "/app/chat"],
                   lambda found: len(found) >= 3, START_TIMEOUT, "two tries by themselves")

        service.down_status = None
        load = service.wait_for_page("/app/chat", timeout=START_TIMEOUT)
        self.assertTrue(load["hasBridge"])
        self.assertEqual(failures_shown(self.program, url), [MAINTENANCE])


class RefusedCertificate(DesktopTestCase):
    """The window is sent to a port whose certificate it does not trust."""

    @classmethod
    def start_peers(cls, desktop):
        cls.untrusted = UntrustedTlsListener()
        cls.addClassCleanup(cls.untrusted.close)

    def test_only_the_user_tries_again_and_the_page_never_loads(self):
        url = f"https://127.0.0.1:{self.untrusted.port}/auth/login"
        self.desktop.service.driver.submit(
            self.desktop.service.latest_page(),
            f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}); return null;")
        shown = poll_until(lambda: failures_shown(self.program, url), lambda found: found,
                           START_TIMEOUT, "the local page naming the certificate problem")
        self.assertEqual(shown, [UNTRUSTED])
        tries = len(self.untrusted.connections)
        self.assertGreaterEqual(tries, 1)

        time.sleep(QUIET_SECONDS)
        self.assertEqual(len(self.untrusted.connections), tries, "tried again without the user")
        self.assertEqual(failures_shown(self.program, url), [UNTRUSTED])

        # The button has the focus, so Enter presses it; then F5 on the local page.
        for keysym, times_shown in (("Return", 2), ("F5", 3)):
            with self.subTest(key=keysym):
                self.desktop.x.press_key(self.window, keysym)
                poll_until(lambda: failures_shown(self.program, url),
                           lambda found: len(found) == times_shown, START_TIMEOUT,
                           f"the local page again after {keysym}")
                self.assertGreater(len(self.untrusted.connections), tries)
                tries = len(self.untrusted.connections)
        self.assertEqual(self.untrusted.served, 0)
        self.assertTrue(self.program.alive())


class ReloadKeys(DesktopTestCase):

    def test_f5_and_ctrl_r_reload_the_page(self):
        url = self.desktop.service.url("/app/chat")
        self.desktop.open_page("/app/chat")
        reports = self.desktop.service.reports
        for keysym, modifier in (("F5", None), ("r", "Control_L")):
            with self.subTest(key=keysym, modifier=modifier):
                known = {r["page"] for r in reports.items() if r.get("kind") == "load"}
                self.desktop.x.press_key(self.window, keysym, modifier)
                load = reports.wait_for(
                    lambda r: r.get("kind") == "load" and r["page"] not in known, START_TIMEOUT,
                    f"a new load after {keysym}")
                self.assertEqual(load["url"], url)
                self.assertTrue(load["hasBridge"])


class LocalPageContent(SessionTestCase):
    """The local page started with what a hostile address could carry: the reason stays text and
    its button goes only to a web page. Anything run or loaded from the address would ask the
    service for /dev/pwned."""

    def show_local_page(self, page):
        pwned = self.desktop.service.url("/dev/pwned")
        query = {"page": page, "reason": f'<img src="{pwned}?reason"> Ihre Sitzung ist abgelaufen'}
        program = self.desktop.launch(env_changes={
            START_URL_VARIABLE: "shell://localhost/unreachable.html?" + urllib.parse.urlencode(query)})
        self.addCleanup(program.stop)
        return program, self.desktop.wait_for_window(program)

    def requested(self, prefix):
        return [r.path for r in self.desktop.service.requests.items() if r.path.startswith(prefix)]

    def test_the_reason_is_text_and_the_button_goes_to_the_web_page(self):
        program, window = self.show_local_page(self.desktop.service.url("/static/service.css"))

        def press_and_look():
            self.desktop.x.press_key(window, "Return")  # the button has the focus
            return self.requested("/static/service.css")
        poll_until(press_and_look, bool, START_TIMEOUT, "the button to open the page", interval=1)
        self.assertEqual(self.requested("/dev/pwned"), [])

    def test_the_button_runs_no_script(self):
        program, window = self.show_local_page(
            f"javascript:fetch({json.dumps(self.desktop.service.url('/dev/pwned?page'))})")
        for _ in range(QUIET_SECONDS):
            self.desktop.x.press_key(window, "Return")
            time.sleep(1)
        self.assertEqual(self.requested("/dev/pwned"), [])
        self.assertTrue(program.alive())


if __name__ == "__main__":
    unittest.main()
