// Windows and applications on Wayland, from sway's layout tree: the
// foreign-toplevel protocol knows neither owners nor places.
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11_desktop.h"

namespace platform::wayland {

std::optional<Json> CGWindowListCopyWindowInfo(uint32_t, uint32_t) {
    // Always the on-screen windows without the desktop: the only list asked for.
    auto windows = swayWindows();
    if (!windows) return std::nullopt;
    Json list = Json::array();
    for (const SwayWindow& w : *windows) {
        Json window = {{"kCGWindowLayer", 0},
                       {"kCGWindowBounds",
                        {{"X", w.bounds.x}, {"Y", w.bounds.y}, {"Width", w.bounds.width}, {"Height", w.bounds.height}}}};
        if (w.pid > 0) window["kCGWindowOwnerPID"] = w.pid;
        list.push_back(std::move(window));
    }
    return list;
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
    auto process = x11::process(pid);
    if (!process) return std::nullopt;
    // The names its windows go by: app_id, or the X11 class and instance.
    std::vector<std::string> classes;
    if (auto windows = swayWindows())
        for (const SwayWindow& w : *windows) {
            if (w.pid != pid) continue;
            for (const std::string* name : {&w.appId, &w.windowClass, &w.windowInstance})
                if (!name->empty()) classes.push_back(*name);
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

}  // namespace platform::wayland
