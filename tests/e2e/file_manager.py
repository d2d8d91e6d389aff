"""A file manager for the tests: a real peer on the session bus.

Run as a script (Debian's /usr/bin/python3, which has PyGObject), it owns
org.freedesktop.FileManager1 on the bus at --address and prints {"ready": true}, then one JSON
line per ShowItems, ShowFolders or ShowItemProperties call: {"method": ..., "uris": [...]}.
FileManager starts it and collects those lines.
"""

import argparse
import json
import sys

from event_log import EventLog
import processes

BUS_NAME = "org.freedesktop.FileManager1"
OBJECT_PATH = "/org/freedesktop/FileManager1"
INTERFACE_XML = """<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg direction="in" type="as" name="uris"/>
      <arg direction="in" type="s" name="startup_id"/>
    </method>
    <method name="ShowItems">
      <arg direction="in" type="as" name="uris"/>
      <arg direction="in" type="s" name="startup_id"/>
    </method>
    <method name="ShowItemProperties">
      <arg direction="in" type="as" name="uris"/>
      <arg direction="in" type="s" name="startup_id"/>
    </method>
  </interface>
</node>"""


class FileManager:
    def __init__(self, bus_address, log_path):
        self.bus_address = bus_address
        self.log_path = log_path
        self.calls = EventLog()
        self.process = None

    def start(self, timeout=30):
        self.process = processes.start_peer(__file__, ["--address", self.bus_address],
                                            self.log_path, self.calls, "the file manager",
                                            timeout=timeout)

    def stop(self):
        processes.stop(self.process)
        self.process = None


def serve(address):
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        uris, _startup_id = parameters.unpack()
        print(json.dumps({"method": method, "uris": list(uris)}), flush=True)
        invocation.return_value(None)

    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    connection.connect("closed", lambda *_: loop.quit())
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    connection.register_object(OBJECT_PATH, interface, on_call, None, None)
    Gio.bus_own_name_on_connection(
        connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
        lambda *_: print(json.dumps({"ready": True}), flush=True),
        lambda *_: (print(json.dumps({"ready": False}), flush=True), loop.quit()))
    loop.run()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="test file manager")
    parser.add_argument("--address", required=True, help="D-Bus address of the bus to serve on")
    serve(parser.parse_args().address)
    sys.exit(1)
