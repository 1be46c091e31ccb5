// What the shared Linux code asks the window system, answered by the X server.
#include <X11/Xatom.h>

#include <cmath>

#include "platform/linux/linux.h"
#include "platform/x11/x11.h"

namespace x11 {

namespace {

bool reachable() { return display() != nullptr; }

// The root window property the AT-SPI bus launcher sets.
std::string accessibilityBus() {
    Display* dpy = display();
    if (!dpy) return "";
    return propertyBytes(dpy, DefaultRootWindow(dpy), atom(dpy, "AT_SPI_BUS"), AnyPropertyType);
}

// The frontmost top-level at a point, whatever its layer, in root coordinates.
std::optional<lnx::WindowAt> windowAt(platform::CGPoint global) {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    Origin origin = primaryOrigin(dpy);
    for (const TopLevel& top : topLevels(dpy)) {
        if (!platform::CGRectContainsPoint(top.bounds, global)) continue;
        return lnx::WindowAt{top.pid, {top.bounds.x + origin.x, top.bounds.y + origin.y, top.bounds.width,
                                       top.bounds.height}};
    }
    return std::nullopt;
}

lnx::ScreenPoint toScreen(platform::CGPoint global) {
    Display* dpy = display();
    Origin origin = dpy ? primaryOrigin(dpy) : Origin{};
    return {static_cast<int>(global.x) + origin.x, static_cast<int>(global.y) + origin.y};
}

bool hasWindow(int32_t pid) {
    Display* dpy = display();
    if (!dpy) return false;
    for (const auto& top : topLevels(dpy))
        if (top.pid == pid) return true;
    return false;
}

constexpr lnx::WindowSystem windows{reachable, accessibilityBus, windowAt, toScreen, hasWindow};

}  // namespace

const lnx::WindowSystem& windowSystem() { return windows; }

}  // namespace x11
