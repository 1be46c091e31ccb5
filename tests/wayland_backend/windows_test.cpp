// The Wayland backend's windows, applications and state on a private
// headless sway, against what swaymsg reports.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
namespace wl = platform::wayland;

// One listed window as the tests compare it: owner pid and bounds, equal only when every field is
// equal exactly.
struct Listed {
    int32_t pid;
    double x, y, width, height;
    bool operator==(const Listed&) const = default;
};

// The on-screen windows without desktop elements, in the backend's order, which the tests expect
// to be front to back.
std::vector<Listed> windowList() {
    std::vector<Listed> list;
    auto windows = wl::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionOnScreenOnly |
                                                      platform::kCGWindowListExcludeDesktopElements,
                                                  platform::kCGNullWindowID);
    // A null list fails the test but still yields an empty list, so the caller's own comparison
    // runs and reports too.
    EXPECT_TRUE(windows.windows);
    if (!windows.windows) return list;
    for (const auto& w : *windows.windows) {
        // Every listed window must be on layer 0; a window with no bounds counts as a zero
        // rectangle and one with no owner as pid 0.
        EXPECT_EQ(w.layer, 0);
        platform::CGRect b = w.bounds.value_or(platform::CGRect{});
        list.push_back({w.ownerPID.value_or(0), b.x, b.y, b.width, b.height});
    }
    return list;
}

// One line per window, "pid @x,y WxH" with values cut to integers, for failure messages.
std::string describe(const std::vector<Listed>& list) {
    std::string s;
    for (const auto& l : list)
        s += std::to_string(l.pid) + " @" + std::to_string(int(l.x)) + "," + std::to_string(int(l.y)) + " " +
             std::to_string(int(l.width)) + "x" + std::to_string(int(l.height)) + "\n";
    return s;
}

// The window list once it is `want`, or as it stands when 10 s have passed:
// a busy client may still commit a size sway asked of it earlier.
std::vector<Listed> windowListSoon(const std::vector<Listed>& want) {
    // Polled every 50 ms; the list as it stands is returned even on timeout, so the caller's
    // EXPECT shows what was there.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto list = windowList();
        if (list == want || std::chrono::steady_clock::now() > end) return list;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// 0 when no application is frontmost, which matches no witness's pid.
int32_t frontmostPid() {
    auto app = wl::frontmostApplication();
    return app ? app->processIdentifier : 0;
}

class WaylandWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.ok());
        // Points the backend at this test's own sway before any backend call is made.
        sway.useInThisProcess();
    }
    // Drops the backend's connection before the fixture's sway member is destroyed.
    void TearDown() override { wl::disconnect(); }

    // Two outputs: 1280x720 at the origin and 1024x768 to its right, starting at x 1280.
    Sway sway{Sway::Options{{{1280, 720, 0, 0}, {1024, 768, 1280, 0}}, true}};
};

TEST_F(WaylandWindows, ListAndFrontmostFollowFocusAndStacking) {
    // Each witness asks for its place and size, and the list is expected to report exactly those
    // bounds.
    GtkWitness a(sway, "window-a", "pointer", 100, 100, 400, 300);
    GtkWitness b(sway, "window-b", "pointer", 300, 200, 400, 300);
    // b came last and has the focus: it is on top.
    std::vector<Listed> bOnTop{{b.pid(), 300, 200, 400, 300}, {a.pid(), 100, 100, 400, 300}};
    auto list = windowListSoon(bOnTop);
    EXPECT_EQ(list, bOnTop) << describe(list);
    EXPECT_EQ(frontmostPid(), b.pid());

    // The title match is anchored at both ends so "window-a" alone gets the focus; the order is
    // checked only once sway reports the focus moved.
    sway.command("[title=\"^window-a$\"] focus");
    ASSERT_TRUE(sway.waitForFocus("window-a"));
    std::vector<Listed> aOnTop{{a.pid(), 100, 100, 400, 300}, {b.pid(), 300, 200, 400, 300}};
    list = windowListSoon(aOnTop);
    EXPECT_EQ(list, aOnTop) << describe(list);
    EXPECT_EQ(frontmostPid(), a.pid());

    // A window on another workspace is not on screen.
    sway.command("[title=\"^window-b$\"] move to workspace 9");
    std::vector<Listed> aAlone{{a.pid(), 100, 100, 400, 300}};
    list = windowListSoon(aAlone);
    EXPECT_EQ(list, aAlone) << describe(list);

    auto app = wl::runningApplicationWithProcessIdentifier(a.pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->processIdentifier, a.pid());
    // The witness runs under python3, so that is the name its process reports.
    EXPECT_EQ(app->localizedName.value_or(""), "python3");
}

