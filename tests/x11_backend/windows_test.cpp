// The window list straight from the X11 backend, against real windows under
// a real window manager.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/x11/x11.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

// Points this process's backend at the test server.
Display* connect(const XServer& x) {
    setenv("DISPLAY", x.display().c_str(), 1);
    return x11::display();
}

const x11::TopLevel* find(const std::vector<x11::TopLevel>& list, unsigned long window) {
    for (const auto& top : list)
        if (top.window == window) return &top;
    return nullptr;
}

// True while the window manager lists the client in _NET_CLIENT_LIST, which
// openbox updates only after it has hidden the client's frame.
bool managed(const XServer& x, unsigned long window) {
    std::string list = x.run("xprop -root -notype _NET_CLIENT_LIST", false);
    std::string id = "0x" + [&] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", window);
        return std::string(hex);
    }();
    for (size_t at = list.find(id); at != std::string::npos; at = list.find(id, at + 1)) {
        char before = at ? list[at - 1] : ' ', after = at + id.size() < list.size() ? list[at + id.size()] : '\n';
        if ((before == ' ' || before == ',') && (after == ',' || after == '\n' || after == ' ')) return true;
    }
    return false;
}

TEST(X11Windows, StackingOrderOwnersBoundsAndLayers) {
    XServer x({.width = 1600, .height = 1000, .windowManager = true});
    ASSERT_TRUE(x.ok());
    Child& back = x.spawn("exec xterm -T back -geometry 80x24+10+10");
    Child& front = x.spawn("exec xterm -T front -geometry 80x24+200+150");
    unsigned long backId = x.waitForWindow("^back$");
    unsigned long frontId = x.waitForWindow("^front$");
    ASSERT_TRUE(backId && frontId);
    x.run("xdotool windowactivate --sync " + std::to_string(frontId));
    Display* dpy = connect(x);
    ASSERT_TRUE(dpy);

    auto list = x11::topLevels(dpy);
    const auto* b = find(list, backId);
    const auto* f = find(list, frontId);
    ASSERT_TRUE(b && f);
    EXPECT_LT(f - list.data(), b - list.data()) << "front is listed first";
    EXPECT_EQ(b->pid, back.pid());
    EXPECT_EQ(f->pid, front.pid());
    EXPECT_EQ(b->layer, 0);
    EXPECT_NE(b->frame, b->window) << "openbox reparents the client into a frame";
    const unsigned long backFrame = b->frame;
    // The frame holds the client: at least as large, decorations included.
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, frontId, &attributes);
    EXPECT_GE(f->bounds.width, attributes.width);
    EXPECT_GE(f->bounds.height, attributes.height);

    // Raising the back window puts it first.
    x.run("xdotool windowactivate --sync " + std::to_string(backId));
    list = x11::topLevels(dpy);
    EXPECT_LT(find(list, backId) - list.data(), find(list, frontId) - list.data());

    // Kept above: another layer. Unmapped: gone.
    x.run("wmctrl -i -r " + std::to_string(frontId) + " -b add,above");
    waitUntil("the front window in openbox's layer above", std::chrono::seconds(20), [&] {
        auto top = find(x11::topLevels(dpy), frontId);
        return top && top->layer != 0;
    });
    auto top = find(x11::topLevels(dpy), frontId);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->layer, 3);
    // --sync waits for the client's unmap; openbox hides its frame after.
    x.run("xdotool windowunmap --sync " + std::to_string(backId));
    ASSERT_TRUE(waitUntil("openbox to let go of the unmapped window and hide its frame", std::chrono::seconds(20), [&] {
        std::string frame = x.run("xwininfo -id " + std::to_string(backFrame) + " 2>/dev/null", false);
        return !managed(x, backId) && frame.find("IsViewable") == std::string::npos;
    }));
    EXPECT_EQ(find(x11::topLevels(dpy), backId), nullptr);
}

