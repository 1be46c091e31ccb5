// What the shared Linux layer asks of the window system, from sway's tree.
//
// GTK on Wayland gives accessible extents relative to its own surface, so
// the "screen" a point is looked up in is the surface of the window under it;
// Xwayland clients see the layout itself. toScreen keeps the window it found
// on the connection, and windowAtScreen takes it: sway's tree is read once
// an element lookup.
#include <algorithm>
#include <cmath>

#include "platform/linux/linux.h"
#include "platform/wayland/sway/sway_ipc.h"
#include "platform/wayland/wayland.h"

namespace platform::wayland {

namespace {

bool reachable() { return context() != nullptr; }

// The session bus's own registry serves: nothing published on the desktop.
std::string accessibilityBus() { return {}; }

std::optional<SwayWindow> windowUnder(const std::vector<SwayWindow>& windows, CGPoint global) {
    for (const SwayWindow& w : windows)
        if (CGRectContainsPoint(w.bounds, global)) return w;
    return std::nullopt;
}

// The window in the coordinates its accessibles use.
lnx::WindowAt placed(const SwayWindow& w) {
    CGRect frame = w.bounds;
    if (!w.xwayland) frame = {w.bounds.x - w.surface.x, w.bounds.y - w.surface.y, w.bounds.width, w.bounds.height};
    lnx::WindowAt at;
    at.pid = w.pid;
    at.frame = frame;
    return at;
}

std::optional<lnx::WindowAt> windowAt(CGPoint global) {
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    auto w = windowUnder(*windows, global);
    if (!w) return std::nullopt;
    return placed(*w);
}

lnx::ScreenPoint toScreen(CGPoint global) {
    auto windows = swayWindows();
    std::optional<SwayWindow> w = windows ? windowUnder(*windows, global) : std::nullopt;
    if (w && !w->xwayland) global = {global.x - w->surface.x, global.y - w->surface.y};
    lnx::ScreenPoint point{int(std::lround(global.x)), int(std::lround(global.y))};
    if (Context* c = existingContext())
        c->lookup = WindowLookup{point, w ? std::optional(placed(*w)) : std::nullopt};
    return point;
}

// The window toScreen just found for this point; without one, the point
// taken as global (what it is for Xwayland clients).
std::optional<lnx::WindowAt> windowAtScreen(lnx::ScreenPoint point) {
    Context* c = existingContext();
    if (c && c->lookup && c->lookup->point.x == point.x && c->lookup->point.y == point.y) {
        auto window = std::move(c->lookup->window);
        c->lookup.reset();
        return window;
    }
    return windowAt({double(point.x), double(point.y)});
}

bool hasWindow(int32_t pid) {
    auto windows = swayWindows();
    return windows && std::any_of(windows->begin(), windows->end(), [&](const SwayWindow& w) { return w.pid == pid; });
}

// The owner of the focused window.
std::optional<int32_t> activePid() {
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    for (const SwayWindow& w : *windows)
        if (w.focused && w.pid > 0) return w.pid;
    return std::nullopt;
}

std::optional<std::vector<lnx::ListedWindow>> listedWindows() {
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    std::vector<lnx::ListedWindow> list;
    for (const SwayWindow& w : *windows) list.push_back({w.pid, w.bounds, 0});
    return list;
}

// The names its windows go by: app_id, or the X11 class and instance.
std::vector<std::string> windowClasses(int32_t pid) {
    std::vector<std::string> classes;
    if (auto windows = swayWindows())
        for (const SwayWindow& w : *windows) {
            if (w.pid != pid) continue;
            for (const std::string* name : {&w.appId, &w.windowClass, &w.windowInstance})
                if (!name->empty()) classes.push_back(*name);
        }
    return classes;
}

}  // namespace

const lnx::WindowSystem swayWindowSystem{
    .reachable = reachable,
    .accessibilityBus = accessibilityBus,
    .windowAt = windowAt,
    .toScreen = toScreen,
    .hasWindow = hasWindow,
    .activePid = activePid,
    .windowAtScreen = windowAtScreen,
    .windows = listedWindows,
    .windowClasses = windowClasses,
};

}  // namespace platform::wayland
