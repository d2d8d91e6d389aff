"""Development stand-in for the Kestrelbox service: HTTPS on 127.0.0.1 with the test certificate.

Serves the pages the desktop shell opens, records every request and every report the pages
post, and lets a test run scripts in a loaded page (page_driver.py). The same pages answer on
https://localhost:PORT, which is another origin for the shell.

In-process:  service = DevService(port); service.start(); ...; service.stop()
Standalone:  /usr/bin/python3 tests/e2e/dev_service.py [--port N] [--share-root DIR]
"""

import argparse
import dataclasses
import hashlib
import http.server
import json
import os
import pathlib
import socket
import ssl
import threading
import time
import urllib.parse

from event_log import EventLog
from page_driver import PageDriver
from share_upload import check_upload

HERE = pathlib.Path(__file__).resolve().parent
CERT_FILE = HERE / "certs" / "dev-cert.pem"
KEY_FILE = HERE / "certs" / "dev-key.pem"
PAGES = HERE / "pages"
DEFAULT_PORT = int(os.environ.get("KESTRELBOX_DEV_PORT") or 47443)
LONG_POLL_SECONDS = 15
# Blocks the shell's ipc scheme for the page (not the service's own URLs) and has the engine
# tell us when it did.
CSP_BLOCKING_IPC = "connect-src 'self'; report-uri /dev/csp-report"

# The development binary's local page drives itself through the /dev/ routes from this origin.
LOCAL_PAGE_ORIGIN = "shell://localhost"
# Serves a page as a file-sharing service shows user-uploaded HTML: in a sandbox with an opaque
# origin ("null"), which still drives itself through the /dev/ routes.
CSP_SANDBOX = "sandbox allow-scripts"
DRIVING_ORIGINS = (LOCAL_PAGE_ORIGIN, "null")

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
}


@dataclasses.dataclass
class StreamedBody:
    """A body sent in parts, each part after the first once before_part(index) returns; without
    a length the connection's end marks the body's end."""
    parts: list
    with_length: bool = True
    before_part: object = None
    headers: dict = dataclasses.field(default_factory=dict)
    # A Content-Length larger than the parts: the connection closes after them, mid-body.
    declared_length: int = None


@dataclasses.dataclass(frozen=True)
class Request:
    method: str
    host: str
    path: str
    query: dict
    headers: dict  # names in lower case


