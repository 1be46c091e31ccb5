// The window list, the frontmost application and running applications on X11.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_desktop.h"

namespace {

// A window property of 32-bit items (returned as longs by Xlib); empty when absent.
std::vector<unsigned long> property(Display* dpy, Window window, const char* name, Atom type) {
    Atom actualType;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1024, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

// True when an EWMH window manager runs: its check window names itself.
bool windowManagerRuns(Display* dpy) {
    auto check = property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty() || check[0] == None) return false;
    auto self = property(dpy, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !self.empty() && self[0] == check[0];
}

// The owner of a window: the X-Resource extension asks the server, which
// needs nothing from the client; _NET_WM_PID is the client's own word.
int32_t windowPid(Display* dpy, Window window) {
    int event, error;
    if (XResQueryExtension(dpy, &event, &error)) {
        XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(dpy, 1, &query, &count, &values) == Success) {
            int32_t pid = 0;
            for (long i = 0; i < count && pid <= 0; ++i)
                if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
            XResClientIdsDestroy(count, values);
            if (pid > 0) return pid;
        }
    }
    auto pid = property(dpy, window, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<int32_t>(pid[0]);
}

// The top-level window that holds a window: the root's child on its way up.
Window topLevelOf(Display* dpy, Window window) {
    Window root = DefaultRootWindow(dpy);
    while (window != None && window != root) {
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned int count;
        if (!XQueryTree(dpy, window, &rootReturn, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return None;
}

// Class and instance names of the process's on-screen windows.
std::vector<std::string> windowClasses(Display* dpy, int32_t pid) {
    std::vector<std::string> classes;
    for (const auto& top : x11::topLevels(dpy)) {
        if (top.pid != pid) continue;
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(dpy, top.window, &hint)) {
            if (hint.res_class && *hint.res_class) classes.push_back(hint.res_class);
            if (hint.res_name && *hint.res_name) classes.push_back(hint.res_name);
        }
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
    }
    return classes;
}

}  // namespace

namespace platform {

std::optional<Json> CGWindowListCopyWindowInfo(uint32_t, uint32_t) {
    // Always the on-screen windows without the desktop: the only list asked for.
    Display* dpy = x11::display();
    if (!dpy) return std::nullopt;
    Json list = Json::array();
    for (const auto& top : x11::topLevels(dpy)) {
        Json window = {{"kCGWindowLayer", top.layer},
                       {"kCGWindowBounds",
                        {{"X", top.bounds.x}, {"Y", top.bounds.y}, {"Width", top.bounds.width},
                         {"Height", top.bounds.height}}}};
        if (top.pid > 0) window["kCGWindowOwnerPID"] = top.pid;
        list.push_back(std::move(window));
    }
    return list;
}

std::optional<NSRunningApplication> frontmostApplication() {
    Display* dpy = x11::display();
    if (!dpy) return std::nullopt;
    int32_t pid = 0;
    {
        x11::ErrorTrap trap(dpy);
        Window front = None;
        if (windowManagerRuns(dpy)) {
            auto active = property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            if (!active.empty()) front = active[0];
        } else {
            // No window manager: the window with the keyboard focus.
            Window focus;
            int revert;
            XGetInputFocus(dpy, &focus, &revert);
            if (focus != None && focus != PointerRoot) front = topLevelOf(dpy, focus);
        }
        if (front != None) pid = windowPid(dpy, front);
        // A window that vanished meanwhile has no owner to report.
        if (trap.finish() != Success) pid = 0;
    }
    if (pid <= 0) return std::nullopt;
    return runningApplicationWithProcessIdentifier(pid);
}

std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    auto process = x11::process(pid);
    if (!process) return std::nullopt;
    std::vector<std::string> classes;
    if (Display* dpy = x11::display()) {
        x11::ErrorTrap trap(dpy);
        classes = windowClasses(dpy, pid);
    }
    NSRunningApplication app;
    app.processIdentifier = pid;
    if (auto entry = x11::desktopEntryFor(pid, *process, classes)) {
        if (!entry->name.empty()) app.localizedName = entry->name;
        if (entry->id.ends_with(".desktop")) app.bundleIdentifier = entry->id.substr(0, entry->id.size() - 8);
        if (!entry->path.empty()) app.bundlePath = entry->path;
    }
    if (!app.localizedName && !process->name.empty()) app.localizedName = process->name;
    if (!app.bundlePath && !process->executable.empty()) app.bundlePath = process->executable;
    return app;
}

}  // namespace platform
