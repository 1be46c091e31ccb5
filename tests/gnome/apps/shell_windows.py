#!/usr/bin/python3
# Asks the deskhand shell extension for the shown windows, as the agent
# does, and prints them as JSON: {"origin": [x, y], "windows": [{...}]}, or
# {"error": NAME} when the call fails (NAME: the D-Bus error's name).
#   shell_windows.py [TOKEN]   (default: the token the extension keeps)
import json
import os
import sys

from gi.repository import Gio, GLib

if len(sys.argv) > 1:
    token = sys.argv[1]
else:
    with open(os.path.join(GLib.get_user_runtime_dir(), "deskhand", "shell-token")) as f:
        token = f.read().strip()

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
try:
    reply = bus.call_sync("org.gnome.Shell", "/dev/deskhand/Shell", "dev.deskhand.Shell", "GetWindows",
                          GLib.Variant("(s)", (token,)), None, Gio.DBusCallFlags.NONE, 5000, None)
except GLib.Error as e:
    print(json.dumps({"error": Gio.DBusError.get_remote_error(e) or e.message}))
    sys.exit(0)
origin, windows = reply.unpack()
keys = ["pid", "frame", "client", "buffer", "focused", "type", "override_redirect", "above", "x11", "wm_class",
        "wm_instance", "application_id", "app_id"]
print(json.dumps({"origin": list(origin), "windows": [dict(zip(keys, w)) for w in windows]}))
