"""Who may use the bridge and what a page may leave with the shell: sandboxed documents of the
service are no service page, large answers waiting for their page are neither lost nor kept
forever, and every call settles."""

import hashlib
import json
import os
import unittest

from harness import DesktopTestCase, Rejected, poll_until

SECRET = b"shared with the service page only\n"
# A sanitizer build's allocator keeps freed blocks in quarantine: its memory is not the program's.
SANITIZED = "ASAN_OPTIONS" in os.environ
SANDBOXED = {"post-message": "/auth/login?sandbox=1&csp=1", "custom scheme": "/auth/login?sandbox=1"}

READ_IN_PARALLEL = """
  const paths = __PATHS__;
  const lists = await Promise.all(paths.map(
    (path) => window.__SHELL_INTERNALS__.invoke("read_file_bytes", { path })));
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0"));
  return await Promise.all(lists.map(async (list) =>
    hex(await crypto.subtle.digest("SHA-256", Uint8Array.from(list))).join("")));
"""

# Starts reads whose large answers the page never takes: the token a response carries is never
# read, so the bytes wait in the shell. Returns once every response has arrived.
READ_WITHOUT_TAKING = """
  let arrived = 0;
  Response.prototype.text = function () { arrived++; return new Promise(() => {}); };
  for (const path of __PATHS__) {
    window.__SHELL_INTERNALS__.invoke("read_file_bytes", { path }).catch(() => {});
  }
  while (arrived < __PATHS__.length) await new Promise((resolve) => setTimeout(resolve, 50));
  return arrived;
"""

# A page that cannot hold the answer's list: no new array can be made in it.
READ_UNHOLDABLE = """
  window.Array = new Proxy(Array, {
    construct() { throw new RangeError("no room for the list"); } });
  try {
    const value = await window.__SHELL_INTERNALS__.invoke("read_file_bytes", { path: __PATH__ });
    return { settled: "resolved", length: value.length };
  } catch (error) {
    return { settled: "rejected", error: error instanceof Error ? error.message : error };
  }
"""


def shared_file(desktop, name, content):
    path = os.path.join(desktop.workdir, name)
    with open(path, "wb") as file:
        file.write(content)
    return path


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS for pid {pid}")


class SandboxedServiceDocument(DesktopTestCase):
    """A document of the service origin served with a sandbox policy has an opaque origin."""

    first_page = "/app/shares/new?desktop=pending"

    @classmethod
    def program_arguments(cls, desktop):
        cls.secret_path = shared_file(desktop, "secret.txt", SECRET)
        return ["--share", cls.secret_path]

    def test_sandboxed_document_is_refused_on_both_transports(self):
        for transport, path in SANDBOXED.items():
            with self.subTest(transport=transport):
                page = self.desktop.open_page(path)["page"]
                self.assertEqual(self.desktop.run_js("return self.origin;", page), "null")
                for command, args in [("set_unread_count", {"count": 7}),
                                      ("read_file_bytes", {"path": self.secret_path}),
                                      ("get_pending_files", None)]:
                    with self.assertRaises(Rejected) as rejection:
                        self.desktop.invoke(command, args, page=page)
                    if transport == "post-message":
                        self.assertEqual(rejection.exception.value,
                                         f"Command {command} not allowed by ACL")
                self.assertEqual(self.desktop.x.facts(self.window).title, "Kestrelbox")
        self.desktop.service.wait_for_blocked_ipc(self.desktop.service.url(SANDBOXED["post-message"]))

    def test_service_page_keeps_its_commands(self):
        for path in ("/auth/login", "/auth/login?csp=1"):
            with self.subTest(path=path):
                page = self.desktop.open_page(path)["page"]
                value = self.desktop.invoke("read_file_bytes", {"path": self.secret_path}, page=page)
                self.assertEqual(bytes(value), SECRET)
                self.assertIsNone(self.desktop.invoke("set_unread_count", {"count": 2}, page=page))
                poll_until(lambda: self.desktop.x.facts(self.window).title,
                           lambda title: title == "Kestrelbox (2)", 10, "the unread count")
                self.assertIsNone(self.desktop.invoke("set_unread_count", {"count": 0}, page=page))


class LargeAnswersWaitingForTheirPage(DesktopTestCase):
    MIB = 1 << 20
    first_page = "/app/shares/new?desktop=pending"

    @classmethod
    def program_arguments(cls, desktop):
        cls.parallel = [shared_file(desktop, f"part-{i}.bin", os.urandom(cls.MIB)) for i in range(8)]
        cls.huge = [shared_file(desktop, f"huge-{i}.bin", os.urandom(64 * cls.MIB)) for i in range(2)]
        cls.medium = shared_file(desktop, "medium.bin", os.urandom(cls.MIB))
        cls.small = shared_file(desktop, "small.bin", b"a few bytes")
        return ["--share", *cls.parallel, *cls.huge, cls.medium, cls.small]

    def test_many_large_reads_at_once_all_arrive(self):
        for path in ("/auth/login", "/auth/login?csp=1"):
            with self.subTest(path=path):
                page = self.desktop.open_page(path)["page"]
                digests = self.desktop.run_js(
                    READ_IN_PARALLEL.replace("__PATHS__", json.dumps(self.parallel)), page,
                    timeout=120)
                expected = []
                for shared in self.parallel:
                    with open(shared, "rb") as file:
                        expected.append(hashlib.sha256(file.read()).hexdigest())
                self.assertEqual(digests, expected)

    def test_untaken_bytes_go_with_their_document(self):
        page = self.desktop.open_page("/auth/login?untaken=1")["page"]
        before = rss_bytes(self.program.pid)
        arrived = self.desktop.run_js(
            READ_WITHOUT_TAKING.replace("__PATHS__", json.dumps(self.huge)), page, timeout=120)
        self.assertEqual(arrived, 2)
        holding = rss_bytes(self.program.pid)
        # The shell really holds the untaken bytes (two files of 64 MiB) ...
        self.assertGreater(holding / before, 1 + 64 * self.MIB / before)
        # ... and lets go of them once the document that asked for them has gone.
        self.desktop.open_page("/auth/login?after-untaken=1")
        if not SANITIZED:
            poll_until(lambda: rss_bytes(self.program.pid) / before, lambda ratio: ratio < 1.15,
                       10, "the shell's memory to come back near what it was before the reads")
        # The next page still reads large files.
        value = self.desktop.invoke("read_file_bytes", {"path": self.medium})
        self.assertEqual(len(value), self.MIB)

    def test_every_call_settles_when_the_page_cannot_hold_the_list(self):
        cases = [("/auth/login?unholdable=1", self.medium, "no room for the list"),
                 ("/auth/login?unholdable=1&csp=1", self.medium,
                  "cannot hand the answer's bytes to the page"),
                 ("/auth/login?unholdable=2&csp=1", self.small,
                  "cannot hand the answer's bytes to the page")]
        for path, shared, error in cases:
            with self.subTest(path=path, size=os.path.getsize(shared)):
                page = self.desktop.open_page(path)["page"]
                outcome = self.desktop.run_js(
                    READ_UNHOLDABLE.replace("__PATH__", json.dumps(shared)), page, timeout=30)
                self.assertEqual(outcome, {"settled": "rejected", "error": error})


if __name__ == "__main__":
    unittest.main()
