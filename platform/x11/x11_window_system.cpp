// What the shared Linux code asks the window system, answered by the X server.
#include <X11/Xatom.h>

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/linux/linux.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_capabilities.h"

namespace x11 {

namespace {

// Window levels at or above this are menus, tooltips and the like.
constexpr int64_t popUpMenuLevel = 101;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> take(T* reply) {
    return {reply, &std::free};
}

bool reachable() { return display() != nullptr; }

// The root window property the AT-SPI bus launcher sets.
std::string accessibilityBus() {
    Display* dpy = display();
    if (!dpy) return "";
    return propertyBytes(dpy, DefaultRootWindow(dpy), atom(dpy, "AT_SPI_BUS"), AnyPropertyType);
}

// The frontmost top-level at a point, whatever its layer, in root coordinates.
std::optional<lnx::WindowAt> windowAtRoot(Display* dpy, Origin origin, platform::CGPoint global) {
    auto top = topLevelAt(dpy, origin, global);
    if (!top) return std::nullopt;
    lnx::WindowAt at;
    at.pid = top->pid;
    at.frame = {top->bounds.x + origin.x, top->bounds.y + origin.y, top->bounds.width, top->bounds.height};
    // Where the client's own window lies inside its frame: toolkits that
    // count from their window count from there.
    at.client = {top->clientBounds.x + origin.x, top->clientBounds.y + origin.y, top->clientBounds.width,
                 top->clientBounds.height};
    at.popup = top->layer >= popUpMenuLevel;
    return at;
}

std::optional<lnx::WindowAt> windowAt(platform::CGPoint global) {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    return windowAtRoot(dpy, primaryOrigin(dpy), global);
}

// Root coordinates are screen coordinates: no monitor layout to ask again.
std::optional<lnx::WindowAt> windowAtScreen(lnx::ScreenPoint point) {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    return windowAtRoot(dpy, Origin{}, {static_cast<double>(point.x), static_cast<double>(point.y)});
}

// The owner of the window the window manager calls active, else of the
// server's input focus.
std::optional<int32_t> activePid() {
    Display* dpy = display();
    if (!dpy || lost()) return std::nullopt;
    Window root = DefaultRootWindow(dpy);
    Window window = None;
    auto active = propertyValues(dpy, root, atom(dpy, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active.empty()) window = active[0];
    if (window == None) {
        xcb_connection_t* c = XGetXCBConnection(dpy);
        auto focus = take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (focus && focus->focus != root && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) window = focus->focus;
    }
    if (window == None) return std::nullopt;
    int32_t pid = ownerPids(dpy, {window}).front();
    if (pid <= 0) return std::nullopt;
    return pid;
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

}  // namespace

const lnx::WindowSystem windowSystem{
    .reachable = reachable,
    .accessibilityBus = accessibilityBus,
    .windowAt = windowAt,
    .toScreen = toScreen,
    .hasWindow = hasWindow,
    .activePid = activePid,
    .windowAtScreen = windowAtScreen,
    .windows = listedWindows,
    .windowClasses = windowClasses,
    .frontmostPid = frontmostPid,
};

}  // namespace x11
