// Accessibility elements through the agent, on a real GTK window with its own
// session bus and accessibility bus.
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <thread>

#include "support/app_form.h"
#include "support/gtk_form.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

Json elementAt(Child& agent, const Box& b) {
    return agent.request({{"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}})["element"];
}

// Asks for the focused element until it satisfies the check (focus moves
// asynchronously in the application); every request counts against one
// wall-clock limit, however slow the bus.
Json focusedUntil(Child& agent, const std::string& what, const std::function<bool(const Json&)>& check) {
    Json element;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    waitUntil(what, std::chrono::seconds(30), [&] {
        element = agent.request({{"op", "focused"}}, timeLeft(deadline))["element"];
        return check(element);
    });
    return element;
}

TEST(X11Elements, UnderThePointAndWithTheFocus) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startGtkForm(x, "Elements");
    ASSERT_EQ(form.widgets.size(), 4u);
    auto agent = x.agent();

    // Something secret typed into the password field by an independent peer.
    const Box& password = form.widgets["password"];
    x.run("xdotool mousemove " + std::to_string(password.cx()) + " " + std::to_string(password.cy()) +
          " click 1 sleep 0.2 type --delay 20 hunter2secret");

    Json button = elementAt(*agent, form.widgets["button"]);
    EXPECT_EQ(button, (Json{{"role", "AXButton"}, {"title", "Press me"}, {"description", ""}, {"secure", false}}));

    Json entry = elementAt(*agent, form.widgets["entry"]);
    EXPECT_EQ(entry["role"], "AXTextField");
    EXPECT_EQ(entry["label"], "Name");
    EXPECT_EQ(entry["secure"], false);
    EXPECT_FALSE(entry.contains("subrole"));

    agent->send({{"id", "pw"}, {"op", "element_at"}, {"x", password.cx()}, {"y", password.cy()}});
    std::string line = agent->readLine().value_or("");
    Json secure = Json::parse(line)["element"];
    EXPECT_EQ(secure["role"], "AXTextField");
    EXPECT_EQ(secure["subrole"], "AXSecureTextField");
    EXPECT_EQ(secure["secure"], true);
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    // The bare desktop and a point outside every screen have no element.
    EXPECT_EQ(agent->request({{"op", "element_at"}, {"x", 1275}, {"y", 795}})["element"], nullptr);
    EXPECT_EQ(agent->request({{"op", "element_at"}, {"x", -5000}, {"y", 1e9}})["element"], nullptr);

    // The focus: in the password field after the click, then the entry.
    Json focused = focusedUntil(*agent, "the focus in the password field",
                                [](const Json& e) { return e.is_object() && e["secure"] == true; });
    EXPECT_EQ(focused["subrole"], "AXSecureTextField");
    const Box& name = form.widgets["entry"];
    x.run("xdotool mousemove " + std::to_string(name.cx()) + " " + std::to_string(name.cy()) + " click 1");
    focused = focusedUntil(*agent, "the focus in the Name entry",
                           [](const Json& e) { return e.is_object() && e.value("label", "") == "Name"; });
    EXPECT_EQ(focused["role"], "AXTextField");
    EXPECT_EQ(focused["secure"], false);

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// Lookups at one point ask ahead what the lookups before them asked there:
// a widget that went away or moved since is never reported. Each change
// follows three lookups that found the same element, which is when the most
// is asked ahead.
TEST(X11Elements, WhatChangedUnderAPointIsSeenAtOnce) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startFormProcess(x, "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/changing_form.py Changing");
    ASSERT_EQ(form.widgets.count("button"), 1u);
    const Box& point = form.widgets["button"];
    auto agent = x.agent();
    struct Step {
        const char* change;  // what happened before the lookups
        Json expected;
    };
    const Step steps[] = {
        {"nothing", {{"role", "AXButton"}, {"title", "First"}, {"description", ""}, {"secure", false}}},
        {"the button replaced", {{"role", "AXButton"}, {"title", "Second"}, {"description", ""}, {"secure", false}}},
        {"the entry moved there", {{"role", "AXTextField"}, {"title", ""}, {"description", ""}, {"secure", false}}},
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        if (k > 0) {
            form.process->kill(SIGUSR1);
            auto line = form.process->readLine(std::chrono::seconds(20));
            ASSERT_EQ(line.value_or("(nothing within 20 s)"), "changed " + std::to_string(k));
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(elementAt(*agent, point), steps[k].expected) << "after " << steps[k].change << ", lookup " << i;
    }
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

// Lookups remember where the objects they went through lay; once the
// window has moved, the same point is over another widget, and that one is
// reported.
TEST(X11Elements, AfterTheWindowMovedWhatIsUnderThePointNow) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startGtkForm(x, "Moving");
    ASSERT_EQ(form.widgets.size(), 4u);
    const Box& entry = form.widgets["entry"];
    const Box& button = form.widgets["button"];
    auto agent = x.agent();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(elementAt(*agent, entry).value("role", ""), "AXTextField") << "lookup " << i;
    // Down by the distance between the two, so that the button comes under
    // the point. The window manager may add its frame to where a window is
    // asked to go: a second move takes off what the first one added.
    auto where = [&] {
        auto shell = x.run("xdotool search --name '^Moving$' getwindowgeometry --shell");
        int wx = std::stoi(shell.substr(shell.find("X=") + 2)), wy = std::stoi(shell.substr(shell.find("Y=") + 2));
        return std::pair{wx, wy};
    };
    auto [x0, y0] = where();
    const int dy = entry.cy() - button.cy();
    auto moveTo = [&](int wx, int wy) {
        x.run("xdotool search --name '^Moving$' windowmove --sync " + std::to_string(wx) + " " + std::to_string(wy));
    };
    moveTo(x0, y0 + dy);
    auto [x1, y1] = where();
    if (x1 != x0 || y1 != y0 + dy) moveTo(x0 - (x1 - x0), y0 + dy - (y1 - y0 - dy));
    ASSERT_EQ(where(), std::pair(x0, y0 + dy));
    // The application learns of its new place a little after the server.
    Json element;
    bool moved = waitUntil("the button under the point", std::chrono::seconds(20), [&] {
        element = elementAt(*agent, entry);
        return element.is_object() && element.value("role", "") == "AXButton";
    });
    ASSERT_TRUE(moved) << "last: " << element.dump();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(elementAt(*agent, entry).value("role", ""), "AXButton") << "lookup " << i;
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

TEST(X11Elements, NothingFocusedAndNoBusAreNull) {
    // No session bus, so no accessibility bus: elements are null and the
    // agent goes on.
    XServer x({.width = 640, .height = 480});
    ASSERT_TRUE(x.ok());
    x.spawn("exec xterm -T plain -geometry 40x10+10+10");
    ASSERT_TRUE(x.waitForWindow("^plain$"));
    auto agent = x.agent();
    EXPECT_EQ(agent->request({{"id", 1}, {"op", "element_at"}, {"x", 50}, {"y", 50}}),
              (Json{{"id", 1}, {"ok", true}, {"element", nullptr}}));
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "focused"}}), (Json{{"id", 2}, {"ok", true}, {"element", nullptr}}));
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "ping"}})["ok"], true);
}

}  // namespace
