// Windows and applications on Wayland, from sway's layout tree: the
// foreign-toplevel protocol knows neither owners nor places.
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland.h"
#include "platform/linux/desktop_entries.h"

namespace platform::wayland {

// Without sway there is no telling which window lies where: the
// foreign-toplevel list has neither owners nor places.
CGWindowList CGWindowListCopyWindowInfo(uint32_t, uint32_t) {
    // Always the on-screen windows without the desktop: the only list asked for.
    auto windows = swayWindows();
    if (!windows) return {std::nullopt, context() != nullptr};
    std::vector<CGWindowInfo> list;
    for (const SwayWindow& w : *windows) {
        CGWindowInfo info{0, w.bounds, std::nullopt};
        if (w.pid > 0) info.ownerPID = w.pid;
        list.push_back(info);
    }
    return {std::move(list), false};
}

// The application of the window with the keyboard focus.
std::optional<NSRunningApplication> frontmostApplication() {
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    for (const SwayWindow& w : *windows)
        if (w.focused && w.pid > 0) return runningApplicationWithProcessIdentifier(w.pid);
    return std::nullopt;
}

std::optional<NSRunningApplication> runningApplicationWithProcessIdentifier(int32_t pid) {
    // The names its windows go by: app_id, or the X11 class and instance.
    std::vector<std::string> classes;
    if (auto windows = swayWindows())
        for (const SwayWindow& w : *windows) {
            if (w.pid != pid) continue;
            for (const std::string* name : {&w.appId, &w.windowClass, &w.windowInstance})
                if (!name->empty()) classes.push_back(*name);
        }
    return lnx::runningApplication(pid, classes);
}

}  // namespace platform::wayland
