// Accessibility elements through deskhand on a private headless sway: GTK 3
// forms under Wayland (extents counted from their own surface) and under
// Xwayland (counted from the layout), on the user's own session bus and
// accessibility bus, with the agent run as that user.
#include <sstream>

#include <gtest/gtest.h>

#include "support/sway.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
using Json = nlohmann::json;

struct Widget {
    int x = 0, y = 0, w = 0, h = 0;  // in the layout
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// The form's widgets in the layout: where the form says they are in its
// window, moved by where sway placed the window.
std::map<std::string, Widget> widgetsOf(const GtkWitness& form) {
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

// What the form has said so far, for failure messages.
std::string formLog(GtkWitness& form) {
    form.waitFor([](const std::string&) { return false; }, std::chrono::milliseconds(500));
    return form.log();
}

class WaylandElements : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(sway.ok()); }

    Json request(Json r, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return agent->request(r, timeout);
    }
    Json elementAt(const Widget& w) { return request({{"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}})["element"]; }
    // Asks until the answer satisfies the check (the application moves its
    // focus in its own time); every request counts against one deadline.
    Json focusedUntil(const std::string& what, const std::function<bool(const Json&)>& check) {
        Json element;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        waitUntil(what, std::chrono::seconds(30), [&] {
            element = request({{"op", "focused"}}, timeLeft(deadline))["element"];
            return check(element);
        });
        return element;
    }

    // The form maps floating at its own size, so the places it tells at
    // first are final.
    Sway sway{Sway::Options{.xwayland = true,
                            .config = "for_window [title=\"^Elements$\"] floating enable, move absolute position 300 150",
                            .dbus = true}};
    std::unique_ptr<Child> agent;
};

TEST_P(WaylandElements, UnderThePointAndWithTheFocus) {
    // The agent first: its keyboard on the seat lets the form be active.
    agent = sway.agent();
    ASSERT_EQ(request({{"op", "status"}})["accessibility"], true);
    GtkWitness form(sway, "Elements", "form", 300, 150, 400, 360, GetParam());
    auto widgets = widgetsOf(form);
    ASSERT_EQ(widgets.size(), 4u) << form.log();
    ASSERT_EQ(widgets["button"].w, 400 - 2 * 12) << "the form was laid out at another size\n" << form.log();

    // Something secret in the password field, typed by the agent.
    EXPECT_TRUE(request({{"op", "click"}, {"x", widgets["password"].cx()}, {"y", widgets["password"].cy()}})["ok"]);
    EXPECT_TRUE(request({{"op", "type"}, {"text", "hunter2secret"}})["ok"]);

    struct Case {
        const char* widget;
        Json want;  // the members of the element record that tell
    };
    const Case cases[] = {
        {"button", {{"role", "AXButton"}, {"title", "Press me"}, {"secure", false}}},
        {"entry", {{"role", "AXTextField"}, {"label", "Name"}, {"secure", false}}},
        {"password", {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"secure", true}}},
        {"view", {{"role", "AXTextArea"}, {"title", "Notes"}, {"secure", false}}},
    };
    for (const Case& c : cases) {
        const Widget& w = widgets[c.widget];
        agent->send({{"id", c.widget}, {"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}});
        std::string line = agent->readLine(std::chrono::seconds(60)).value_or("");
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        Json element = Json::parse(line, nullptr, false).value("element", Json());
        ASSERT_TRUE(element.is_object()) << c.widget << " at " << w.cx() << "," << w.cy() << ": " << line;
        for (const auto& [member, value] : c.want.items()) EXPECT_EQ(element[member], value) << c.widget << ": " << line;
        if (!c.want.contains("subrole")) {
            EXPECT_FALSE(element.contains("subrole")) << line;
        }
    }
    // Beside the form: the bare desktop has no element.
    EXPECT_EQ(request({{"op", "element_at"}, {"x", 1200}, {"y", 700}})["element"], nullptr);

    // The focus follows the agent's clicks.
    Json focused = focusedUntil("the focus in the password field",
                                [](const Json& e) { return e.is_object() && e["secure"] == true; });
    EXPECT_EQ(focused["subrole"], "AXSecureTextField") << focused << "\n" << formLog(form);
    struct Click {
        const char* widget;
        const char* role;
    };
    for (const Click& c : {Click{"entry", "AXTextField"}, Click{"view", "AXTextArea"}}) {
        const Widget& w = widgets[c.widget];
        EXPECT_TRUE(request({{"op", "click"}, {"x", w.cx()}, {"y", w.cy()}})["ok"]);
        focused = focusedUntil(std::string("the focus in the ") + c.widget, [&](const Json& e) {
            return e.is_object() && e["role"] == c.role && e["secure"] == false;
        });
        EXPECT_EQ(focused["role"], c.role) << focused << "\n" << formLog(form);
    }

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// A Wayland client, and an X11 client of Xwayland.
INSTANTIATE_TEST_SUITE_P(Clients, WaylandElements, ::testing::Values("", "GDK_BACKEND=x11 "),
                         [](const auto& info) { return std::string(*info.param ? "Xwayland" : "Wayland"); });

}  // namespace
