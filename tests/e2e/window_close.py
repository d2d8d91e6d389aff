"""Closing the program's window as a window manager would, once a status-area host is there."""

from event_log import WaitTimeout
from harness import poll_until


def close_until_hidden(x, window, timeout):
    """Sends close requests until the window is hidden.

    The program may still be learning of a host that has just registered; a close meanwhile only
    minimizes, which changes nothing on a bare X server, so the next request is the one that
    counts.
    """
    def hidden():
        x.request_close(window)
        try:
            poll_until(lambda: x.facts(window).mapped, lambda mapped: not mapped, 1,
                       "the window to hide")
            return True
        except WaitTimeout:
            return False
    poll_until(hidden, bool, timeout, "a close request to hide the window", interval=0)
