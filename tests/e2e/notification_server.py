"""A desktop notification server for the tests: a real peer on the session bus.

Run as a script (Debian's /usr/bin/python3, which has PyGObject), it owns
org.freedesktop.Notifications on the bus at --address and prints one JSON line per call:
{"ready": true} once it owns the name, then {"method": ..., "signature": ..., "args": [...]}.
With --stall SECONDS it answers each Notify only that long after receiving it, and prints
{"answered": "Notify", "id": ...} when it does. NotificationServer starts it and collects
those lines.

As a user clicking a button would, a test makes the server emit ActionInvoked (then
NotificationClosed) for a notification through NotificationServer.invoke_action. Like a dock,
the server also records each com.canonical.Unity.LauncherEntry.Update signal on the bus as
{"signal": "LauncherEntry.Update", "sender": ..., "args": [...]}.
"""

import argparse
import json
import sys

from event_log import EventLog
import processes

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
CONTROL_INTERFACE = "com.kestrelbox.test.NotificationControl"
INTERFACE_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
  </interface>
  <interface name="com.kestrelbox.test.NotificationControl">
    <method name="InvokeAction">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action_key"/>
    </method>
  </interface>
</node>"""


class NotificationServer:
    """Starts the server process and records its calls in self.calls (an EventLog)."""

    def __init__(self, bus_address, log_path):
        self.bus_address = bus_address
        self.log_path = log_path
        self.calls = EventLog()
        self.process = None

    def start(self, timeout=30, stall_seconds=0):
        self.process = processes.start_peer(
            __file__, ["--address", self.bus_address, "--stall", str(stall_seconds)],
            self.log_path, self.calls, "the notification server", timeout=timeout)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        processes.stop(self.process)
        self.process = None

    def notify_calls(self):
        return [call for call in self.calls.items() if call.get("method") == "Notify"]

    def invoke_action(self, notification_id, key):
        """The server emits ActionInvoked for the notification, then NotificationClosed."""
        from gi.repository import Gio, GLib

        connection = Gio.DBusConnection.new_for_address_sync(
            self.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            connection.call_sync(BUS_NAME, OBJECT_PATH, CONTROL_INTERFACE, "InvokeAction",
                                 GLib.Variant("(us)", (notification_id, key)), None,
                                 Gio.DBusCallFlags.NONE, 10000, None)
        finally:
            connection.close_sync(None)

    def launcher_updates(self):
        return [entry for entry in self.calls.items()
                if entry.get("signal") == "LauncherEntry.Update"]


def serve(address, stall_seconds):
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()
    next_id = iter(range(1, 2**32))

    def emit(record):
        print(json.dumps(record, default=repr), flush=True)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if interface == CONTROL_INTERFACE:
            notification_id, key = parameters.unpack()
            connection.emit_signal(None, OBJECT_PATH, BUS_NAME, "ActionInvoked",
                                   GLib.Variant("(us)", (notification_id, key)))
            connection.emit_signal(None, OBJECT_PATH, BUS_NAME, "NotificationClosed",
                                   GLib.Variant("(uu)", (notification_id, 2)))
            emit({"invoked": key, "id": notification_id})
            invocation.return_value(None)
            return
        record = {"method": method, "signature": parameters.get_type_string(),
                  "args": list(parameters.unpack())}
        notification_id = next(next_id) if method == "Notify" else None
        if notification_id is not None:
            record["id"] = notification_id
        emit(record)
        replies = {
            "Notify": lambda: GLib.Variant("(u)", (notification_id,)),
            "GetCapabilities": lambda: GLib.Variant("(as)", (["body", "body-markup"],)),
            "GetServerInformation": lambda: GLib.Variant(
                "(ssss)", ("kestrelbox-test-notifications", "Kestrelbox", "1.0", "1.2")),
            "CloseNotification": lambda: None,
        }
        if method != "Notify" or stall_seconds <= 0:
            invocation.return_value(replies[method]())
            return

        reply = replies[method]()

        def answer_late():
            invocation.return_value(reply)
            emit({"answered": method, "id": reply.unpack()[0]})
            return GLib.SOURCE_REMOVE
        GLib.timeout_add_seconds(stall_seconds, answer_late)

    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    connection.connect("closed", lambda *_: loop.quit())  # the bus went away: so do we
    for interface in Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces:
        connection.register_object(OBJECT_PATH, interface, on_call, None, None)

    def on_launcher_update(connection, sender, path, interface, signal, parameters):
        emit({"signal": "LauncherEntry.Update", "sender": sender, "args": list(parameters.unpack())})
    connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                Gio.DBusSignalFlags.NONE, on_launcher_update)
    Gio.bus_own_name_on_connection(
        connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
        lambda *_: emit({"ready": True}),
        lambda *_: (emit({"ready": False, "error": "name lost"}), loop.quit()))
    loop.run()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="test notification server")
    parser.add_argument("--address", required=True, help="D-Bus address of the bus to serve on")
    parser.add_argument("--stall", type=int, default=0, metavar="SECONDS",
                        help="answer each Notify only this long after it arrives")
    arguments = parser.parse_args()
    serve(arguments.address, arguments.stall)
    sys.exit(1)
