// What the shared Linux layer asks of the window system, from Plasma window
// management.
//
// Accessibility's screen is the layout for Xwayland clients; a native
// Wayland client counts from its own surface (GTK 3: its "screen"
// coordinates are its surface's), which KWin's scripting places
// (kwin_surfaces.cpp). A point over a native window is turned into that
// window's surface coordinates, and so is its frame.
#include <algorithm>
#include <cmath>

#include "plasma-window-management-client-protocol.h"

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

bool reachable() { return connection() != nullptr; }

// The session bus's own registry serves: nothing published on the desktop.
std::string accessibilityBus() { return {}; }

// The front window at a global point, and where its surface starts in the
// layout when it is a native Wayland window.
struct Under {
    PlasmaWindow window;
    std::optional<CGPoint> surface;
};
std::optional<Under> under(CGPoint global) {
    auto windows = plasmaWindows();
    if (!windows) return std::nullopt;
    for (PlasmaWindow& w : *windows) {
        if (!CGRectContainsPoint(w.frame, global)) continue;
        Under u{std::move(w), std::nullopt};
        if (Connection* c = existingConnection())
            if (auto s = surfaceOf(*c, u.window); s && !s->x11)
                u.surface = CGPoint{u.window.frame.x + s->offset.x, u.window.frame.y + s->offset.y};
        return u;
    }
    return std::nullopt;
}

std::optional<lnx::WindowAt> windowAt(CGPoint global) {
    auto u = under(global);
    if (!u) return std::nullopt;
    lnx::WindowAt at;
    at.pid = u->window.pid;
    at.frame = u->window.frame;
    at.active = (u->window.state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    if (u->surface) {
        at.frame.x -= u->surface->x;
        at.frame.y -= u->surface->y;
    }
    return at;
}

lnx::ScreenPoint toScreen(CGPoint global) {
    CGPoint p = global;
    if (auto u = under(global); u && u->surface) p = {global.x - u->surface->x, global.y - u->surface->y};
    return {int(std::lround(p.x)), int(std::lround(p.y))};
}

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
