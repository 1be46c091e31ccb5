// Test forms in other toolkits (tests/x11/apps/gtk4_form.py, qt_form.py) on a
// test server: they tell where their widgets are the way the GTK form does.
#pragma once

#include <string>

#include "support/gtk_form.h"

namespace testing_support {

// Runs the command and waits, against one wall-clock limit, until the form
// has told its "geometry NAME X Y W H" lines and "ready".
GtkForm startFormProcess(XServer& x, const std::string& command);

}  // namespace testing_support
