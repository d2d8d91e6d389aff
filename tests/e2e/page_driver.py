"""Server side of the page driver: scripts queued for pages and the outcomes they post back.

Every service page long-polls for scripts (GET /dev/next, naming the last job it got), runs each one as the body of an
async function and posts {ok, value} or {ok: false, error} back (POST /dev/result). Pages are
named by the id their driver script made up at load.
"""

import collections
import itertools
import threading
import time

from event_log import WaitTimeout


class PageError(AssertionError):
    """The script threw or its promise rejected; error is String() of what was thrown."""

    def __init__(self, error):
        super().__init__(f"page script failed: {error}")
        self.error = error


class PageDriver:
    def __init__(self):
        self._changed = threading.Condition()
        self._queues = collections.defaultdict(collections.deque)
        self._job_pages = {}
        self._outcomes = {}
        self._gone = set()
        self._ids = itertools.count(1)
        self._stopping = False

    # --- the pages' side ---

    def next_job(self, page, seen, timeout):
        """The first script queued for page after the job id seen; None after timeout or at stop.

        A job stays queued until the page asks past it: a navigation that the page starts
        stops its loads, and a job in a stopped answer is sent again on the next poll."""
        deadline = time.monotonic() + timeout
        with self._changed:
            queue = self._queues[page]
            while True:
                while queue and queue[0]["id"] <= seen:
                    queue.popleft()
                if queue or self._stopping:
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)
            return queue[0] if queue else None

    def post_outcome(self, job_id, outcome):
        with self._changed:
            if job_id in self._job_pages:
                self._outcomes[job_id] = outcome
                self._changed.notify_all()

    def page_gone(self, page):
        with self._changed:
            self._gone.add(page)
            self._changed.notify_all()

    # --- the tests' side ---

    def submit(self, page, js):
        with self._changed:
            job_id = next(self._ids)
            self._job_pages[job_id] = page
            self._queues[page].append({"id": job_id, "js": js})
            self._changed.notify_all()
            return job_id

    def outcome(self, job_id, timeout):
        """The posted outcome of a job; raises WaitTimeout when none comes in time."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while job_id not in self._outcomes:
                page = self._job_pages[job_id]
                if page in self._gone:
                    raise WaitTimeout(f"page {page} went away before answering script {job_id}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout(
                        f"page {page} did not answer script {job_id} within {timeout} s")
                self._changed.wait(left)
            return self._outcomes[job_id]

    def run(self, page, js, timeout):
        """Runs js in page and returns its value, or raises PageError with what it threw."""
        outcome = self.outcome(self.submit(page, js), timeout)
        if not outcome.get("ok"):
            raise PageError(outcome.get("error"))
        return outcome.get("value")

    def stop(self):
        with self._changed:
            self._stopping = True
            self._changed.notify_all()
