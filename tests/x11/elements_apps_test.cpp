// Accessibility elements in real applications through the agent: a GTK 4
// form, a Qt 5 form, Mousepad (GTK 3) and GNOME Text Editor (GTK 4), each on
// a private desktop with its own session and accessibility bus.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/app_form.h"
#include "support/xserver.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

Json elementAt(Child& agent, int x, int y) {
    return agent.request({{"op", "element_at"}, {"x", x}, {"y", y}})["element"];
}

// Asks until the answer satisfies the check (applications take their time to
// move the focus or show a menu) or the deadline passes; the last answer.
Json requestUntil(Child& agent, const Json& request, const std::function<bool(const Json&)>& check,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = Clock::now() + limit;
    Json element = agent.request(request)["element"];
    while (!check(element) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        element = agent.request(request)["element"];
    }
    return element;
}

void click(const XServer& x, int px, int py) {
    x.run("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1");
}

struct FormApp {
    const char* name;
    const char* command;
    bool busFirst;  // the toolkit looks for the accessibility bus only when it starts
};

const FormApp formApps[] = {
    {"Gtk4", "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk4_form.py 'Form'", false},
    {"Qt5",
     "exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb /usr/bin/python3 " DESKHAND_SOURCE_DIR
     "/tests/x11/apps/qt_form.py 'Form'",
     true},
};

void PrintTo(const FormApp& app, std::ostream* out) { *out << app.name; }

class X11ElementsInApps : public testing::TestWithParam<FormApp> {};

TEST_P(X11ElementsInApps, ButtonsFieldsAndPasswordsUnderThePointAndWithTheFocus) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    if (GetParam().busFirst) {
        ASSERT_TRUE(x.startAccessibilityBus());
    }
    GtkForm form = startFormProcess(x, GetParam().command);
    ASSERT_EQ(form.widgets.count("area"), 1u) << "the form did not start";
    auto agent = x.agent();

    const struct {
        const char* widget;
        const char* role;
        std::optional<std::string> subrole;
        bool secure;
    } widgets[] = {
        {"button", "AXButton", std::nullopt, false},
        {"entry", "AXTextField", std::nullopt, false},
        {"password", "AXTextField", "AXSecureTextField", true},
        {"area", "AXTextArea", std::nullopt, false},
    };

    // Something secret typed into the password field by an independent peer.
    const Box& password = form.widgets["password"];
    click(x, password.cx(), password.cy());
    x.run("xdotool type --delay 20 hunter2secret");

    for (const auto& w : widgets) {
        const Box& b = form.widgets[w.widget];
        agent->send({{"id", w.widget}, {"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}});
        std::string line = agent->readLine().value_or("");
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        Json element = Json::parse(line)["element"];
        ASSERT_TRUE(element.is_object()) << w.widget << ": " << line;
        EXPECT_EQ(element["role"], w.role) << w.widget;
        EXPECT_EQ(element.contains("subrole") ? std::optional<std::string>(element["subrole"]) : std::nullopt,
                  w.subrole)
            << w.widget;
        EXPECT_EQ(element["secure"], w.secure) << w.widget;
    }
    EXPECT_EQ(elementAt(*agent, form.widgets["button"].cx(), form.widgets["button"].cy())["title"], "Press me");

    // The focus follows clicks into each field; fields only, a button may not
    // take the focus from a click.
    for (const auto& w : widgets) {
        if (std::string(w.widget) == "button") continue;
        const Box& b = form.widgets[w.widget];
        click(x, b.cx(), b.cy());
        Json focused = requestUntil(*agent, {{"op", "focused"}}, [&](const Json& e) {
            return e.is_object() && e["role"] == w.role && e["secure"] == w.secure;
        });
        EXPECT_EQ(focused["role"], w.role) << w.widget << ": " << focused;
        EXPECT_EQ(focused["secure"], w.secure) << w.widget << ": " << focused;
        EXPECT_EQ(focused.dump().find("hunter2"), std::string::npos);
    }

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, X11ElementsInApps, testing::ValuesIn(formApps),
                         [](const auto& info) { return std::string(info.param.name); });

// The items of an open menu are found, not what lies beneath the menu.
TEST(X11ElementsInApps, ItemsOfAnOpenQtMenu) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.startAccessibilityBus());
    GtkForm form = startFormProcess(x, formApps[1].command);
    ASSERT_EQ(form.widgets.count("file"), 1u) << "the form did not start";
    auto agent = x.agent();
    click(x, form.widgets["file"].cx(), form.widgets["file"].cy());

    std::map<std::string, Box> items;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (items.size() < 3 && Clock::now() < deadline) {
        auto line = form.process->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) break;
        std::istringstream in(*line);
        std::string word, name;
        Box b;
        if (in >> word >> name >> b.x >> b.y >> b.w >> b.h && word == "menu") items[name] = b;
    }
    ASSERT_EQ(items.size(), 3u) << "the menu did not open";
    for (const auto& [name, b] : items) {
        Json element = requestUntil(*agent, {{"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}},
                                    [](const Json& e) { return e.is_object() && e["role"] == "AXMenuItem"; });
        EXPECT_EQ(element["role"], "AXMenuItem") << name << ": " << element;
        EXPECT_EQ(element["title"], name);
    }
}

// The first line of the form's that starts with the word, within the limit.
std::optional<std::string> formSays(GtkForm& form, const std::string& word, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto line = form.process->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) break;
        if (line->starts_with(word + " ")) return line->substr(word.size() + 1);
    }
    return std::nullopt;
}

