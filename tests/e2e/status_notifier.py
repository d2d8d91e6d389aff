"""A StatusNotifier watcher for the tests: a real peer on the session bus.

Run as a script (Debian's /usr/bin/python3, which has PyGObject), it owns
org.kde.StatusNotifierWatcher on the bus at --address, keeps the list of registered items and
whether a host is registered, with the watcher's properties and signals. With --host it starts
with a host registered. It reads commands on standard input, one a line: "register-host" and
"unregister-host" play a status-area host coming and going. It prints one JSON line per event:
{"ready": true} once it owns the name, {"item": service, "sender": unique name} for each item
registration, {"host": true|false} after each host change. StatusNotifierWatcher starts it and
collects those lines; TrayItems looks at the registered items and clicks their menus as a
host would.
"""

import argparse
import json
import subprocess
import sys

from gi.repository import Gio, GLib

from event_log import EventLog
import processes

BUS_NAME = "org.kde.StatusNotifierWatcher"
OBJECT_PATH = "/StatusNotifierWatcher"
INTERFACE_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg direction="in" type="s" name="service"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg direction="in" type="s" name="service"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


class StatusNotifierWatcher:
    """Starts the watcher process and records its events in self.events (an EventLog)."""

    def __init__(self, bus_address, log_path):
        self.bus_address = bus_address
        self.log_path = log_path
        self.events = EventLog()
        self.process = None

    def start(self, host=False, timeout=30):
        self.process = processes.start_peer(
            __file__, ["--address", self.bus_address] + (["--host"] if host else []),
            self.log_path, self.events, "the StatusNotifier watcher", stdin=subprocess.PIPE,
            timeout=timeout)

    def set_host(self, registered, timeout=30):
        self.events.clear()
        self.process.stdin.write(b"register-host\n" if registered else b"unregister-host\n")
        self.process.stdin.flush()
        self.events.wait_for(lambda event: event.get("host") is registered, timeout,
                             f"the watcher to report host={registered}")

    def items(self):
        return [event for event in self.events.items() if "item" in event]

    def stop(self):
        if self.process and self.process.stdin:
            self.process.stdin.close()
        processes.stop(self.process)
        self.process = None


class TrayItems:
    """The program's tray items, seen from the host's side of the session bus."""

    def __init__(self, bus_address):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def close(self):
        self.connection.close_sync(None)

    def call(self, name, path, interface, method, args, reply_type):
        reply = self.connection.call_sync(name, path, interface, method, args,
                                          GLib.VariantType(reply_type) if reply_type else None,
                                          Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply else None

    def item_property(self, item, name):
        bus_name, path = item
        return self.call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]

    def layout(self, item):
        bus_name = item[0]
        menu = self.item_property(item, "Menu")
        _, (_, _, children) = self.call(bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label")) for child in children]

    def click(self, item, label):
        bus_name = item[0]
        menu = self.item_property(item, "Menu")
        ids = {text: item_id for item_id, text in self.layout(item)}
        self.call(bus_name, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[label], "clicked", GLib.Variant("s", ""), 0)), None)


def item_address(event):
    service = event["item"]
    return (event["sender"], service) if service.startswith("/") else (service,
                                                                     "/StatusNotifierItem")


def start_tray_host(test_class, desktop, host=True):
    """A watcher (with a host registered, or not) and a TrayItems view on the desktop's bus,
    both cleaned up with the test class; sets test_class.watcher and test_class.tray."""
    test_class.watcher = StatusNotifierWatcher(desktop.bus.address, desktop._log("status-notifier"))
    test_class.addClassCleanup(test_class.watcher.stop)
    test_class.watcher.start(host=host)
    test_class.tray = TrayItems(desktop.bus.address)
    test_class.addClassCleanup(test_class.tray.close)


def registered_item(watcher, tray, id_suffix):
    """The address of a registered item whose Id ends with id_suffix, or None."""
    for event in watcher.items():
        address = item_address(event)
        try:
            if tray.item_property(address, "Id").endswith(id_suffix):
                return address
        except GLib.Error:
            continue  # an item of an earlier run that has gone
    return None


def serve(address, host):

    loop = GLib.MainLoop()
    state = {"items": [], "host": host}

    def emit(record):
        print(json.dumps(record), flush=True)

    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    connection.connect("closed", lambda *_: loop.quit())  # the bus went away: so do we

    def signal(name, args=None):
        connection.emit_signal(None, OBJECT_PATH, BUS_NAME, name, args)

    def set_host(registered):
        changed = state["host"] != registered
        state["host"] = registered
        if changed:
            signal("StatusNotifierHostRegistered" if registered
                   else "StatusNotifierHostUnregistered")
        emit({"host": registered})

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        (service,) = parameters.unpack()
        if method == "RegisterStatusNotifierItem":
            # An item names its object path or its bus name; the path is on the sender.
            full = sender + service if service.startswith("/") else service
            state["items"].append(full)
            invocation.return_value(None)
            signal("StatusNotifierItemRegistered", GLib.Variant("(s)", (full,)))
            emit({"item": service, "sender": sender})
        else:
            invocation.return_value(None)
            set_host(True)

    def get_property(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": lambda: GLib.Variant("as", state["items"]),
            "IsStatusNotifierHostRegistered": lambda: GLib.Variant("b", state["host"]),
            "ProtocolVersion": lambda: GLib.Variant("i", 0),
        }[name]()

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return GLib.SOURCE_REMOVE
        command = line.strip()
        if command in ("register-host", "unregister-host"):
            set_host(command == "register-host")
        return GLib.SOURCE_CONTINUE

    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    connection.register_object(OBJECT_PATH, interface, on_call, get_property, None)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
    Gio.bus_own_name_on_connection(
        connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
        lambda *_: emit({"ready": True}),
        lambda *_: (emit({"ready": False, "error": "name lost"}), loop.quit()))
    loop.run()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="test StatusNotifier watcher")
    parser.add_argument("--address", required=True, help="D-Bus address of the bus to serve on")
    parser.add_argument("--host", action="store_true", help="start with a host registered")
    arguments = parser.parse_args()
    serve(arguments.address, arguments.host)
    sys.exit(1)
