"""Sharing files from the command line: from --share to the development service, byte for byte."""

import hashlib
import json
import os
import unittest

from harness import START_TIMEOUT, DesktopTestCase, Rejected

ALL_BYTES = bytes(range(256)) * 3 + bytes(reversed(range(256)))
# (path as given on the command line, relative to the program's working directory or absolute,
#  content)
FILES = [
    ("all-bytes.bin", ALL_BYTES, True),
    (os.path.join("docs", "notes.txt"), "Quartalsbericht Q3\n".encode(), False),
    ("Übersicht – Größe 📎.txt", "Grüße aus Köln\n".encode(), True),
    ("empty.dat", b"", True),
]


class ShareTestCase(DesktopTestCase):
    """A program run with files handed over; the new-share page has finished with them."""

    first_page = "/app/shares/new?desktop=pending"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.outcome = cls.desktop.service.reports.wait_for(
            lambda r: r.get("kind") in ("share-done", "share-error"), START_TIMEOUT,
            "the new-share page to finish")


class ShareFromCommandLine(ShareTestCase):
    @classmethod
    def program_arguments(cls, desktop):
        cls.shared = []
        for name, content, absolute in FILES:
            path = os.path.join(desktop.workdir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content)
            cls.shared.append((path if absolute else name, content))
        return ["--share", *(path for path, _ in cls.shared)]

    def test_files_arrive_byte_for_byte(self):
        self.assertEqual(self.outcome["kind"], "share-done", self.outcome.get("error"))
        expected = [(os.path.basename(path), path, len(content), content)
                    for path, content in self.shared]
        received = self.desktop.service.shares.items()
        self.assertEqual([(s.name, s.path, s.size, s.data) for s in received], expected)
        for shared in received:
            self.assertEqual(shared.problems, (), shared.name)
        requests = [r for r in self.desktop.service.requests.items() if r.path == "/app/shares/new"]
        self.assertEqual(len(requests), 1)
        self.assertEqual(requests[0].query, {"desktop": "pending"})

    def test_page_emptied_the_queue(self):
        self.assertEqual(self.outcome["kind"], "share-done", self.outcome.get("error"))
        self.assertEqual(self.desktop.invoke("get_pending_files"), [])
        self.assertIsNone(self.desktop.invoke("clear_pending_files"))

    def test_post_message_fallback_reads_shared_file(self):
        url = self.desktop.service.url("/auth/login?csp=1")
        page = self.desktop.open_page("/auth/login?csp=1")["page"]
        path, content = self.shared[0]
        answer = self.desktop.run_js(f"""
            const value = await window.__SHELL_INTERNALS__.invoke("read_file_bytes", {{ path: {json.dumps(path)} }});
            return {{ isArray: Array.isArray(value), value: Array.from(value) }};""", page)
        self.assertTrue(answer["isArray"], "read_file_bytes must answer a plain array")
        self.assertEqual(bytes(answer["value"]), content)
        self.desktop.service.wait_for_blocked_ipc(url)


DIGEST_JS = """
const value = await window.__SHELL_INTERNALS__.invoke("read_file_bytes", {{ path: {path} }});
const digest = await crypto.subtle.digest("SHA-256", Uint8Array.from(value));
return {{ isArray: Array.isArray(value), length: value.length,
         plainNumbers: value.every((n) => typeof n === "number"),
         sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("") }};
"""


class ShareDigests(ShareTestCase):
    """Every size reaches the page as the same plain array on both transports."""

    # Around 8 KiB, and around 64 KiB, from where the bytes leave the custom scheme's body.
    SIZES = [0, 1, 8191, 8192, 8193, 65535, 65536, 3 << 20]

    @classmethod
    def program_arguments(cls, desktop):
        cls.files = []
        for size in cls.SIZES:
            path = os.path.join(desktop.workdir, f"random-{size}.bin")
            with open(path, "wb") as file:
                file.write(os.urandom(size))
            cls.files.append(path)
        return ["--share", *cls.files]

    def test_both_transports_give_the_file_as_a_plain_array(self):
        for page_path in ("/auth/login", "/auth/login?csp=1"):
            page = self.desktop.open_page(page_path)["page"]
            for path in self.files:
                with self.subTest(page=page_path, size=os.path.getsize(path)):
                    with open(path, "rb") as file:
                        expected = hashlib.sha256(file.read()).hexdigest()
                    answer = self.desktop.run_js(DIGEST_JS.format(path=json.dumps(path)), page,
                                                 timeout=120)
                    self.assertEqual(answer, {"isArray": True, "length": os.path.getsize(path),
                                              "plainNumbers": True, "sha256": expected})
        self.desktop.service.wait_for_blocked_ipc(self.desktop.service.url("/auth/login?csp=1"))

    def test_bytes_are_taken_only_with_their_token(self):
        page = self.desktop.open_page("/auth/login")["page"]
        taken = self.desktop.run_js("""
            const take = (token) => new Promise((done) => window.ipc.takeBytes(token, done));
            return [await take(""), await take("0123456789abcdefghij"), await take(42)];""",
                                     page, timeout=5)
        self.assertEqual(taken, [None, None, None])


# Names in a legacy encoding, handed over relative to the working directory. The first two
# differ only in a byte that is not UTF-8, so both are listed as "caf\ufffd.txt".
LEGACY_NAMES = [
    (b"caf\xe9.txt", b"e9"),
    (b"caf\xff.txt", b"ff"),
    (b"Rechnung M\xe4rz.txt", b"Summe 42\n"),
]


class ShareNamesThatAreNotUtf8(ShareTestCase):

    @classmethod
    def program_arguments(cls, desktop):
        for raw, content in LEGACY_NAMES:
            with open(os.path.join(os.fsencode(desktop.workdir), raw), "wb") as file:
                file.write(content)
        return ["--share", *(raw for raw, _ in LEGACY_NAMES)]

    def test_listing_shows_replacement_characters(self):
        listed = [raw.decode("utf-8", "replace") for raw, _ in LEGACY_NAMES]
        self.assertEqual(self.desktop.invoke("get_pending_files"),
                         [{"name": text, "path": text, "size": len(content)}
                          for text, (_, content) in zip(listed, LEGACY_NAMES)])

    def test_page_reads_a_file_by_its_listed_path(self):
        value = self.desktop.invoke("read_file_bytes", {"path": "Rechnung M\ufffdrz.txt"})
        self.assertEqual(bytes(value), b"Summe 42\n")

    def test_page_is_told_when_a_listed_path_names_two_files(self):
        failure = ("Failed to read file: caf\ufffd.txt is ambiguous: "
                   "2 shared files are listed with this path")
        # The new-share page reads the first listed file, which is one of the pair.
        self.assertEqual((self.outcome["kind"], self.outcome.get("error")), ("share-error", failure))
        with self.assertRaises(Rejected) as rejected:
            self.desktop.invoke("read_file_bytes", {"path": "caf\ufffd.txt"})
        self.assertEqual(rejected.exception.value, failure)


if __name__ == "__main__":
    unittest.main()