// The window at a point is the first window of the stacking list that holds
// it, whether the server's own answer serves (ordinary windows, a popup) or
// the full search must decide (an input-only window on top, the desktop
// window, the bare desktop).
TEST(X11Windows, TheWindowAtAPointIsTheFirstOfTheListThere) {
    XServer x({.width = 1200, .height = 800, .windowManager = true});
    ASSERT_TRUE(x.ok());
    x.spawn("exec xterm -T back -geometry 80x24+10+10");
    x.spawn("exec xterm -T front -geometry 40x10+300+200");
    unsigned long backId = x.waitForWindow("^back$");
    unsigned long frontId = x.waitForWindow("^front$");
    ASSERT_TRUE(backId && frontId);
    x.run("xdotool windowactivate --sync " + std::to_string(frontId));
    Display* dpy = connect(x);
    ASSERT_TRUE(dpy);

    // Windows of another client of this process: a desktop window under
    // everything, a popup, and an input-only window over the front xterm.
    Display* own = XOpenDisplay(x.display().c_str());
    ASSERT_TRUE(own);
    Window root = DefaultRootWindow(own);
    Window desktop = XCreateSimpleWindow(own, root, 0, 0, 1200, 800, 0, 0, 0);
    Atom type = XInternAtom(own, "_NET_WM_WINDOW_TYPE", False);
    Atom desktopType = XInternAtom(own, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(own, desktop, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktopType), 1);
    XSetWindowAttributes overrideRedirect{};
    overrideRedirect.override_redirect = True;
    Window popup = XCreateWindow(own, root, 700, 500, 100, 80, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect, &overrideRedirect);
    Window glass = XCreateWindow(own, root, 300, 200, 60, 40, 0, 0, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &overrideRedirect);
    XMapWindow(own, desktop);
    XMapRaised(own, popup);
    XMapRaised(own, glass);
    XSync(own, False);
    ASSERT_TRUE(waitUntil("the desktop window under the others", std::chrono::seconds(20), [&] {
        std::string tree = x.run("xwininfo -id " + std::to_string(desktop) + " 2>/dev/null", false);
        return tree.find("IsViewable") != std::string::npos;
    }));

    struct Case {
        const char* where;
        double x, y;
    };
    const Case cases[] = {
        {"front xterm", 450, 260},        {"back xterm only", 40, 40},
        {"popup", 750, 540},              {"input-only window over front", 320, 220},
        {"desktop window only", 1150, 750}, {"outside the screen", -50, 3000},
    };
    x11::Origin origin = x11::primaryOrigin(dpy);
    auto list = x11::topLevels(dpy);
    for (const Case& c : cases) {
        std::optional<x11::TopLevel> expected;
        for (const auto& top : list)
            if (platform::CGRectContainsPoint(top.bounds, {c.x, c.y})) {
                expected = top;
                break;
            }
        auto at = x11::topLevelAt(dpy, origin, {c.x, c.y});
        ASSERT_EQ(at.has_value(), expected.has_value()) << c.where;
        if (!at) continue;
        EXPECT_EQ(at->window, expected->window) << c.where;
        EXPECT_EQ(at->frame, expected->frame) << c.where;
        EXPECT_EQ(at->pid, expected->pid) << c.where;
        EXPECT_EQ(at->layer, expected->layer) << c.where;
        EXPECT_EQ(at->bounds.x, expected->bounds.x) << c.where;
        EXPECT_EQ(at->bounds.width, expected->bounds.width) << c.where;
    }
    // The points above reach every kind the list holds.
    EXPECT_EQ(x11::topLevelAt(dpy, origin, {750, 540}).value_or(x11::TopLevel{}).window, popup);
    EXPECT_EQ(x11::topLevelAt(dpy, origin, {450, 260}).value_or(x11::TopLevel{}).window, frontId);
    EXPECT_FALSE(x11::topLevelAt(dpy, origin, {1150, 750}).has_value());
    XCloseDisplay(own);
}

TEST(X11Windows, WithoutAWindowManagerTheClientsAreTheRootsChildren) {
    XServer x({.width = 1200, .height = 800});
    ASSERT_TRUE(x.ok());
    x.setMonitors({{"left", 0, 0, 600, 800}, {"main", 600, 0, 600, 800, true}});
    Child& term = x.spawn("exec xterm -T solo -geometry 40x10+700+100");
    unsigned long id = x.waitForWindow("^solo$");
    ASSERT_TRUE(id);
    Display* dpy = connect(x);
    auto list = x11::topLevels(dpy);
    const auto* top = find(list, id);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->frame, top->window);
    EXPECT_EQ(top->pid, term.pid());
    // Global space: the primary monitor's corner is the origin.
    EXPECT_EQ(top->bounds.x, 100);
    EXPECT_EQ(top->bounds.y, 100);
}

}  // namespace
