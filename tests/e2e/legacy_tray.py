"""A legacy system tray for the tests: a real peer on the X display.

It owns the screen's _NET_SYSTEM_TRAY_S0 selection and announces itself as desktop panels do,
so that status icons dock with it, and records every dock request. Which of the docked icons it
would show follows the XEmbed rule: the icon's window still exists and its _XEMBED_INFO asks to
be mapped.
"""

from Xlib import X
from Xlib import display as xlib_display
from Xlib import error, protocol

REQUEST_DOCK = 0
XEMBED_MAPPED = 1


class LegacyTray:
    def __init__(self, display_name):
        self.display = xlib_display.Display(display_name)
        screen = self.display.screen()
        self.root = screen.root
        atom = self.display.intern_atom
        self.selection = atom(f"_NET_SYSTEM_TRAY_S{self.display.get_default_screen()}")
        self.opcode = atom("_NET_SYSTEM_TRAY_OPCODE")
        self.xembed_info = atom("_XEMBED_INFO")
        self.window = self.root.create_window(-1, -1, 1, 1, 0, screen.root_depth)
        self.docked = []  # window ids in the order they asked to dock

    def start(self):
        self.window.set_selection_owner(self.selection, X.CurrentTime)
        self.display.sync()
        if self.display.get_selection_owner(self.selection).id != self.window.id:
            raise AssertionError("another legacy tray owns the selection")
        announce = protocol.event.ClientMessage(
            window=self.root, client_type=self.display.intern_atom("MANAGER"),
            data=(32, [X.CurrentTime, self.selection, self.window.id, 0, 0]))
        self.root.send_event(announce, event_mask=X.StructureNotifyMask)
        self.display.sync()

    def stop(self):
        self.display.close()

    def _read_requests(self):
        while self.display.pending_events():
            event = self.display.next_event()
            if (event.type == X.ClientMessage and event.client_type == self.opcode
                    and event.data[1][1] == REQUEST_DOCK):
                self.docked.append(event.data[1][2])

    def shown_icons(self):
        """The WM_CLASS instance names of the docked icons the tray would show."""
        self._read_requests()
        shown = []
        for window_id in self.docked:
            window = self.display.create_resource_object("window", window_id)
            try:
                info = window.get_full_property(self.xembed_info, X.AnyPropertyType)
                if info is None or len(info.value) < 2 or not info.value[1] & XEMBED_MAPPED:
                    continue
                wm_class = window.get_wm_class()
            except error.XError:
                continue  # the icon has gone
            shown.append(wm_class[0] if wm_class else "")
        return shown

    def ever_docked(self):
        """The WM_CLASS instance names of every icon that asked to dock and still exists."""
        self._read_requests()
        names = []
        for window_id in self.docked:
            try:
                wm_class = self.display.create_resource_object("window", window_id).get_wm_class()
            except error.XError:
                continue
            names.append(wm_class[0] if wm_class else "")
        return names
