#!/usr/bin/python3
# A small Qt5 window for the X11 tests: one line edit. Prints what reached it:
#   ready              the line edit has the keyboard focus
#   text <json>        the line edit's text (JSON string), told at most every
#                      200 ms while it changes, and once it settles
# Usage: qt_line_edit.py TITLE
import json
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QLineEdit


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


app = QApplication(sys.argv[:1])
edit = QLineEdit()
edit.setWindowTitle(sys.argv[1] if len(sys.argv) > 1 else "deskhand qt form")
edit.resize(400, 40)

scheduled = [False]


def tell_text():
    scheduled[0] = False
    say("text", json.dumps(edit.text()))


def on_changed(_):
    if not scheduled[0]:
        scheduled[0] = True
        QTimer.singleShot(200, tell_text)


edit.textChanged.connect(on_changed)
app.focusChanged.connect(lambda old, new: new is edit and say("ready"))
edit.show()
edit.activateWindow()
sys.exit(app.exec_())
