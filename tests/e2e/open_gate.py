"""Holds a program at the moment it opens a chosen file: the kernel's fanotify permission events
on one folder. Every open in the folder waits for an answer; the gate lets all through except the
first file whose name starts with the prefix, which it holds until closed. A process held there
can be killed with the file already created, as a crash at that point leaves it. Needs root."""

import ctypes
import os
import select
import struct
import threading

FAN_CLOEXEC = 0x1
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_EVENT_ON_CHILD = 0x08000000
FAN_ALLOW = 0x1
EVENT = struct.Struct("<IBBHQii")  # struct fanotify_event_metadata
RESPONSE = struct.Struct("<iI")  # struct fanotify_response

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                ctypes.c_char_p]


def available():
    return os.geteuid() == 0 and hasattr(_libc, "fanotify_init")


class OpenGate:
    def __init__(self, folder, prefix):
        self.prefix = prefix
        self.held_path = None
        self.held = threading.Event()
        self._held_fd = None
        self._stop = threading.Event()
        self._fd = _libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        if _libc.fanotify_mark(self._fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, -100,
                               os.fsencode(folder)) != 0:
            errno = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(errno, "fanotify_mark")
        self._thread = threading.Thread(target=self._answer, daemon=True)
        self._thread.start()

    def close(self):
        """Lets the held open through (a process killed meanwhile no longer waits) and stops."""
        self._stop.set()
        self._thread.join()
        if self._held_fd is not None:
            self._allow(self._held_fd)
        os.close(self._fd)

    def _allow(self, fd):
        os.write(self._fd, RESPONSE.pack(fd, FAN_ALLOW))
        os.close(fd)

    def _answer(self):
        while not self._stop.is_set():
            if not select.select([self._fd], [], [], 0.1)[0]:
                continue
            data = os.read(self._fd, 4096)
            for offset in range(0, len(data), EVENT.size):
                _, _, _, _, _, fd, _ = EVENT.unpack_from(data, offset)
                if fd < 0:
                    continue
                path = os.readlink(f"/proc/self/fd/{fd}")
                if self._held_fd is None and os.path.basename(path).startswith(self.prefix):
                    self._held_fd, self.held_path = fd, path
                    self.held.set()
                else:
                    self._allow(fd)