TEST_F(WaylandWindows, XwaylandWindowsAreListedWithTheirOwners) {
    // An X display from sway is needed for the X11 client spawned next.
    ASSERT_FALSE(sway.xDisplay().empty());
    Child& x = sway.spawn("GDK_BACKEND=x11 exec /usr/bin/python3 " DESKHAND_SOURCE_DIR
                          "/tests/wayland/apps/gtk_witness.py x11-window pointer 300 200");
    auto node = sway.waitForWindow("x11-window");
    ASSERT_TRUE(node) << x.stderrText();
    EXPECT_EQ((*node)["shell"], "xwayland");
    // Floating at 1400,100 puts the window on the second output; the focus makes it the top of the
    // list, so it must be list[0].
    sway.command("[title=\"^x11-window$\"] floating enable, move absolute position 1400 100, focus");
    ASSERT_TRUE(sway.waitForFocus("x11-window"));
    auto tree = sway.msg("get_tree");
    // The expected bounds are sway's own rect for the one node of that title.
    auto found = swayNodes(tree, [](const nlohmann::json& n) { return n.value("name", nlohmann::json()) == "x11-window"; });
    ASSERT_EQ(found.size(), 1u);
    const auto& rect = found[0]["rect"];
    auto list = windowList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], (Listed{x.pid(), rect["x"], rect["y"], rect["width"], rect["height"]})) << describe(list);
    EXPECT_EQ(frontmostPid(), x.pid());
}

TEST_F(WaylandWindows, IdleTimeLeavesTheAgentsOwnInputOut) {
    // No position before the agent has placed the pointer.
    EXPECT_FALSE(wl::CGEventCreate(nullptr));
    // This reading is discarded; the one that counts comes after 600 ms with no input at all, so
    // it must be at least 0.5 s.
    wl::CGEventSourceSecondsSinceLastEventType(platform::kCGEventSourceStateHIDSystemState,
                                               platform::kCGAnyInputEventType);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    double before = wl::CGEventSourceSecondsSinceLastEventType(platform::kCGEventSourceStateHIDSystemState,
                                                               platform::kCGAnyInputEventType);
    EXPECT_GE(before, 0.5);
    // Five pointer moves, x 100 to 104, posted by the agent itself; afterwards a pointer position
    // exists.
    for (int i = 0; i < 5; ++i) {
        auto move = wl::CGEventCreateMouseEvent(nullptr, platform::kCGEventMouseMoved, {100.0 + i, 100}, 0);
        wl::CGEventPost(platform::kCGHIDEventTap, *move);
    }
    ASSERT_TRUE(wl::CGEventCreate(nullptr));
    // 400 ms later the idle time must have grown by at least 0.3 s, which fails if the agent's own
    // moves reset it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    double after = wl::CGEventSourceSecondsSinceLastEventType(platform::kCGEventSourceStateHIDSystemState,
                                                              platform::kCGAnyInputEventType);
    EXPECT_GE(after, before + 0.3) << "the agent's own moves counted as the user's";
    // Another client's input is the user's.
    sway.run("wtype -s 10 q");
    // Another client's key press must bring the idle time below `after`; it is polled every 20 ms
    // for up to 10 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double seen = after;
    while (std::chrono::steady_clock::now() < end) {
        seen = wl::CGEventSourceSecondsSinceLastEventType(platform::kCGEventSourceStateHIDSystemState,
                                                          platform::kCGAnyInputEventType);
        if (seen < after) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(seen, after) << "another client's keys didn't count";
}

}  // namespace
