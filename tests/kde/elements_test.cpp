// Accessibility elements through deskhand on a private virtual KWin: a GTK 3
// form under Xwayland, its extents counted from the layout.
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "kde/witness.h"

namespace {

using namespace testing_support;
using kde_witness::Witness;
using Json = nlohmann::json;

struct Widget {
    int x = 0, y = 0, w = 0, h = 0;  // in the layout
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The form's widgets in the layout: where the form says they are in its
// window, moved by where the window is.
std::map<std::string, Widget> widgetsOf(const Witness& form) {
    std::map<std::string, Widget> widgets;
    for (const std::string& line : form.lines()) {
        std::istringstream in(line);
        std::string word, name;
        Widget w;
        if (in >> word >> name >> w.x >> w.y >> w.w >> w.h && word == "geometry") {
            w.x += form.left();
            w.y += form.top();
            widgets[name] = w;
        }
    }
    return widgets;
}

TEST(KdeElements, UnderThePointAndWithTheFocus) {
    KWin kwin(KWin::Options{.accessibility = true});
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    int id = 0;
    auto request = [&](Json r) {
        r["id"] = ++id;
        return agent->request(r);
    };
    Witness form(kwin, "Elements", 1500, 150, 400, 360, "form");
    auto widgets = widgetsOf(form);
    ASSERT_EQ(widgets.size(), 4u) << form.log();
    // The form joins the accessibility bus in its own time after it shows.
    waitUntil("the form on the accessibility bus", std::chrono::seconds(30), [&] {
        return request({{"op", "element_at"}, {"x", widgets["button"].cx()}, {"y", widgets["button"].cy()}})["element"]
            .is_object();
    });

    struct Case {
        const char* widget;
        Json want;  // the members of the element record that tell
    };
    const Case cases[] = {
        {"button", {{"role", "AXButton"}, {"title", "Press me"}}},
        {"entry", {{"role", "AXTextField"}, {"label", "Name"}, {"secure", false}}},
        {"password", {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"secure", true}}},
        {"view", {{"role", "AXTextArea"}, {"title", "Notes"}}},
    };
    for (const Case& c : cases) {
        const Widget& w = widgets[c.widget];
        Json element = request({{"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}})["element"];
        ASSERT_TRUE(element.is_object()) << c.widget << " at " << w.cx() << "," << w.cy() << ": " << element;
        for (const auto& [member, value] : c.want.items()) EXPECT_EQ(element[member], value) << c.widget << ": " << element;
    }
    EXPECT_EQ(request({{"op", "element_at"}, {"x", 200}, {"y", 600}})["element"], nullptr);

    // The focus follows the agent's click.
    const Widget& entry = widgets["entry"];
    EXPECT_TRUE(request({{"op", "click"}, {"x", entry.cx()}, {"y", entry.cy()}})["ok"]);
    Json focused;
    waitUntil("the focus in the entry", std::chrono::seconds(30), [&] {
        focused = request({{"op", "focused"}})["element"];
        return focused.is_object() && focused["label"] == "Name";
    });
    EXPECT_EQ(focused["role"], "AXTextField") << focused;
}

}  // namespace
