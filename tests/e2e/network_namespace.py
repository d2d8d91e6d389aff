"""A network of the test's own: a network namespace with its loopback, an uplink with the
default route (so that the network counts as available), and routes the test adds and removes
as a flapping link does. The program runs inside it through nsenter; listeners are opened inside
it from a thread that joined it. Needs root, as CI has."""

import ctypes
import os
import pathlib
import shutil
import subprocess
import threading
import uuid

CLONE_NEWNET = 0x40000000


def available():
    return os.geteuid() == 0 and bool(shutil.which("ip")) and bool(shutil.which("nsenter"))


class NetworkNamespace:
    def __init__(self):
        self.name = f"kestrelbox-{uuid.uuid4().hex[:8]}"
        self.path = f"/run/netns/{self.name}"
        self._routes = 0

    def _ip(self, *args):
        subprocess.run(["ip", "-n", self.name, *args], check=True, capture_output=True)

    def start(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        self._ip("link", "set", "lo", "up")
        # A pair of virtual links, both ends inside: a link with carrier, going nowhere.
        self._ip("link", "add", "uplink", "type", "veth", "peer", "name", "far-end")
        self._ip("link", "set", "far-end", "up")
        self._ip("link", "set", "uplink", "up")
        self._ip("route", "add", "default", "dev", "uplink")

    def stop(self):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)

    def change(self):
        """One change of the network: a route appears, or the last one goes."""
        if self._routes % 2 == 0:
            self._ip("route", "add", "10.77.0.0/24", "dev", "uplink")
        else:
            self._ip("route", "delete", "10.77.0.0/24", "dev", "uplink")
        self._routes += 1

    def start_script(self, folder, binary):
        """A script that runs binary inside the namespace, keeping its process id."""
        script = pathlib.Path(folder) / f"in-{self.name}"
        script.write_text(f'#!/bin/sh\nexec nsenter --net={self.path} "{binary}" "$@"\n')
        script.chmod(0o755)
        return str(script)

    def inside(self, function):
        """Runs function on a thread that joined the namespace; sockets it opens stay there."""
        outcome = {}

        def run():
            try:
                libc = ctypes.CDLL(None, use_errno=True)
                with open(self.path) as namespace:
                    if libc.setns(namespace.fileno(), CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                outcome["value"] = function()
            except BaseException as error:  # handed to the caller
                outcome["error"] = error

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]
