#include "support/gtk_form.h"

#include <sstream>

namespace testing_support {

GtkForm startGtkForm(XServer& x, const std::string& title) {
    GtkForm form;
    form.process = &x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py '" + title + "'");
    while (auto line = form.process->readLine(std::chrono::seconds(30))) {
        std::istringstream in(*line);
        std::string word, name;
        in >> word;
        if (word == "ready") break;
        if (word == "geometry") {
            Box b;
            in >> name >> b.x >> b.y >> b.w >> b.h;
            form.widgets[name] = b;
        }
    }
    return form;
}

}  // namespace testing_support
