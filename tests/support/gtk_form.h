// The GTK test form (tests/x11/apps/gtk_form.py) on a test server.
#pragma once

#include <map>
#include <string>

#include "support/xserver.h"

namespace testing_support {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

struct GtkForm {
    Child* process = nullptr;  // its stdout carries what the form saw
    std::map<std::string, Box> widgets;  // button, entry, password, area (root coordinates)
};

// Starts the form and waits until it is on screen and has told where its
// widgets are.
GtkForm startGtkForm(XServer& x, const std::string& title);

}  // namespace testing_support