class DevService:
    def __init__(self, port=DEFAULT_PORT, share_root=".", echo=None):
        self.port = port
        self.share_root = share_root
        self.echo = echo or (lambda line: None)
        self.requests = EventLog()
        self.reports = EventLog()
        self.shares = EventLog()
        self.driver = PageDriver()
        # What the update endpoint answers: None for 204, else (status, JSON value).
        self.update_answer = None
        # When set, the status every page of the service answers with, as a proxy in front of a
        # service that is down does; the /dev/ routes keep working.
        self.down_status = None
        # What the download URL answers: (status, StreamedBody).
        self.update_download = (404, StreamedBody([b"no update file"]))
        # Holds stalled downloads (stall=1) after their first third until set, or until stopped.
        self.stall_gate = threading.Event()
        self._server = None
        self._thread = None
        # Exact (method, path) routes; pages and static files are named by their file.
        self.routes = {
            ("GET", "/auth/login"): self._page("login.html"),
            ("GET", "/app/shares/new"): self._page("share.html"),
            ("GET", "/app/chat"): self._page("chat.html"),
            ("GET", "/dev/driver.js"): self._page("driver.js"),
            ("GET", "/static/share.js"): self._page("share.js"),
            ("GET", "/static/service.css"): self._page("service.css"),
            ("POST", "/app/shares/upload"): self._upload,
            ("GET", "/api/desktop/updates/latest.json"): self._update_manifest,
            ("POST", "/dev/report"): self._report,
            ("GET", "/dev/next"): self._next_script,
            ("POST", "/dev/result"): self._result,
            ("POST", "/dev/gone"): self._gone,
            ("POST", "/dev/csp-report"): self._csp_report,
            ("GET", "/dev/redirect"): self._redirect,
            ("GET", "/dev/no-content"): self._no_content,
            ("GET", "/dev/set-cookie"): self._set_cookie,
            ("GET", "/downloads/update"): self._update_file,
            ("GET", "/app/files"): self._page("files.html"),
            ("GET", "/files/get"): self._shared_file,
        }

    # --- lifecycle ---

    def start(self):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(CERT_FILE, KEY_FILE)
        self._server = _Server(("127.0.0.1", self.port), _Handler)
        self._server.service = self
        self._server.tls = tls
        self._thread = threading.Thread(target=self._server.serve_forever, name="dev-service",
                                        daemon=True)
        self._thread.start()

    def stop(self):
        self.driver.stop()
        self.stall_gate.set()
        if self._server:
            self._server.shutdown()
            self._server.close_open_connections()
            self._server.server_close()
            self._thread.join(timeout=10)
            self._server = None

    def url(self, path, host="127.0.0.1"):
        return f"https://{host}:{self.port}{path}"

    # --- helpers for tests ---

    def wait_for_page(self, path, host="127.0.0.1", timeout=30):
        """The load report of the first page whose URL starts with url(path, host)."""
        prefix = self.url(path, host)
        return self.reports.wait_for(
            lambda r: r.get("kind") == "load" and r.get("url", "").startswith(prefix),
            timeout, f"a page at {prefix} to load")

    def shown_page(self):
        """The report of the page shown last: the latest loaded, or restored from the cache."""
        shown = [r for r in self.reports.items() if r.get("kind") in ("load", "restored")]
        return shown[-1] if shown else None

    def latest_page(self):
        shown = self.shown_page()
        if not shown:
            raise AssertionError("no service page has loaded")
        return shown["page"]

    def run_js(self, js, page=None, timeout=20):
        """Runs js as the body of an async function in page (default: the latest page loaded)."""
        return self.driver.run(page or self.latest_page(), js, timeout)

    def navigate(self, url, page=None, timeout=30):
        """Sends page (default: the latest) to url; returns the load report of the new page."""
        known = {r["page"] for r in self.reports.items() if r.get("kind") == "load"}
        # Deferred so the driver's fetches are not cut off by the navigation itself.
        self.driver.submit(page or self.latest_page(),
                           f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}); return null;")
        return self.reports.wait_for(
            lambda r: r.get("kind") == "load" and r["page"] not in known
            and r.get("url", "").startswith(url), timeout, f"{url} to load")

    def wait_for_blocked_ipc(self, page_url, timeout=10):
        """The policy report saying the ipc scheme was blocked on the page at page_url."""
        return self.reports.wait_for(
            lambda r: r.get("kind") == "csp-violation" and r.get("document-uri") == page_url
            and r.get("blocked-uri", "").startswith("ipc:"),
            timeout, f"a policy report of a blocked ipc request on {page_url}")

    def reset(self):
        for log in (self.requests, self.reports, self.shares):
            log.clear()

    # --- route handlers: (request, body) -> (status, content type, body bytes) ---

    def _page(self, name):
        content = (PAGES / name).read_bytes()
        content_type = CONTENT_TYPES[pathlib.Path(name).suffix]
        return lambda request, body: (200, content_type, content)

    def _upload(self, request, body):
        shared = check_upload(request.query, body, self.share_root)
        self.shares.append(shared)
        self.echo(shared.summary())
        if shared.problems:
            return 422, "text/plain", "; ".join(shared.problems).encode()
        return 200, "application/json", b'{"ok":true}'

    def _update_manifest(self, request, body):
        if self.update_answer is None:
            return 204, None, b""
        status, manifest = self.update_answer
        return status, "application/json", json.dumps(manifest).encode()

    def _update_file(self, request, body):
        status, streamed = self.update_download
        return status, "application/octet-stream", streamed

    def _shared_file(self, request, body):
        """A file as the service hands out a received one: size bytes of fixed content, with
        the Content-Disposition the query gives (cd=...); broken=1 drops the connection when
        half of it is sent; stall=1 sends a third, then nothing until the stall gate opens."""
        content = file_content(int(request.query.get("size") or 1000),
                               request.query.get("seed", ""))
        headers = {"Cache-Control": "no-store"}
        if request.query.get("cd"):
            headers["Content-Disposition"] = request.query["cd"]
        content_type = request.query.get("type") or "application/octet-stream"
        if request.query.get("broken") == "1":
            return 200, content_type, StreamedBody([content[:len(content) // 2]], headers=headers,
                                                   declared_length=len(content))
        if request.query.get("stall") == "1":
            third = len(content) // 3
            return 200, content_type, StreamedBody([content[:third], content[third:]],
                                                   before_part=lambda _: self.stall_gate.wait(),
                                                   headers=headers)
        return 200, content_type, StreamedBody([content], headers=headers)

    def _redirect(self, request, body):
        # A navigation that a page starts to a URL of its own and that ends somewhere else.
        return 302, None, b"", {"Location": request.query.get("to", "/")}

    def _set_cookie(self, request, body):
        # A cookie as the service's login sets it, attributes and all (HttpOnly ones too, which
        # no script can set).
        return 204, None, b"", {"Set-Cookie": request.query.get("cookie", "")}

    def _no_content(self, request, body):
        # A navigation answered with 204 never replaces the page that started it; the delay
        # keeps it under way for a while.
        time.sleep(min(float(request.query.get("delay") or 0), 5))
        return 204, None, b""

    def _report(self, request, body):
        report = _json_object(body)
        self.reports.append(report)
        details = {k: v for k, v in report.items() if k not in ("kind", "page", "url")}
        self.echo(f"report {report.get('kind')} from {report.get('url')}: {json.dumps(details)}")
        return 204, None, b""

    def _csp_report(self, request, body):
        report = _json_object(body).get("csp-report", {})
        self.reports.append({"kind": "csp-violation", **report})
        self.echo(f"policy blocked {report.get('blocked-uri')} on {report.get('document-uri')}")
        return 204, None, b""

    def _next_script(self, request, body):
        seen = int(request.query.get("seen") or 0)
        job = self.driver.next_job(request.query.get("page", ""), seen, LONG_POLL_SECONDS)
        if job is None:
            return 204, None, b""
        return 200, "application/json", json.dumps(job).encode()

    def _result(self, request, body):
        outcome = _json_object(body)
        self.driver.post_outcome(outcome.get("id"), outcome)
        return 204, None, b""

    def _gone(self, request, body):
        self.driver.page_gone(_json_object(body).get("page"))
        return 204, None, b""

    def handle(self, request, body):
        self.requests.append(request)
        if self.down_status and not request.path.startswith("/dev/"):
            return (self.down_status, "text/html; charset=utf-8",
                    b"<!doctype html><title>Wartung</title><h1>Wartungsarbeiten</h1>")
        route = self.routes.get((request.method, request.path))
        if route is None:
            return 404, "text/plain", b"not found"
        return route(request, body)


def file_content(size, seed=""):
    """size bytes that differ from file to file and cover every byte value."""
    digest = hashlib.sha256(f"{seed}:{size}".encode()).digest()
    # Byte i is (digest[i % 32] + i) % 256, which repeats every 256 bytes.
    period = bytes((digest[i % len(digest)] + i) % 256 for i in range(256))
    return (period * (size // 256 + 1))[:size]


def _json_object(body):
    try:
        value = json.loads(body or b"{}")
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, *args, **kwargs):
        self._lock = threading.Lock()
        self._open = set()
        super().__init__(*args, **kwargs)

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, on the connection's own thread, not in accept().
        request.settimeout(_Handler.timeout)
        with self._lock:
            self._open.add(request)
        try:
            with self.tls.wrap_socket(request, server_side=True) as tls_request:
                self.RequestHandlerClass(tls_request, client_address, self)
        finally:
            with self._lock:
                self._open.discard(request)

    def close_open_connections(self):
        """Ends the connections still open (kept alive, or in a long poll), as a stopped service
        serves nothing more."""
        with self._lock:
            for connection in self._open:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def handle_error(self, request, client_address):
        # Connections the engine drops (page unloads, aborted polls) are routine here.
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    # Headers and body go out in separate writes; without this each answer waits ~40 ms.
    disable_nagle_algorithm = True

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_OPTIONS(self):
        # The preflight of the local page's JSON posts.
        self.send_response(204)
        self._allow_local_page(urllib.parse.urlsplit(self.path).path)
        self.send_header("Access-Control-Allow-Methods", "GET, POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _allow_local_page(self, path):
        origin = self.headers.get("Origin")
        if path.startswith("/dev/") and origin in DRIVING_ORIGINS:
            self.send_header("Access-Control-Allow-Origin", origin)

    def _serve(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(
            method=self.command, host=self.headers.get("Host", ""), path=url.path,
            query=dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
            headers={name.lower(): value for name, value in self.headers.items()})
        service = self.server.service
        status, content_type, content, *extra = service.handle(request, body)
        if isinstance(content, StreamedBody):
            self._stream(status, content_type, content)
            return
        self.send_response(status)
        for name, value in (extra[0] if extra else {}).items():
            self.send_header(name, value)
        if content_type:
            self.send_header("Content-Type", content_type)
        self._allow_local_page(request.path)
        if request.query.get("csp") == "1":
            self.send_header("Content-Security-Policy", CSP_BLOCKING_IPC)
        if request.query.get("sandbox") == "1":
            self.send_header("Content-Security-Policy", CSP_SANDBOX)
        # Pages asked for with cache=1 may go into the back/forward cache.
        if request.query.get("cache") != "1":
            self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    def _stream(self, status, content_type, streamed):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in streamed.headers.items():
            self.send_header(name, value)
        if streamed.declared_length is not None:
            self.send_header("Content-Length", str(streamed.declared_length))
            self.close_connection = True
        elif streamed.with_length:
            self.send_header("Content-Length", str(sum(len(part) for part in streamed.parts)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        for index, part in enumerate(streamed.parts):
            if index and streamed.before_part:
                streamed.before_part(index)
            self.wfile.write(part)
            self.wfile.flush()

    def log_request(self, code="-", size="-"):
        self.server.service.echo(f"{self.command} https://{self.headers.get('Host', '')}"
                                 f"{self.path} -> {code}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--share-root", default=".",
                        help="directory that relative shared paths are resolved against")
    options = parser.parse_args()
    service = DevService(options.port, options.share_root, echo=lambda line: print(line, flush=True))
    service.start()
    print(f"development service on {service.url('/auth/login')} "
          f"and {service.url('/auth/login', 'localhost')}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()


if __name__ == "__main__":
    main()
