#!/usr/bin/python3
# A GTK 3 form for the GNOME window and element tests: a button, a labelled
# entry and a password field. Prints "ready" once shown, then where each
# widget lies in its window ("geometry NAME X Y W H", counted from the
# window's own origin: the surface on Wayland, the X window under Xwayland),
# then "focus NAME" as the focus moves and "press X Y" for each press of the
# first button anywhere in it (in the same coordinates, as GTK has them:
# surface units on Wayland). "size W H" before "ready": the window's own
# size in those units (its surface with the shadow on Wayland).
#   shell_form.py TITLE WIDTH HEIGHT [X Y]   (X Y: where an X11 client asks
#   to be placed, in root coordinates)
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

window = Gtk.Window(title=title)
window.set_default_size(width, height)
if len(sys.argv) > 5:
    window.move(int(sys.argv[4]), int(sys.argv[5]))
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
box.set_border_width(12)
button = Gtk.Button(label="Press " + title)
label = Gtk.Label(label="Name")
entry = Gtk.Entry()
label.set_mnemonic_widget(entry)
password = Gtk.Entry(visibility=False)
for w in (button, label, entry, password):
    box.pack_start(w, False, False, 0)
window.add(box)
widgets = {"button": button, "entry": entry, "password": password}


def say(line):
    print(line, flush=True)


def report():
    for name, w in widgets.items():
        x, y = w.translate_coordinates(window, 0, 0)
        a = w.get_allocation()
        say(f"geometry {name} {x} {y} {a.width} {a.height}")
    gdk_window = window.get_window()
    say(f"size {gdk_window.get_width()} {gdk_window.get_height()}")
    say("ready")
    return False


def mapped(*_):
    # Laid out by the time the first frame is drawn.
    GLib.timeout_add(200, report)


for name, w in widgets.items():
    w.connect("focus-in-event", lambda _w, _e, n=name: say("focus " + n) or False)
window.connect("map-event", mapped)
# Seen before any widget takes the press.
presses = Gtk.GestureMultiPress.new(window)
presses.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
presses.connect("pressed", lambda _g, _n, x, y: say(f"press {x:g} {y:g}"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
