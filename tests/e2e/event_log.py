"""A thread-safe, append-only list that test code can wait on."""

import threading
import time


class WaitTimeout(AssertionError):
    """A bounded wait ran out; an AssertionError so unittest reports it as a failure."""


class EventLog:
    def __init__(self):
        self._items = []
        self._changed = threading.Condition()

    def append(self, item):
        with self._changed:
            self._items.append(item)
            self._changed.notify_all()

    def items(self):
        with self._changed:
            return list(self._items)

    def clear(self):
        with self._changed:
            self._items.clear()

    def wait_for(self, predicate, timeout, what="a matching entry"):
        """Returns the first entry that satisfies predicate, waiting up to timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for item in self._items:
                    if predicate(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout(f"timed out after {timeout} s waiting for {what}")
                self._changed.wait(left)

    def wait_for_count(self, predicate, count, timeout, what="matching entries"):
        """Returns the first count entries that satisfy predicate, waiting up to timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [item for item in self._items if predicate(item)]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout(
                        f"timed out after {timeout} s waiting for {count} {what}, saw {len(found)}")
                self._changed.wait(left)
