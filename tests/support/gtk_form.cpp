/*
 * Starts the GTK test form script with the given title through startFormProcess.
 */
#include "support/gtk_form.h"

#include "support/app_form.h"

namespace testing_support {

GtkForm startGtkForm(XServer& x, const std::string& title) {
    return startFormProcess(x, "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py '" + title + "'");
}

}  // namespace testing_support
