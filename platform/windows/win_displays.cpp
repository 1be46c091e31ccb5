// The monitors in the global space: the virtual screen's coordinates as
// they are (the primary monitor's top-left is 0,0; monitors left of or
// above it have negative ones).
#include <algorithm>

#include "platform/windows/win.h"

namespace win {

namespace {

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info))
        reinterpret_cast<std::vector<Monitor>*>(param)->push_back(
            {monitor, info.rcMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

}  // namespace

std::vector<Monitor> monitors() {
    std::vector<Monitor> list;
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&list));
    std::stable_partition(list.begin(), list.end(), [](const Monitor& m) { return m.primary; });
    return list;
}

// The applications that could be left out: the owners of the windows on
// screen. Display ids count from 1 in the listing order.
platform::ShareableContentResult shareableContent() {
    std::vector<Monitor> list = monitors();
    if (list.empty())
        return {std::nullopt, platform::NSError{"deskhand", 1, "The desktop shows no monitor."}};
    platform::SCShareableContent content;
    uint32_t id = 0;
    for (const Monitor& m : list) {
        int64_t w = m.frame.right - m.frame.left, h = m.frame.bottom - m.frame.top;
        content.displays.push_back(
            {++id, {double(m.frame.left), double(m.frame.top), double(w), double(h)}, w, h});
    }
    std::vector<DWORD> owners;
    for (const TopWindow& w : topWindows())
        if (std::find(owners.begin(), owners.end(), w.pid) == owners.end()) owners.push_back(w.pid);
    DWORD self = GetCurrentProcessId();
    for (DWORD pid : owners)
        if (pid != self) content.applications.push_back({static_cast<int32_t>(pid)});
    content.applications.push_back({static_cast<int32_t>(self)});
    return {std::move(content), std::nullopt};
}

}  // namespace win
