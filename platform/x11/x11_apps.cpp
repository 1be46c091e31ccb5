// The window list, the front window's owner and the classes of a process's
// windows on X11.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_capabilities.h"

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
std::vector<std::string> classesOf(Display* dpy, int32_t pid) {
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

namespace x11 {

std::optional<std::vector<lnx::ListedWindow>> listedWindows() {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    std::vector<lnx::ListedWindow> list;
    for (const auto& top : topLevels(dpy)) list.push_back({top.pid, top.bounds, top.layer});
    return list;
}

// With a window manager, the window it calls active; else the top-level
// holding the keyboard focus.
std::optional<int32_t> frontmostPid() {
    Display* dpy = display();
    if (!dpy) return std::nullopt;
    int32_t pid = 0;
    ErrorTrap trap(dpy);
    Window front = None;
    if (windowManagerRuns(dpy)) {
        auto active = propertyValues(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active.empty()) front = active[0];
    } else {
        Window focus;
        int revert;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus != None && focus != PointerRoot) front = topLevelOf(dpy, focus);
    }
    if (front != None) pid = ownerPids(dpy, {front})[0];
    // A window that vanished meanwhile has no owner to report.
    if (trap.finish() != Success || pid <= 0) return std::nullopt;
    return pid;
}

std::vector<std::string> windowClasses(int32_t pid) {
    Display* dpy = display();
    if (!dpy) return {};
    ErrorTrap trap(dpy);
    return classesOf(dpy, pid);
}

}  // namespace x11
