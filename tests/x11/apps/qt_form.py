#!/usr/bin/python3
# A small Qt 5 window for the accessibility tests: a menu bar with a File menu,
# a button, a labelled one-line edit, a password edit and a multi-line edit.
# Prints where each widget is:
#   geometry <widget> <x> <y> <w> <h>   (root coordinates), then "ready"
#   menu <item> <x> <y> <w> <h>         an item of the File menu, once it is open
# Usage: qt_form.py TITLE
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import (QApplication, QLabel, QLineEdit, QMainWindow, QPushButton, QTextEdit,
                             QVBoxLayout, QWidget)


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def box(widget):
    top_left = widget.mapToGlobal(widget.rect().topLeft())
    return top_left.x(), top_left.y(), widget.width(), widget.height()


app = QApplication(sys.argv[:1])
window = QMainWindow()
window.setWindowTitle(sys.argv[1] if len(sys.argv) > 1 else "deskhand qt form")
menu = window.menuBar().addMenu("&File")
for text in ("New", "Open", "Quit"):
    menu.addAction(text)

central = QWidget()
layout = QVBoxLayout(central)
button = QPushButton("Press me")
layout.addWidget(button)
label = QLabel("Name")
layout.addWidget(label)
entry = QLineEdit()
label.setBuddy(entry)
entry.setAccessibleName("Name")
layout.addWidget(entry)
password = QLineEdit()
password.setEchoMode(QLineEdit.Password)
password.setAccessibleName("Password")
layout.addWidget(password)
area = QTextEdit()
area.setAccessibleName("Notes")
layout.addWidget(area)
window.setCentralWidget(central)
window.resize(420, 360)
window.show()


def geometry():
    bar = window.menuBar()
    say("geometry", "file", *(lambda g: (bar.mapToGlobal(g.topLeft()).x(), bar.mapToGlobal(g.topLeft()).y(),
                                         g.width(), g.height()))(bar.actionGeometry(menu.menuAction())))
    for name, widget in (("button", button), ("entry", entry), ("password", password), ("area", area)):
        say("geometry", name, *box(widget))
    say("ready")


def menu_items():
    # Where the open File menu's items are, once it is on screen.
    for action in menu.actions():
        g = menu.actionGeometry(action)
        at = menu.mapToGlobal(g.topLeft())
        say("menu", action.text(), at.x(), at.y(), g.width(), g.height())


menu.aboutToShow.connect(lambda: QTimer.singleShot(300, menu_items))
QTimer.singleShot(500, geometry)
app.exec_()
