#!/usr/bin/python3
# Input from outside the agent: a RemoteDesktop session of its own that moves
# the pointer by "move DX DY" lines on stdin, answering each with "moved"
# once mutter has taken it. Prints "ready" once the session runs.
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)


(path,) = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
               None, "(o)").unpack()
session = "org.gnome.Mutter.RemoteDesktop.Session"
call(path, session, "Start")
# mutter drops the first event after Start: a harmless Shift first.
for down in (True, False):
    call(path, session, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, down)))
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if len(words) == 3 and words[0] == "move":
        call(path, session, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
        print("moved", flush=True)
call(path, session, "Stop")
