#!/usr/bin/python3
# A D-Bus-activatable GTK 3 application: started by the session bus under
# its application id (argv[1]), it shows one window titled "Activated".
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="Activated")
    window.set_default_size(300, 200)
    window.show_all()


app = Gtk.Application(application_id=sys.argv[1])
app.connect("activate", activate)
sys.exit(app.run(sys.argv[:1]))
