"""Checks a file that the new-share page uploaded against what the page claimed and the disk."""

import dataclasses
import hashlib
import os


@dataclasses.dataclass(frozen=True)
class SharedFile:
    name: str
    path: str
    size: int  # as listed by the shell
    length: int  # as counted by the page
    sha256: str  # as computed by the page
    data: bytes  # as received
    problems: tuple  # empty when everything agrees

    def summary(self):
        verdict = "bytes match" if not self.problems else "MISMATCH: " + "; ".join(self.problems)
        return (f"received share: {self.name}, {len(self.data)} bytes, "
                f"sha256 {hashlib.sha256(self.data).hexdigest()}, {verdict}")


def _number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return -1


def check_upload(query, data, root):
    """Builds the record of one upload; query holds the page's claims, root resolves relative paths."""
    shared = SharedFile(
        name=query.get("name", ""), path=query.get("path", ""), size=_number(query.get("size")),
        length=_number(query.get("length")), sha256=query.get("sha256", ""), data=data, problems=())
    problems = []
    if shared.length != len(data):
        problems.append(f"page counted {shared.length} bytes, {len(data)} arrived")
    if shared.sha256 != hashlib.sha256(data).hexdigest():
        problems.append("page's sha256 differs from the bytes that arrived")
    if shared.size != len(data):
        problems.append(f"shell listed size {shared.size}")
    try:
        with open(os.path.join(root, shared.path), "rb") as original:
            if original.read() != data:
                problems.append("bytes differ from the file on disk")
    except OSError as error:
        problems.append(f"file on disk unreadable: {error}")
    return dataclasses.replace(shared, problems=tuple(problems))
