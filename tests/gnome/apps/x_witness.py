#!/usr/bin/python3
# A GTK3 window under Xwayland for the GNOME tests, full screen on one
# monitor, so the pointer's root coordinates are the global ones. Prints one
# line per event it sees:
#   ready                       full screen and focused
#   motion <x> <y>              the pointer entered or moved, root coordinates
#   button <n> <x> <y> <count>  a press: 1 single, 2 double, 3 triple
#   release <n> <x> <y>
#   scroll <direction>          up, down, left, right (discrete steps)
#   key <keyval name> <state>   a key press
#   keyup <keyval name>
#   text <json>                 text mode: the text view's contents, 300 ms
#                               after the last change
# Usage: x_witness.py TITLE MONITOR pointer|text
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


title, monitor, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
window = Gtk.Window(title=title)
window.set_decorated(False)
window.connect("destroy", Gtk.main_quit)
clicks = {Gdk.EventType.BUTTON_PRESS: 1, Gdk.EventType._2BUTTON_PRESS: 2, Gdk.EventType._3BUTTON_PRESS: 3}


def on_button(widget, event):
    say("button", event.button, int(event.x_root), int(event.y_root), clicks.get(event.type, 0))
    return True


def on_release(widget, event):
    say("release", event.button, int(event.x_root), int(event.y_root))
    return True


def on_motion(widget, event):
    say("motion", int(event.x_root), int(event.y_root))
    return True


def on_scroll(widget, event):
    if event.direction != Gdk.ScrollDirection.SMOOTH:
        say("scroll", event.direction.value_nick)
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

told = [False]


def on_state(widget, event):
    full = event.new_window_state & Gdk.WindowState.FULLSCREEN
    focused = event.new_window_state & Gdk.WindowState.FOCUSED
    if full and focused and not told[0]:
        told[0] = True
        say("ready")
    return False


window.connect("window-state-event", on_state)
window.show_all()
window.fullscreen_on_monitor(window.get_screen(), monitor)
Gtk.main()
