"""Tells the end-to-end tests what a program's GTK windows show to a screen reader, read over the
accessibility bus named by AT_SPI_BUS_ADDRESS: the window that has the keyboard focus and the
widget in it that takes the keys, with its text. For every process id read from stdin it prints one
line of JSON, {"window": name, "window_role": role, "focus": role, "text": text, "selected":
[start, end] of the selected text or null}, or null while no window of that process has the
focus. Needs python3-gi and gir1.2-atspi-2.0; run it with the
system's python3.

It asks with plain D-Bus calls: libatspi's own client handles the bus's signals inside its calls
and can deadlock on them in a long-lived reader."""
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"
TEXT = "org.a11y.atspi.Text"
# The file lists of the dialogs hold a child for every cell; the keys go to the list itself, never
# to one of those, so their cells are not looked through.
LISTS = {"table", "tree table", "tree", "list"}
CALL_TIMEOUT_MS = 30000


class Reader:
    def __init__(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                 Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(self, name, path, interface, method, args=None, reply="()"):
        return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()

    def children(self, ref):
        return self.call(*ref, ACCESSIBLE, "GetChildren", reply="(a(so))")[0]

    def role(self, ref):
        return self.call(*ref, ACCESSIBLE, "GetRoleName", reply="(s)")[0]

    def has(self, ref, state):
        words = self.call(*ref, ACCESSIBLE, "GetState", reply="(au)")[0]
        return bool(words[state // 32] & (1 << (state % 32)))

    def name(self, ref):
        return self.call(ref[0], ref[1], "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ACCESSIBLE, "Name")), reply="(v)")[0]

    def text(self, ref):
        """(the text of ref, [start, end] of its selection or None), or (None, None) for a widget
        without text."""
        if TEXT not in self.call(*ref, ACCESSIBLE, "GetInterfaces", reply="(as)")[0]:
            return None, None
        text = self.call(*ref, TEXT, "GetText", GLib.Variant("(ii)", (0, -1)), reply="(s)")[0]
        selected = None
        if self.call(*ref, TEXT, "GetNSelections", reply="(i)")[0] > 0:
            selected = list(self.call(*ref, TEXT, "GetSelection", GLib.Variant("(i)", (0,)),
                                      reply="(ii)"))
        return text, selected

    def pid(self, bus_name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (bus_name,)),
                         reply="(u)")[0]

    def focused(self, ref):
        """The descendant of ref that has the keyboard focus, among those shown, or None."""
        if self.has(ref, Atspi.StateType.FOCUSED):
            return ref
        if self.role(ref) in LISTS:
            return None
        for child in self.children(ref):
            if self.has(child, Atspi.StateType.SHOWING):
                found = self.focused(child)
                if found is not None:
                    return found
        return None

    def describe(self, pid):
        for app in self.children((REGISTRY, ROOT)):
            if self.pid(app[0]) != pid:
                continue
            for window in self.children(app):
                if not self.has(window, Atspi.StateType.ACTIVE):
                    continue
                widget = self.focused(window)
                text, selected = self.text(widget) if widget is not None else (None, None)
                return {"window": self.name(window), "window_role": self.role(window),
                        "focus": self.role(widget) if widget is not None else None,
                        "text": text, "selected": selected}
        return None


def main():
    reader = Reader(os.environ["AT_SPI_BUS_ADDRESS"])
    for line in sys.stdin:
        try:
            answer = reader.describe(int(line))
        except GLib.Error:
            # A window or widget that went while it was looked at, or a program that has not
            # joined the bus yet.
            answer = None
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
