// The window list, the frontmost application and running applications on X11.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/x11/x11.h"
#include "platform/linux/desktop_entries.h"

namespace {

// True when an EWMH window manager runs: its check window names itself.
bool windowManagerRuns(Display* dpy) {
    Atom check = x11::atom(dpy, "_NET_SUPPORTING_WM_CHECK");
    auto window = x11::propertyValues(dpy, DefaultRootWindow(dpy), check, XA_WINDOW);
    if (window.empty() || window[0] == None) return false;
    auto self = x11::propertyValues(dpy, window[0], check, XA_WINDOW);
    return !self.empty() && self[0] == window[0];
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

namespace platform::x11_ops {

CGWindowList CGWindowListCopyWindowInfo(uint32_t, uint32_t) {
    // Always the on-screen windows without the desktop: the only list asked for.
    Display* dpy = x11::display();
    if (!dpy) return {};
    std::vector<CGWindowInfo> list;
    for (const auto& top : x11::topLevels(dpy)) {
        CGWindowInfo window{top.layer, top.bounds, std::nullopt};
        if (top.pid > 0) window.ownerPID = top.pid;
        list.push_back(window);
    }
    return {std::move(list), false};
}

std::optional<NSRunningApplication> frontmostApplication() {
    Display* dpy = x11::display();
    if (!dpy) return std::nullopt;
    int32_t pid = 0;
    {
        x11::ErrorTrap trap(dpy);
        Window front = None;
        if (windowManagerRuns(dpy)) {
            auto active = x11::propertyValues(dpy, DefaultRootWindow(dpy), x11::atom(dpy, "_NET_ACTIVE_WINDOW"),
                                              XA_WINDOW);
            if (!active.empty()) front = active[0];
        } else {
            // No window manager: the window with the keyboard focus.
            Window focus;
            int revert;
            XGetInputFocus(dpy, &focus, &revert);
            if (focus != None && focus != PointerRoot) front = topLevelOf(dpy, focus);
        }
        if (front != None) pid = x11::ownerPids(dpy, {front})[0];
        // A window that vanished meanwhile has no owner to report.
        if (trap.finish() != Success) pid = 0;
    }
    if (pid <= 0) return std::nullopt;
    return runningApplicationWithProcessIdentifier(pid);
}

std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    std::vector<std::string> classes;
    if (Display* dpy = x11::display()) {
        x11::ErrorTrap trap(dpy);
        classes = windowClasses(dpy, pid);
    }
    return lnx::runningApplication(pid, classes);
}

}  // namespace platform::x11_ops