// A GTK 4 popover menu (a popup window of its own, whose items GTK 4 counts
// from a corner of its own choosing): its items top to bottom, not the form
// beneath, and the item named at a point is the one a click there chooses.
TEST(X11ElementsInApps, ItemsOfAnOpenGtk4PopoverMenu) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startFormProcess(x, formApps[0].command);
    ASSERT_EQ(form.widgets.count("menu"), 1u) << "the form did not start";
    auto agent = x.agent();
    const Box& button = form.widgets["menu"];
    ASSERT_TRUE(requestUntil(*agent, {{"op", "element_at"}, {"x", button.cx()}, {"y", button.cy()}},
                             [](const Json& e) { return e.is_object(); })
                    .is_object());

    click(x, button.cx(), button.cy());
    auto where = formSays(form, "popover", std::chrono::seconds(20));
    ASSERT_TRUE(where) << "the menu did not open";
    Box popover;
    std::istringstream(*where) >> popover.x >> popover.y >> popover.w >> popover.h;

    // Down the popover's middle: each item once, in the menu's order.
    std::vector<std::string> titles;
    std::map<std::string, int> rowOf;
    for (int y = popover.y + 2; y < popover.y + popover.h - 2; y += 4) {
        Json e = elementAt(*agent, popover.cx(), y);
        if (!e.is_object() || e["role"] != "AXMenuItem") continue;
        std::string title = e["title"];
        if (titles.empty() || titles.back() != title) titles.push_back(title);
        rowOf.try_emplace(title, y);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Open", "Save", "Quit"}));
    ASSERT_EQ(rowOf.count("Save"), 1u);
    click(x, popover.cx(), rowOf["Save"] + 2);
    EXPECT_EQ(formSays(form, "activated", std::chrono::seconds(20)).value_or("none"), "Save");
}

// Starts an application, waits for its window, sizes and places it, and
// gives where its own window is on the root (inside the window manager's
// frame); 0 as the window when it did not show.
struct Placed {
    unsigned long window = 0;
    int left = 0, top = 0;
};

Placed startPlaced(XServer& x, const std::string& command, const std::string& title, int width, int height,
                   int left, int top) {
    x.spawn(command);
    Placed placed;
    placed.window = x.waitForWindow(title);
    if (!placed.window) return placed;
    std::string id = std::to_string(placed.window);
    x.run("xdotool windowsize --sync " + id + " " + std::to_string(width) + " " + std::to_string(height) +
          " windowmove --sync " + id + " " + std::to_string(left) + " " + std::to_string(top));
    std::istringstream where(x.run("xwininfo -id " + id + " | sed -n 's/.*Absolute upper-left [XY]: *//p'"));
    where >> placed.left >> placed.top;
    return placed;
}

// Mousepad: its text view, the focus in it, and the items of its open File
// menu over the window.
TEST(X11ElementsInApps, MousepadTextAndItsOpenMenu) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    auto [window, left, top] = startPlaced(x, "exec mousepad", "Mousepad$", 600, 450, 100, 100);
    ASSERT_NE(window, 0u) << "Mousepad did not show its window";
    auto agent = x.agent();

    Json text = requestUntil(*agent, {{"op", "element_at"}, {"x", left + 300}, {"y", top + 350}},
                             [](const Json& e) { return e.is_object() && e["role"] == "AXTextArea"; });
    EXPECT_EQ(text["role"], "AXTextArea") << text;
    Json focused = requestUntil(*agent, {{"op", "focused"}},
                                [](const Json& e) { return e.is_object() && e["role"] == "AXTextArea"; });
    EXPECT_EQ(focused["role"], "AXTextArea") << focused;

    // The menu opens below its title, over the window; its first two items
    // are New and New Window.
    int menuX = left + 60, first = top + 25 + 12, second = top + 25 + 37;
    Json beneath = elementAt(*agent, menuX, first);
    EXPECT_NE(beneath.is_object() ? beneath.value("role", "") : "", "AXMenuItem") << beneath;
    click(x, left + 18, top + 12);
    Json item = requestUntil(*agent, {{"op", "element_at"}, {"x", menuX}, {"y", first}},
                             [](const Json& e) { return e.is_object() && e["role"] == "AXMenuItem"; });
    EXPECT_EQ(item["role"], "AXMenuItem") << item;
    EXPECT_TRUE(item.value("title", "").starts_with("New")) << item;
    Json next = elementAt(*agent, menuX, second);
    EXPECT_EQ(next["role"], "AXMenuItem") << next;
    EXPECT_TRUE(next.value("title", "").starts_with("New Window")) << next;
    x.run("xdotool key Escape");
}

// GNOME Text Editor (GTK 4, which counts from its window) away from the
// screen's corner: its text view under the point and with the focus.
TEST(X11ElementsInApps, GnomeTextEditorAwayFromTheCorner) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    auto [window, left, top] =
        startPlaced(x, "exec gnome-text-editor --standalone", "New Document|Text Editor", 700, 500, 300, 200);
    ASSERT_NE(window, 0u) << "GNOME Text Editor did not show its window";
    ASSERT_GT(left, 100) << "the window did not move";
    auto agent = x.agent();
    Json text = requestUntil(*agent, {{"op", "element_at"}, {"x", left + 350}, {"y", top + 300}},
                             [](const Json& e) { return e.is_object() && e["role"] == "AXTextArea"; });
    EXPECT_EQ(text["role"], "AXTextArea") << text;
    Json focused = requestUntil(*agent, {{"op", "focused"}},
                                [](const Json& e) { return e.is_object() && e["role"] == "AXTextArea"; });
    EXPECT_EQ(focused["role"], "AXTextArea") << focused;
}

}  // namespace
