#!/usr/bin/python3
# A GTK3 window whose widgets change under a fixed point, for the X11 tests:
# a button over an entry, both the same height. Each SIGUSR1 makes the next
# change and, once it is laid out, prints "changed N":
#   1  the button is destroyed and a new one, "Second", takes its place
#   2  the entry moves above the button, where the button was
# At start it prints "geometry button X Y W H" (root coordinates), then "ready".
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "changing form")
window.set_default_size(300, 200)
window.connect("destroy", Gtk.main_quit)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
box.set_border_width(12)
window.add(box)

button = Gtk.Button(label="First")
button.set_size_request(-1, 60)
box.pack_start(button, False, False, 0)
entry = Gtk.Entry()
entry.set_size_request(-1, 60)
box.pack_start(entry, False, False, 0)
changes = [0]


def told():
    say("changed", changes[0])
    return False


def change():
    global button
    changes[0] += 1
    if changes[0] == 1:
        button.destroy()
        button = Gtk.Button(label="Second")
        button.set_size_request(-1, 60)
        box.pack_start(button, False, False, 0)
        box.reorder_child(button, 0)
        button.show()
    elif changes[0] == 2:
        box.reorder_child(entry, 0)
    # Told once the new layout is in place.
    GLib.timeout_add(300, told)
    return True


def geometry():
    alloc = button.get_allocation()
    _, ox, oy = button.get_window().get_origin()
    say("geometry", "button", ox + alloc.x, oy + alloc.y, alloc.width, alloc.height)
    say("ready")
    return False


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, change)
window.show_all()
window.connect("map-event", lambda *_: GLib.timeout_add(200, geometry) and False)
Gtk.main()
