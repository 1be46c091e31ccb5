// The window list straight from the X11 backend, against real windows under
// a real window manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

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
    for (int i = 0; i < 100 && find(x11::topLevels(dpy), frontId)->layer == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(find(x11::topLevels(dpy), frontId)->layer, 3);
    x.run("xdotool windowunmap --sync " + std::to_string(backId));
    EXPECT_EQ(find(x11::topLevels(dpy), backId), nullptr);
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
