// What the shared Linux layer asks of the window system, from the deskhand
// shell extension. Without the extension the desktop is still reachable
// (input, capture, the accessibility bus and launching work), but nothing is
// known about its windows: the window list is unsupported, with the
// extension's problem as the reason.
#include <algorithm>
#include <cmath>

#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/gnome_shell.h"

namespace platform::gnome {

const ShellWindow* windowUnder(const ShellWindows& shown, CGPoint global) {
    CGPoint stage{global.x + shown.origin.x, global.y + shown.origin.y};
    for (const ShellWindow& w : shown.windows)
        if (CGRectContainsPoint(w.frame, stage)) return &w;
    return nullptr;
}

// A Wayland client counts in its surface's units from the buffer's corner.
lnx::WindowAt placed(const ShellWindow& w) {
    CGPoint from = w.x11 ? CGPoint{} : CGPoint{w.buffer.x, w.buffer.y};
    double per = w.x11 ? 1 : w.surfaceScale;
    auto moved = [&](const CGRect& r) {
        return CGRect{(r.x - from.x) / per, (r.y - from.y) / per, r.width / per, r.height / per};
    };
    lnx::WindowAt at;
    at.pid = w.pid;
    at.frame = moved(w.frame);
    at.client = moved(w.client);
    at.popup = isPopup(w);
    return at;
}

lnx::ScreenPoint screenPoint(const ShellWindows& shown, CGPoint global) {
    CGPoint p{global.x + shown.origin.x, global.y + shown.origin.y};
    if (const ShellWindow* w = windowUnder(shown, global); w && !w->x11)
        p = {(p.x - w->buffer.x) / w->surfaceScale, (p.y - w->buffer.y) / w->surfaceScale};
    return {int(std::floor(p.x)), int(std::floor(p.y))};
}

void setSurfaceScales(ShellWindows& shown, const std::vector<Monitor>& monitors) {
    for (ShellWindow& w : shown.windows) {
        if (w.x11) continue;
        w.surfaceScale = 1;
        for (const Monitor& m : monitors) {
            bool overlaps = m.frame.x < w.frame.x + w.frame.width && w.frame.x < m.frame.x + m.frame.width &&
                            m.frame.y < w.frame.y + w.frame.height && w.frame.y < m.frame.y + m.frame.height;
            if (overlaps) w.surfaceScale = std::max(w.surfaceScale, m.surfaceScale);
        }
    }
}

namespace {

std::optional<ShellWindows> shown() {
    Context* c = context();
    if (!c) return std::nullopt;
    return askWindows(*c).value;
}

// The shown windows with their surfaces' scales, for converting points.
std::optional<ShellWindows> shownScaled() {
    Context* c = context();
    if (!c) return std::nullopt;
    auto windows = askWindows(*c).value;
    if (windows) setSurfaceScales(*windows, currentMonitors(*c));
    return windows;
}

bool reachable() { return context() != nullptr; }

// The session bus's own registry (org.a11y.Bus) serves.
std::string accessibilityBus() { return {}; }

std::optional<lnx::WindowAt> windowAt(CGPoint global) {
    auto windows = shownScaled();
    if (!windows) return std::nullopt;
    const ShellWindow* w = windowUnder(*windows, global);
    if (!w) return std::nullopt;
    return placed(*w);
}

// Without the extension a point is taken for a point of Xwayland's root,
// which is right for X11 clients.
lnx::ScreenPoint toScreen(CGPoint global) {
    auto windows = shownScaled();
    if (!windows) return {int(std::lround(global.x)), int(std::lround(global.y))};
    return screenPoint(*windows, global);
}

bool hasWindow(int32_t pid) {
    auto windows = shown();
    return windows && std::any_of(windows->windows.begin(), windows->windows.end(),
                                  [&](const ShellWindow& w) { return w.pid == pid; });
}

// The owner of the focused window.
std::optional<int32_t> activePid() {
    auto windows = shown();
    if (!windows) return std::nullopt;
    for (const ShellWindow& w : windows->windows)
        if (w.focused && w.pid > 0) return w.pid;
    return std::nullopt;
}

// The focused window's owner; while the shell itself has the focus (the
// overview, a shell menu), the owner of the front ordinary window.
std::optional<int32_t> frontmostPid() {
    auto windows = shown();
    if (!windows) return std::nullopt;
    for (const ShellWindow& w : windows->windows)
        if (w.focused && w.pid > 0) return w.pid;
    for (const ShellWindow& w : windows->windows)
        if (layerOf(w) == 0 && w.pid > 0) return w.pid;
    return std::nullopt;
}

std::optional<std::vector<lnx::ListedWindow>> listedWindows() {
    auto windows = shown();
    if (!windows) return std::nullopt;
    std::vector<lnx::ListedWindow> list;
    for (const ShellWindow& w : windows->windows) {
        CGRect frame{w.frame.x - windows->origin.x, w.frame.y - windows->origin.y, w.frame.width, w.frame.height};
        list.push_back({w.pid, frame, layerOf(w)});
    }
    return list;
}

// Why the window list is unavailable.
std::string windowsProblem() {
    Context* c = context();
    if (!c) return {};
    return askWindows(*c).problem;
}

// The names its windows go by: the desktop entry the shell matched them to,
// the GApplication id (a D-Bus-activated entry's id), the X11 class and
// instance (the app id on Wayland).
std::vector<std::string> windowClasses(int32_t pid) {
    std::vector<std::string> classes;
    auto windows = shown();
    if (!windows) return classes;
    auto add = [&](std::string name) {
        if (!name.empty() && std::find(classes.begin(), classes.end(), name) == classes.end())
            classes.push_back(std::move(name));
    };
    for (const ShellWindow& w : windows->windows) {
        if (w.pid != pid) continue;
        std::string entry = w.appId;
        if (entry.ends_with(".desktop")) entry.resize(entry.size() - 8);
        add(entry);
        add(w.applicationId);
        add(w.wmClass);
        add(w.wmInstance);
    }
    return classes;
}

}  // namespace

const lnx::WindowSystem shellWindows{
    .reachable = reachable,
    .accessibilityBus = accessibilityBus,
    .windowAt = windowAt,
    .toScreen = toScreen,
    .hasWindow = hasWindow,
    .activePid = activePid,
    .windows = listedWindows,
    .windowClasses = windowClasses,
    .frontmostPid = frontmostPid,
    .windowsProblem = windowsProblem,
};

}  // namespace platform::gnome
