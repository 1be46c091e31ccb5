# A D-Bus-activatable application, as the session bus starts one: it takes a
# moment to start, then owns its id on the bus and stays until the bus goes.
import sys
import time

from gi.repository import Gio

time.sleep(float(sys.argv[2]) if len(sys.argv) > 2 else 0)
app = Gio.Application(application_id=sys.argv[1], flags=Gio.ApplicationFlags.IS_SERVICE)
app.connect("activate", lambda app: app.hold())
app.run([sys.argv[0]])
