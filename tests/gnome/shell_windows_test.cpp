// The shell extension's window facts as the window system reads them: the
// reply's form, the window at a point by stacking, and the coordinates each
// kind of client's accessibles count in. No shell needed.
#include <gtest/gtest.h>

#include "platform/gnome/gnome_shell.h"

namespace {

using namespace platform::gnome;
using platform::CGPoint;
using platform::CGRect;

GVariant* parsed(const char* text) {
    GError* error = nullptr;
    GVariant* v = g_variant_parse(G_VARIANT_TYPE("((ii)a(u(iiii)(iiii)(iiii)bubbbssss))"), text, nullptr, nullptr,
                                  &error);
    EXPECT_TRUE(v) << (error ? error->message : "");
    g_clear_error(&error);
    return g_variant_ref_sink(v);
}

// A GTK 3 window on Wayland: frame without the shadow, buffer and client
// with it (as mutter reports them).
ShellWindow waylandWindow(int32_t pid, CGRect frame, double shadow) {
    ShellWindow w;
    w.pid = pid;
    w.frame = frame;
    w.buffer = {frame.x - shadow, frame.y - shadow, frame.width + 2 * shadow, frame.height + 2 * shadow};
    w.client = w.buffer;
    return w;
}

// An X11 client with a title bar of mutter's.
ShellWindow x11Window(int32_t pid, CGRect frame, double titleBar) {
    ShellWindow w;
    w.pid = pid;
    w.x11 = true;
    w.frame = frame;
    w.client = {frame.x, frame.y + titleBar, frame.width, frame.height - titleBar};
    w.buffer = {frame.x - 10, frame.y - 8, frame.width + 20, frame.height + 18};
    return w;
}

TEST(ShellWindows, TheRepliesFormIsReadWhole) {
    GVariant* reply = parsed(
        "((5, 0), [(uint32 42, (38, 36, 400, 337), (12, 13, 452, 389), (12, 13, 452, 389), true, uint32 0, false, "
        "false, false, 'org.gnome.TextEditor', 'org.gnome.TextEditor', 'org.gnome.TextEditor', 'org.gnome.TextEditor.desktop'), "
        "(uint32 7, (0, 0, 10, 20), (0, 5, 10, 15), (-1, -1, 12, 22), false, uint32 10, true, true, true, "
        "'XTerm', 'xterm', '', '')])");
    auto shown = windowsFromReply(reply);
    g_variant_unref(reply);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->origin.x, 5);
    ASSERT_EQ(shown->windows.size(), 2u);
    const ShellWindow& a = shown->windows[0];
    EXPECT_EQ(a.pid, 42);
    EXPECT_EQ(a.frame.x, 38);
    EXPECT_EQ(a.frame.height, 337);
    EXPECT_EQ(a.buffer.x, 12);
    EXPECT_TRUE(a.focused);
    EXPECT_FALSE(a.x11);
    EXPECT_EQ(a.applicationId, "org.gnome.TextEditor");
    EXPECT_EQ(a.appId, "org.gnome.TextEditor.desktop");
    const ShellWindow& b = shown->windows[1];
    EXPECT_EQ(b.client.y, 5);
    EXPECT_EQ(b.type, 10u);
    EXPECT_TRUE(b.overrideRedirect && b.above && b.x11);
    EXPECT_EQ(b.wmInstance, "xterm");

    GVariant* other = g_variant_ref_sink(g_variant_new("(s)", "windows"));
    EXPECT_FALSE(windowsFromReply(other));
    g_variant_unref(other);
}

// A GTK 3 form of 420x320 on Wayland on a monitor at scale 2 in a layout of
// pixels, as mutter 43 reported it: everything on the stage twice its size
// in the surface (472x409 with its shadow).
ShellWindow waylandWindowAtScale2(int32_t pid) {
    ShellWindow w = waylandWindow(pid, {620, 150, 840, 714}, 52);
    w.buffer = {568, 104, 944, 818};
    w.surfaceScale = 2;
    return w;
}

