// Accessibility elements through deskhand on a private virtual KWin: a GTK 3
// form under Xwayland, and as a native Wayland client, undecorated and with
// its own decorations (a header bar and a shadow around it, so its surface
// starts above and left of its frame); two native windows of one process. Widgets are placed from what the
// form says: where they are in its surface, and where the pointer the agent
// moved was in it.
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

struct Point {
    int x = 0, y = 0;
};

// The form's widgets in the layout: where the form says they are in its
// surface, moved by where the surface is.
std::map<std::string, Widget> widgetsOf(const Witness& form, Point surface) {
    std::map<std::string, Widget> widgets;
    for (const std::string& line : form.lines()) {
        std::istringstream in(line);
        std::string word, name;
        Widget w;
        if (in >> word >> name >> w.x >> w.y >> w.w >> w.h && word == "geometry") {
            w.x += surface.x;
            w.y += surface.y;
            widgets[name] = w;
        }
    }
    return widgets;
}

// The last "at X Y" line: the pointer in the form's surface.
std::optional<Point> lastAt(const Witness& form) {
    for (auto line = form.lines().rbegin(); line != form.lines().rend(); ++line) {
        std::istringstream in(*line);
        std::string word;
        Point p;
        if (in >> word >> p.x >> p.y && word == "at") return p;
    }
    return std::nullopt;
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

    struct Kind {
        const char* title;
        const char* mode;
        bool native;
        int x, y;  // where the frame goes
    };
    const Kind kinds[] = {
        {"Elements", "form", false, 1500, 150},
        {"Elements native", "form", true, 100, 100},
        {"Elements decorated", "form-csd", true, 700, 120},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.title);
        Witness form(kwin, kind.title, kind.x, kind.y, 400, 360, kind.mode, kind.native);
        // Where the surface is: the pointer the agent moves just inside the
        // frame's corner, against where the form saw it. A native window is
        // placed by KWin in its own time: asked until the surface is at the
        // frame's place (a shadow puts it up to 100 points above and left).
        Point surface;
        bool placed = waitUntil("the form at its place", std::chrono::seconds(20), [&] {
            Point probe{kind.x + 6, kind.y + 6};
            request({{"op", "move"}, {"x", probe.x + 1}, {"y", probe.y}});
            request({{"op", "move"}, {"x", probe.x}, {"y", probe.y}});
            if (!form.waitFor([&](const std::string& l) { return l.starts_with("at "); }, std::chrono::milliseconds(300)))
                return false;
            auto at = lastAt(form);
            if (!at) return false;
            surface = {probe.x - at->x, probe.y - at->y};
            return surface.x <= kind.x && surface.x > kind.x - 100 && surface.y <= kind.y && surface.y > kind.y - 100;
        }, std::chrono::milliseconds(100));
        ASSERT_TRUE(placed) << form.log();
        auto widgets = widgetsOf(form, surface);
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
            for (const auto& [member, value] : c.want.items())
                EXPECT_EQ(element[member], value) << c.widget << ": " << element;
        }
        EXPECT_EQ(request({{"op", "element_at"}, {"x", 200}, {"y", 600}})["element"], nullptr);

        // The focus follows the agent's click, as the form saw it.
        const Widget& entry = widgets["entry"];
        EXPECT_TRUE(request({{"op", "click"}, {"x", entry.cx()}, {"y", entry.cy()}})["ok"]);
        EXPECT_TRUE(form.waitForLine("focus entry")) << form.log();
        Json focused;
        waitUntil("the focus in the entry", std::chrono::seconds(30), [&] {
            focused = request({{"op", "focused"}})["element"];
            return focused.is_object() && focused["label"] == "Name";
        });
        EXPECT_EQ(focused["role"], "AXTextField") << focused;

        // Gone from the screen before the next kind shows.
        form.close();
        waitUntil("the form gone", std::chrono::seconds(10), [&] {
            return request({{"op", "app_at"}, {"x", entry.cx()}, {"y", entry.cy()}})["app"].is_null();
        });
    }

    // Two native windows of one process and one size, each counted from its
    // own surface: told apart by which one is active. Each holds a button
    // named by its window's title.
    Witness pair(kwin, "Pairs", 100, 100, 300, 200, "pair", true);
    ASSERT_TRUE(kwin.runScript("for (const w of workspace.clientList()) if (w.caption == \"Pairs second\") { "
                               "let g = w.frameGeometry; g.x = 600; g.y = 100; w.frameGeometry = g; }"));
    Json first, second;
    EXPECT_TRUE(waitUntil("each window's button at its place", std::chrono::seconds(30), [&] {
        first = request({{"op", "element_at"}, {"x", 250}, {"y", 200}})["element"];
        second = request({{"op", "element_at"}, {"x", 750}, {"y", 200}})["element"];
        return first.is_object() && first["title"] == "Pairs" && second.is_object() && second["title"] == "Pairs second";
    })) << first << "\n" << second;
}

}  // namespace
