#!/usr/bin/python3
# A GTK3 window under Wayland for the Wayland tests, undecorated so its
# surface starts at the window's place. Prints one line per event it sees:
#   ready                       the window is mapped
#   motion <x> <y>              the pointer entered or moved, surface coordinates
#   button <n> <x> <y> <count>  a press: 1 single, 2 double, 3 triple
#   release <n> <x> <y>
#   scroll <direction>          up, down, left, right (discrete steps)
#   smooth <dx> <dy>            a smooth scroll's deltas
#   key <keyval name> <state>   a key press
#   keyup <keyval name>
#   text <json>                 the text view's contents, 300 ms after the last change
#   geometry <widget> <x> <y> <w> <h>   form: where a widget is in the window,
#                               told before "ready"
#   focus <widget>              form: a widget took the focus
#   at <x> <y>                  form: the pointer moved over the window
#                               outside the widgets, surface coordinates
# Usage: gtk_witness.py TITLE pointer|text|form|form-csd|pair [WIDTH HEIGHT]
# form: a button, a labelled entry, a password entry and a multi-line text
# view, for the accessibility tests (run with the accessibility bridge on).
# form-csd: the same with a header bar, decorated by GTK itself with a
# shadow around it (on Wayland its surface is larger than its frame).
# pair: two windows of one size in one process, TITLE and "TITLE second",
# each holding one button named by its window's title; "ready" once both
# are mapped.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gdk, GLib, Gtk  # noqa: E402


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


title = sys.argv[1]
mode = sys.argv[2]
width = int(sys.argv[3]) if len(sys.argv) > 3 else 400
height = int(sys.argv[4]) if len(sys.argv) > 4 else 300

window = Gtk.Window(title=title)
if mode == "form-csd":
    header = Gtk.HeaderBar(title=title)
    window.set_titlebar(header)
else:
    window.set_decorated(False)
window.set_default_size(width, height)
window.connect("destroy", Gtk.main_quit)

clicks = {Gdk.EventType.BUTTON_PRESS: 1, Gdk.EventType._2BUTTON_PRESS: 2, Gdk.EventType._3BUTTON_PRESS: 3}


def on_button(widget, event):
    say("button", event.button, int(event.x), int(event.y), clicks.get(event.type, 0))
    return True


def on_release(widget, event):
    say("release", event.button, int(event.x), int(event.y))
    return True


def on_motion(widget, event):
    say("motion", int(event.x), int(event.y))
    return True


def on_scroll(widget, event):
    if event.direction != Gdk.ScrollDirection.SMOOTH:
        say("scroll", event.direction.value_nick)
    else:
        _, dx, dy = event.get_scroll_deltas()
        say("smooth", dx, dy)
    return True


def on_key(widget, event):
    say("key", Gdk.keyval_name(event.keyval), int(event.state))
    return False


def on_keyup(widget, event):
    say("keyup", Gdk.keyval_name(event.keyval))
    return False


if mode == "pointer":
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                      Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.SCROLL_MASK |
                      Gdk.EventMask.ENTER_NOTIFY_MASK |
                      Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK)
    window.connect("button-press-event", on_button)
    window.connect("button-release-event", on_release)
    window.connect("motion-notify-event", on_motion)
    window.connect("enter-notify-event", on_motion)
    window.connect("scroll-event", on_scroll)
    window.connect("key-press-event", on_key)
    window.connect("key-release-event", on_keyup)
elif mode.startswith("form"):
    window.add_events(Gdk.EventMask.POINTER_MOTION_MASK)
    window.connect("motion-notify-event",
                   lambda w, e: (e.window == w.get_window() and say("at", int(e.x), int(e.y))) or False)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
    box.set_border_width(12)
    window.add(box)
    button = Gtk.Button(label="Press me")
    box.pack_start(button, False, False, 0)
    label = Gtk.Label(label="Name")
    box.pack_start(label, False, False, 0)
    entry = Gtk.Entry()
    label.set_mnemonic_widget(entry)
    entry.get_accessible().add_relationship(Atk.RelationType.LABELLED_BY, label.get_accessible())
    box.pack_start(entry, False, False, 0)
    password = Gtk.Entry()
    password.set_visibility(False)
    password.get_accessible().set_name("Password")
    box.pack_start(password, False, False, 0)
    notes = Gtk.TextView()
    notes.get_accessible().set_name("Notes")
    box.pack_start(notes, True, True, 0)
    widgets = ((button, "button"), (entry, "entry"), (password, "password"), (notes, "view"))
    for widget, name in widgets:
        widget.connect("focus-in-event", lambda w, e, n=name: say("focus", n) or False)

    def geometry():
        for widget, name in widgets:
            x, y = widget.translate_coordinates(window, 0, 0)
            alloc = widget.get_allocation()
            say("geometry", name, x, y, alloc.width, alloc.height)
        say("ready")
        return False
elif mode == "pair":
    second = Gtk.Window(title=title + " second")
    second.set_decorated(False)
    second.set_default_size(width, height)
    for w in (window, second):
        w.add(Gtk.Button(label=w.get_title()))
    mapped = set()

    def on_map(w, *_):
        mapped.add(w)
        if len(mapped) == 2:
            say("ready")
        return False
    for w in (window, second):
        w.connect("map-event", on_map)
    second.show_all()
else:
    view = Gtk.TextView()
    view.set_accepts_tab(True)
    buffer = view.get_buffer()
    pending = [None]

    def report():
        pending[0] = None
        start, end = buffer.get_bounds()
        say("text", json.dumps(buffer.get_text(start, end, True)))
        return False

    def changed(*_):
        if pending[0] is not None:
            GLib.source_remove(pending[0])
        pending[0] = GLib.timeout_add(300, report)

    buffer.connect("changed", changed)
    scrolled = Gtk.ScrolledWindow()
    scrolled.add(view)
    window.add(scrolled)

if mode.startswith("form"):
    window.connect("map-event", lambda *_: GLib.timeout_add(200, geometry) and False)
elif mode != "pair":
    window.connect("map-event", lambda *_: say("ready") or False)
window.show_all()
Gtk.main()
