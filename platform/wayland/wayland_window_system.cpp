// What the shared Linux layer asks of the window system, from sway's tree.
//
// GTK on Wayland gives accessible extents relative to its own surface, so
// the "screen" a point is looked up in is the surface of the window under it;
// Xwayland clients see the layout itself.
#include <algorithm>
#include <cmath>

#include "platform/linux/linux.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland.h"

namespace platform::wayland {

namespace {

bool reachable() { return context() != nullptr; }

// The session bus's own registry serves: nothing published on the desktop.
std::string accessibilityBus() { return {}; }

std::optional<SwayWindow> windowUnder(CGPoint global) {
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    for (const SwayWindow& w : *windows)
        if (CGRectContainsPoint(w.bounds, global)) return w;
    return std::nullopt;
}

std::optional<lnx::WindowAt> windowAt(CGPoint global) {
    auto w = windowUnder(global);
    if (!w) return std::nullopt;
    // In the coordinates the window's accessibles use.
    CGRect frame = w->bounds;
    if (!w->xwayland) frame = {w->bounds.x - w->surface.x, w->bounds.y - w->surface.y, w->bounds.width, w->bounds.height};
    lnx::WindowAt at;
    at.pid = w->pid;
    at.frame = frame;
    return at;
}

lnx::ScreenPoint toScreen(CGPoint global) {
    auto w = windowUnder(global);
    if (w && !w->xwayland) global = {global.x - w->surface.x, global.y - w->surface.y};
    return {int(std::lround(global.x)), int(std::lround(global.y))};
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

}  // namespace

const lnx::WindowSystem& windowSystem() {
    static const lnx::WindowSystem system{reachable, accessibilityBus, windowAt, toScreen, hasWindow, activePid};
    return system;
}

}  // namespace platform::wayland
