/*
 * Starts a form client on the test X server and reads its stdout line by line. Each "geometry NAME
 * X Y W H" line fills the widget map, and "ready" returns the form. One 60-second deadline covers
 * all reads, and each read waits at least 1 ms.
 */
#include "support/app_form.h"

#include <sstream>

#include <gtest/gtest.h>

namespace testing_support {

GtkForm startFormProcess(XServer& x, const std::string& command) {
    GtkForm form;
    form.process = &x.spawn(command);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = form.process->readLine(std::max(left, std::chrono::milliseconds(1)));
        // No line means the output ended or the deadline passed; the form is then returned with a
        // recorded failure.
        if (!line) break;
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
    ADD_FAILURE() << "the form did not say it was ready within 60 s: " << command << "\n"
                  << form.process->stderrText();
    return form;
}

}  // namespace testing_support