TEST(ShellWindows, PointsLandInTheCoordinatesOfTheWindowUnderThem) {
    struct Case {
        const char* what;
        CGPoint origin;  // the primary monitor's top-left on the stage
        std::vector<ShellWindow> windows;
        CGPoint global;
        int32_t pid;                    // of the window found, 0: none
        lnx::ScreenPoint screen;        // what its accessibles count in
        CGRect frame;                   // the frame as they count it
    };
    const Case cases[] = {
        {"a Wayland client counts from its surface, shadow included",
         {0, 0}, {waylandWindow(1, {38, 36, 400, 337}, 26)}, {100, 100}, 1, {88, 90}, {26, 26, 400, 337}},
        {"an X11 client counts from Xwayland's root",
         {0, 0}, {x11Window(2, {38, 373, 300, 237}, 37)}, {100, 450}, 2, {100, 450}, {38, 373, 300, 237}},
        {"the front one of two overlapping windows",
         {0, 0}, {waylandWindow(3, {300, 200, 400, 300}, 10), x11Window(2, {100, 100, 400, 300}, 30)}, {350, 250}, 3,
         {60, 60}, {10, 10, 400, 300}},
        {"the one behind, where the front one doesn't reach",
         {0, 0}, {waylandWindow(3, {300, 200, 400, 300}, 10), x11Window(2, {100, 100, 400, 300}, 30)}, {150, 150}, 2,
         {150, 150}, {100, 100, 400, 300}},
        {"a shadow is not the window: the one behind owns the point",
         {0, 0}, {waylandWindow(3, {300, 200, 400, 300}, 20), x11Window(2, {100, 100, 400, 300}, 30)}, {290, 250}, 2,
         {290, 250}, {100, 100, 400, 300}},
        {"a right edge is outside",
         {0, 0}, {waylandWindow(1, {0, 0, 400, 300}, 0)}, {400, 10}, 0, {400, 10}, {}},
        {"a monitor left of the primary one: global points are negative there",
         {1024, 0}, {waylandWindow(4, {100, 50, 300, 200}, 12), x11Window(5, {1100, 50, 300, 200}, 30)}, {-800, 100}, 4,
         {136, 62}, {12, 12, 300, 200}},
        {"and an X11 client on the primary one counts from the root there",
         {1024, 0}, {waylandWindow(4, {100, 50, 300, 200}, 12), x11Window(5, {1100, 50, 300, 200}, 30)}, {100, 100}, 5,
         {1124, 100}, {1100, 50, 300, 200}},
        {"over no window the point is the root's",
         {1024, 0}, {}, {-24, 7}, 0, {1000, 7}, {}},
        {"a Wayland client drawn at scale 2 counts in its surface's units",
         {0, 0}, {waylandWindowAtScale2(6)}, {654, 258}, 6, {43, 77}, {26, 23, 420, 357}},
        {"and a stage pixel between two of its units is in the first",
         {0, 0}, {waylandWindowAtScale2(6)}, {655, 259}, 6, {43, 77}, {26, 23, 420, 357}},
        {"its scale leaves an X11 client beside it alone",
         {0, 0}, {waylandWindowAtScale2(6), x11Window(2, {2000, 100, 400, 300}, 37)}, {2100, 200}, 2, {2100, 200},
         {2000, 100, 400, 300}},
    };
    for (const Case& c : cases) {
        ShellWindows shown{c.origin, c.windows};
        const ShellWindow* w = windowUnder(shown, c.global);
        EXPECT_EQ(w ? w->pid : 0, c.pid) << c.what;
        lnx::ScreenPoint p = screenPoint(shown, c.global);
        EXPECT_EQ(p.x, c.screen.x) << c.what;
        EXPECT_EQ(p.y, c.screen.y) << c.what;
        if (!w) continue;
        lnx::WindowAt at = placed(*w);
        EXPECT_EQ(at.frame.x, c.frame.x) << c.what;
        EXPECT_EQ(at.frame.y, c.frame.y) << c.what;
        EXPECT_EQ(at.frame.width, c.frame.width) << c.what;
        // The point lies in the placed frame as it lies in the window.
        EXPECT_TRUE(platform::CGRectContainsPoint(at.frame, {double(p.x), double(p.y)})) << c.what;
    }
}

