#!/usr/bin/python3
# A small GTK4 window for the accessibility tests: a button, a labelled entry,
# a password entry, a multi-line text view and a menu button whose popover
# menu holds Open, Save and Quit. Prints where each widget is:
#   geometry <widget> <x> <y> <w> <h>   (root coordinates), then "ready";
# where the popover is once it shows: popover <x> <y> <w> <h>; and the item
# chosen: activated <name>
# Usage: gtk4_form.py TITLE
import subprocess
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("GdkX11", "4.0")
from gi.repository import GdkX11, Gio, GLib, Gtk  # noqa: E402


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


title = sys.argv[1] if len(sys.argv) > 1 else "deskhand gtk4 form"
app = Gtk.Application(application_id=None)


def root_origin(xid):
    # GTK4 tells no root position; the X server does.
    out = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title=title)
    window.set_default_size(420, 360)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
    for side in ("top", "bottom", "start", "end"):
        getattr(box, "set_margin_" + side)(12)
    window.set_child(box)

    button = Gtk.Button(label="Press me")
    box.append(button)
    label = Gtk.Label(label="Name")
    box.append(label)
    entry = Gtk.Entry()
    entry.update_property([Gtk.AccessibleProperty.LABEL], ["Name"])
    box.append(entry)
    password = Gtk.PasswordEntry()
    password.update_property([Gtk.AccessibleProperty.LABEL], ["Password"])
    box.append(password)
    scroller = Gtk.ScrolledWindow()
    scroller.set_vexpand(True)
    area = Gtk.TextView()
    area.update_property([Gtk.AccessibleProperty.LABEL], ["Notes"])
    scroller.set_child(area)
    box.append(scroller)
    menu = Gio.Menu()
    for name in ("Open", "Save", "Quit"):
        action = Gio.SimpleAction.new(name.lower(), None)
        action.connect("activate", lambda _a, _p, n=name: say("activated", n))
        application.add_action(action)
        menu.append(name, "app." + name.lower())
    menu_button = Gtk.MenuButton(label="Menu", menu_model=menu)
    box.append(menu_button)
    widgets = (("button", button), ("entry", entry), ("password", password), ("area", area),
               ("menu", menu_button))

    def popover_shown(popover):
        def tell():
            x, y = root_origin(popover.get_surface().get_xid())
            say("popover", x, y, popover.get_surface().get_width(), popover.get_surface().get_height())
            return False
        GLib.timeout_add(300, tell)

    menu_button.get_popover().connect("map", popover_shown)

    def geometry():
        surface = window.get_surface()
        ox, oy = root_origin(surface.get_xid())
        tx, ty = window.get_surface_transform()
        for name, widget in widgets:
            ok, bounds = widget.compute_bounds(window)
            say("geometry", name, int(ox + tx + bounds.get_x()), int(oy + ty + bounds.get_y()),
                int(bounds.get_width()), int(bounds.get_height()))
        say("ready")
        return False

    window.connect("map", lambda *_: GLib.timeout_add(300, geometry) and None)
    window.present()


app.connect("activate", activate)
app.run([])
