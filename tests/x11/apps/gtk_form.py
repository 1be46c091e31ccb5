#!/usr/bin/python3
# A small GTK3 window for the X11 tests: a button, a labelled entry and a
# password entry. Prints one line per event it sees, so a test can read what
# reached it:
#   clicked            the button was pressed
#   text <json>        the entry's text changed (JSON string)
#   focus <name>       a widget took the focus
#   key <keyval name> <state>   a key press in the window
#   button <n> <x> <y> / release <n> / scroll <dir> / motion <x> <y>
#   geometry <widget> <x> <y> <w> <h>   where a widget is (root coordinates),
#                      then "ready" once the window is on screen
# Usage: gtk_form.py TITLE [WIDTH HEIGHT]
# With FORM_TEXT=idle in the environment the entry's text is told once the
# form has nothing else to do after changes, not on every change: for texts
# of thousands of characters. With FORM_BUSY=N:S the form works for S
# seconds without reading events once its entry first holds N characters.
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


title = sys.argv[1] if len(sys.argv) > 1 else "deskhand form"
width = int(sys.argv[2]) if len(sys.argv) > 2 else 400
height = int(sys.argv[3]) if len(sys.argv) > 3 else 300

window = Gtk.Window(title=title)
window.set_default_size(width, height)
window.connect("destroy", Gtk.main_quit)

box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
box.set_border_width(12)
window.add(box)

button = Gtk.Button(label="Press me")
button.connect("clicked", lambda *_: say("clicked"))
box.pack_start(button, False, False, 0)

label = Gtk.Label(label="Name")
box.pack_start(label, False, False, 0)
entry = Gtk.Entry()
entry.set_name("name-entry")
label.set_mnemonic_widget(entry)
entry.get_accessible().add_relationship(
    __import__("gi.repository.Atk", fromlist=["Atk"]).RelationType.LABELLED_BY, label.get_accessible())
told = [False]


def tell_text():
    told[0] = False
    say("text", json.dumps(entry.get_text()))
    return False


busy = [int(v) for v in os.environ.get("FORM_BUSY", "0:0").split(":")]


def on_changed(e):
    if busy[0] and len(e.get_text()) >= busy[0]:
        until = time.monotonic() + busy[1]
        busy[0] = 0
        while time.monotonic() < until:
            pass
    if os.environ.get("FORM_TEXT") != "idle":
        say("text", json.dumps(e.get_text()))
    elif not told[0]:
        told[0] = True
        GLib.idle_add(tell_text)


entry.connect("changed", on_changed)
box.pack_start(entry, False, False, 0)

password = Gtk.Entry()
password.set_visibility(False)
password.set_name("password-entry")
password.get_accessible().set_name("Password")
box.pack_start(password, False, False, 0)

area = Gtk.EventBox()
area.set_size_request(-1, 120)
box.pack_start(area, True, True, 0)

for widget, name in ((button, "button"), (entry, "entry"), (password, "password")):
    widget.connect("focus-in-event", lambda w, e, n=name: say("focus", n) or False)


def on_key(widget, event):
    say("key", Gdk.keyval_name(event.keyval), int(event.state))
    return False


def on_button(widget, event):
    if event.type == Gdk.EventType.BUTTON_PRESS:
        say("button", event.button, int(event.x_root), int(event.y_root))
    return False


def on_release(widget, event):
    say("release", event.button)
    return False


def on_scroll(widget, event):
    say("scroll", event.direction.value_nick)
    return False


window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
                  Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.SCROLL_MASK)
window.connect("key-press-event", on_key)
window.connect("button-press-event", on_button)
window.connect("button-release-event", on_release)
window.connect("scroll-event", on_scroll)

def geometry():
    # Where each widget is, in root coordinates, for tests that aim at it.
    for widget, name in ((button, "button"), (entry, "entry"), (password, "password"), (area, "area")):
        alloc = widget.get_allocation()
        _, ox, oy = widget.get_window().get_origin()
        if widget.get_has_window():
            ox, oy = ox - alloc.x, oy - alloc.y
        say("geometry", name, ox + alloc.x, oy + alloc.y, alloc.width, alloc.height)
    say("ready")
    return False


window.show_all()
window.connect("map-event", lambda *_: GLib.timeout_add(200, geometry) and False)
Gtk.main()
