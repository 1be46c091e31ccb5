#!/usr/bin/python3
# A witness on the accessibility bus, apart from the agent: finds the showing
# accessible with this role name and name in the application with this name,
# and prints its screen extents as "x y w h", or nothing.
# Usage: find_accessible.py APPLICATION ROLE NAME
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

application, role, name = sys.argv[1:4]


def find(node, depth=0):
    if depth > 40 or node is None:
        return None
    try:
        if (node.get_role_name() == role and node.get_name() == name
                and node.get_state_set().contains(Atspi.StateType.SHOWING)):
            return node.get_extents(Atspi.CoordType.SCREEN)
        count = node.get_child_count()
    except Exception:
        return None
    for i in range(min(count, 200)):
        found = find(node.get_child_at_index(i), depth + 1)
        if found:
            return found
    return None


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == application:
        box = find(app)
        if box:
            print(box.x, box.y, box.width, box.height)
            break
