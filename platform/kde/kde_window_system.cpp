// What the shared Linux layer asks of the window system, from Plasma window
// management.
//
// NOTE: the points are taken as global for accessibility too: right for
// Xwayland clients; a native Wayland GTK client reports its accessibles
// relative to its own surface, which the protocol doesn't place.
#include <algorithm>
#include <cmath>

#include "plasma-window-management-client-protocol.h"

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

bool reachable() { return connection() != nullptr; }

// The session bus's own registry serves: nothing published on the desktop.
std::string accessibilityBus() { return {}; }

std::optional<lnx::WindowAt> windowAt(CGPoint global) {
    auto windows = plasmaWindows();
    if (!windows) return std::nullopt;
    for (const PlasmaWindow& w : *windows)
        if (CGRectContainsPoint(w.frame, global)) {
            lnx::WindowAt at;
            at.pid = w.pid;
            at.frame = w.frame;
            return at;
        }
    return std::nullopt;
}

lnx::ScreenPoint toScreen(CGPoint global) { return {int(std::lround(global.x)), int(std::lround(global.y))}; }

bool hasWindow(int32_t pid) {
    auto windows = plasmaWindows();
    return windows && std::any_of(windows->begin(), windows->end(), [&](const PlasmaWindow& w) { return w.pid == pid; });
}

// The owner of the active window.
std::optional<int32_t> activePid() {
    auto windows = plasmaWindows();
    if (!windows) return std::nullopt;
    for (const PlasmaWindow& w : *windows)
        if (w.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE && w.pid > 0) return w.pid;
    return std::nullopt;
}

std::optional<std::vector<lnx::ListedWindow>> listedWindows() {
    auto windows = plasmaWindows();
    if (!windows) return std::nullopt;
    std::vector<lnx::ListedWindow> list;
    for (const PlasmaWindow& w : *windows) list.push_back({w.pid, w.frame, 0});
    return list;
}

// The names its windows go by: the app id (a desktop file's name, or the X11
// class) and the resource name.
std::vector<std::string> windowClasses(int32_t pid) {
    std::vector<std::string> classes;
    if (auto windows = plasmaWindows())
        for (const PlasmaWindow& w : *windows) {
            if (w.pid != pid) continue;
            for (const std::string* name : {&w.appId, &w.resourceName})
                if (!name->empty()) classes.push_back(*name);
        }
    return classes;
}

}  // namespace

const lnx::WindowSystem windowSystem{
    .reachable = reachable,
    .accessibilityBus = accessibilityBus,
    .windowAt = windowAt,
    .toScreen = toScreen,
    .hasWindow = hasWindow,
    .activePid = activePid,
    .windows = listedWindows,
    .windowClasses = windowClasses,
};

}  // namespace platform::kde
