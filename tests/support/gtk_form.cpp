#include "support/gtk_form.h"

#include <sstream>

#include <gtest/gtest.h>

namespace testing_support {

GtkForm startGtkForm(XServer& x, const std::string& title) {
    GtkForm form;
    form.process = &x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py '" + title + "'");
    // One limit for the whole start, however the lines trickle in.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto line = form.process->readLine(timeLeft(deadline))) {
        std::istringstream in(*line);
        std::string word, name;
        in >> word;
        if (word == "ready") return form;
        if (word == "geometry") {
            Box b;
            in >> name >> b.x >> b.y >> b.w >> b.h;
            form.widgets[name] = b;
        }
    }
    ADD_FAILURE() << "the GTK form '" << title << "' did not say it was ready within 60 s: "
                  << form.process->stderrText();
    return form;
}

}  // namespace testing_support