TEST(ShellWindows, AWaylandClientIsDrawnAtTheHighestScaleOfTheMonitorsItOverlaps) {
    // A monitor at scale 2 and one at 1 beside it, laid out in pixels; then
    // the same laid out in points, where every surface unit is a point.
    const std::vector<Monitor> pixels = {{"Meta-0", {0, 0, 1920, 1080}, 1, 2}, {"Meta-1", {1920, 0, 1280, 1024}, 1, 1}};
    const std::vector<Monitor> points = {{"Meta-0", {0, 0, 960, 540}, 2, 1}, {"Meta-1", {960, 0, 1280, 1024}, 1, 1}};
    struct Case {
        const char* what;
        const std::vector<Monitor>& monitors;
        ShellWindow window;
        double scale;
    };
    const Case cases[] = {
        {"on the scaled monitor", pixels, waylandWindow(1, {100, 100, 400, 300}, 20), 2},
        {"on the other", pixels, waylandWindow(1, {2000, 100, 400, 300}, 20), 1},
        {"across both", pixels, waylandWindow(1, {1800, 100, 400, 300}, 20), 2},
        {"its shadow alone on the scaled one", pixels, waylandWindow(1, {1925, 100, 400, 300}, 20), 1},
        {"an X11 client is Xwayland's, never scaled", pixels, x11Window(1, {100, 100, 400, 300}, 37), 1},
        {"in a layout of points", points, waylandWindow(1, {100, 100, 400, 300}, 20), 1},
    };
    for (const Case& c : cases) {
        ShellWindows shown{{0, 0}, {c.window}};
        setSurfaceScales(shown, c.monitors);
        EXPECT_EQ(shown.windows[0].surfaceScale, c.scale) << c.what;
    }
}

TEST(ShellWindows, OnlyOrdinaryWindowsAreOfLayerZero) {
    struct Case {
        uint32_t type;  // Meta.WindowType
        bool overrideRedirect, above;
        int64_t layer;
        bool popup;
    };
    const Case cases[] = {
        {0, false, false, 0, false},    // normal
        {3, false, false, 0, false},    // dialog
        {4, false, false, 0, false},    // modal dialog
        {7, false, false, 0, false},    // utility
        {0, false, true, 3, false},     // kept above
        {2, false, false, 20, false},   // dock
        {9, false, false, 101, true},   // dropdown menu (a Wayland popup)
        {10, true, false, 101, true},   // popup menu
        {11, true, false, 101, true},   // tooltip
        {15, true, false, 101, true},   // another override-redirect window
        {14, true, false, 500, false},  // dragged
    };
    for (const Case& c : cases) {
        ShellWindow w;
        w.type = c.type;
        w.overrideRedirect = c.overrideRedirect;
        w.above = c.above;
        EXPECT_EQ(layerOf(w), c.layer) << "type " << c.type;
        EXPECT_EQ(isPopup(w), c.popup) << "type " << c.type;
    }
}

TEST(ShellWindows, AnInactiveExtensionSaysWhatToDo) {
    struct Case {
        std::optional<double> state;  // the shell's ExtensionState, none: unknown to the shell
        std::string error;
        const char* says;
    };
    const Case cases[] = {
        {std::nullopt, "", "is not active: install it, enable it (gnome-extensions enable deskhand@deskhand.dev) and "
                           "log in again."},
        {2, "", "is disabled: enable it (gnome-extensions enable deskhand@deskhand.dev)."},
        {6, "", "is disabled: enable it"},
        {3, "SyntaxError: bad", "failed: SyntaxError: bad."},
        {4, "", "does not support this version of GNOME Shell."},
        {1, "", "is enabled but not running: log out and in again."},
    };
    for (const Case& c : cases) {
        std::string text = inactiveExtensionText(c.state, c.error);
        EXPECT_TRUE(text.starts_with("The deskhand GNOME Shell extension ")) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

}  // namespace
