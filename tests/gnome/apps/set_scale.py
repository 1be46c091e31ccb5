#!/usr/bin/python3
# Gives one monitor another scale through mutter's DisplayConfig, the others
# kept where they are (for a layout of pixels, where sizes don't change).
#   set_scale.py CONNECTOR SCALE
import sys

from gi.repository import Gio, GLib

connector, wanted = sys.argv[1], float(sys.argv[2])
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(method, args, reply):
    return bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                         "org.gnome.Mutter.DisplayConfig", method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None)


serial, monitors, logical, _ = call("GetCurrentState", None,
                                    "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})").unpack()
modes = {ids[0]: next(m[0] for m in ms if m[6].get("is-current")) for ids, ms, _ in monitors}
config = []
for x, y, scale, transform, primary, connectors, _ in logical:
    name = connectors[0][0]
    config.append(GLib.Variant("(iiduba(ssa{sv}))", (x, y, wanted if name == connector else scale, transform, primary,
                                                      [(name, modes[name], {})])))
call("ApplyMonitorsConfig", GLib.Variant.new_tuple(GLib.Variant("u", serial), GLib.Variant("u", 1),
     GLib.Variant("a(iiduba(ssa{sv}))", config), GLib.Variant("a{sv}", {})), "()")
