// Accessibility elements in a real browser: Firefox ESR showing a page of
// form controls (full screen, so that page and screen coordinates agree),
// and its main menu. The browser is started with nothing in its environment
// to turn its accessibility on: the agent must have the session turn it on.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

#include "support/gtk_form.h"
#include "support/xserver.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const char* page = R"(<!doctype html>
<html><head><title>deskhand browser form</title></head>
<body style="margin:0">
<button style="position:absolute;left:20px;top:20px;width:200px;height:40px">Press me</button>
<input aria-label="Name" style="position:absolute;left:20px;top:100px;width:300px;height:30px">
<input type="password" aria-label="Secret" style="position:absolute;left:20px;top:160px;width:300px;height:30px">
<textarea aria-label="Notes" style="position:absolute;left:20px;top:220px;width:400px;height:150px"></textarea>
<a href="#here" style="position:absolute;left:20px;top:400px;font-size:24px">A link</a>
</body></html>
)";

struct Target {
    const char* what;
    int x, y;
    const char* role;
    const char* title;
    bool secure;
};

const Target targets[] = {
    {"button", 120, 40, "AXButton", "Press me", false},
    {"entry", 170, 115, "AXTextField", "Name", false},
    {"password", 170, 175, "AXTextField", "Secret", true},
    {"text area", 220, 295, "AXTextArea", "Notes", false},
    {"link", 40, 412, "AXLink", "A link", false},
};

// Asks until the element matches or the deadline passes; the last answer.
Json elementUntil(Child& agent, const Json& request, const Target& want, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    Json element = agent.request(request)["element"];
    auto matches = [&](const Json& e) { return e.is_object() && e["role"] == want.role && e["title"] == want.title; };
    while (!matches(element) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        element = agent.request(request)["element"];
    }
    return element;
}

// Starts Firefox on the form page with a fresh profile, full screen or in a
// window, with nothing in its environment to turn its accessibility on;
// false when the page does not show.
bool startFirefox(XServer& x, const TempDir& dir, bool kiosk) {
    std::string file = dir.file("form.html", page);
    run("mkdir -p " + dir.path() + "/profile");
    x.spawn("exec env -u GNOME_ACCESSIBILITY -u ACCESSIBILITY_ENABLED firefox-esr " +
            std::string(kiosk ? "--kiosk " : "") + "--new-instance --profile " + dir.path() + "/profile file://" +
            file + " >/dev/null 2>&1");
    return x.waitForWindow("deskhand browser form", 60000) != 0;
}

TEST(X11ElementsInBrowser, FirefoxFormControlsUnderThePointAndWithTheFocus) {
    if (run("command -v firefox-esr", {}, false).empty()) GTEST_SKIP() << "firefox-esr is not installed";
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    ASSERT_TRUE(startFirefox(x, dir, true)) << "Firefox did not show the page";
    auto agent = x.agent();

    // The browser builds its tree once the session says accessibility is on,
    // and names a control when first asked for it.
    Json first = elementUntil(*agent, {{"op", "element_at"}, {"x", targets[0].x}, {"y", targets[0].y}}, targets[0],
                              std::chrono::seconds(60));
    ASSERT_EQ(first["role"], "AXButton") << first;

    // Something secret typed into the password field by an independent peer.
    x.run("xdotool mousemove 170 175 click 1 sleep 0.3 type --delay 20 hunter2secret");

    for (const Target& t : targets) {
        Json element = elementUntil(*agent, {{"op", "element_at"}, {"x", t.x}, {"y", t.y}}, t, std::chrono::seconds(10));
        EXPECT_EQ(element["role"], t.role) << t.what << ": " << element;
        EXPECT_EQ(element["title"], t.title) << t.what << ": " << element;
        EXPECT_EQ(element["secure"], t.secure) << t.what << ": " << element;
        EXPECT_EQ(element.dump().find("hunter2"), std::string::npos) << element;
    }

    // The focus follows clicks into the fields.
    for (const Target& t : targets) {
        if (std::string(t.role) == "AXButton" || std::string(t.role) == "AXLink") continue;
        x.run("xdotool mousemove " + std::to_string(t.x) + " " + std::to_string(t.y) + " click 1");
        Json focused = elementUntil(*agent, {{"op", "focused"}}, t, std::chrono::seconds(20));
        EXPECT_EQ(focused["role"], t.role) << t.what << ": " << focused;
        EXPECT_EQ(focused["title"], t.title) << t.what << ": " << focused;
        EXPECT_EQ(focused["secure"], t.secure) << t.what << ": " << focused;
        EXPECT_EQ(focused.dump().find("hunter2"), std::string::npos) << focused;
    }

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// Where a showing accessible is, by a witness reading the bus apart from the
// agent; waits for it to show.
std::optional<Box> witnessFinds(const XServer& x, const std::string& role, const std::string& name,
                                std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::istringstream out(x.run("/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/find_accessible.py Firefox '" +
                                     role + "' '" + name + "'"));
        Box b;
        if (out >> b.x >> b.y >> b.w >> b.h && b.w > 0 && b.h > 0) return b;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

// Firefox's main menu is a panel of buttons in a popup window of its own:
// its items are found, not the page beneath.
TEST(X11ElementsInBrowser, FirefoxMainMenuItemsNotThePageBeneath) {
    if (run("command -v firefox-esr", {}, false).empty()) GTEST_SKIP() << "firefox-esr is not installed";
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    TempDir dir;
    ASSERT_TRUE(startFirefox(x, dir, false)) << "Firefox did not show the page";
    auto agent = x.agent();
    agent->request({{"op", "focused"}});  // the session's accessibility on

    auto menuButton = witnessFinds(x, "push button", "Firefox", std::chrono::seconds(60));
    ASSERT_TRUE(menuButton) << "no main menu button on the bus";
    x.run("xdotool mousemove " + std::to_string(menuButton->cx()) + " " + std::to_string(menuButton->cy()) + " click 1");
    auto newWindow = witnessFinds(x, "push button", "New Window", std::chrono::seconds(20));
    auto quit = witnessFinds(x, "push button", "Quit", std::chrono::seconds(20));
    ASSERT_TRUE(newWindow && quit) << "the main menu did not open";
    for (auto [box, title] : {std::pair{*newWindow, "New Window"}, std::pair{*quit, "Quit"}}) {
        Target want{title, box.cx(), box.cy(), "AXButton", title, false};
        Json element = elementUntil(*agent, {{"op", "element_at"}, {"x", want.x}, {"y", want.y}}, want,
                                    std::chrono::seconds(10));
        EXPECT_EQ(element["role"], "AXButton") << title << ": " << element;
        EXPECT_EQ(element["title"], title) << element;
    }
    x.run("xdotool key Escape");
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

}  // namespace
