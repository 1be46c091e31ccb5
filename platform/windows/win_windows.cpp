// The window list and application records: EnumWindows gives the top-level
// windows front to back; a window's owner is its thread's process, whose
// executable names it.
#include "platform/windows/win.h"

#include <dwmapi.h>

namespace win {

namespace {

// Above the ordinary windows: menus, tooltips, tool windows and the
// taskbar, which the application under a point looks through.
constexpr int64_t popupLayer = 101;

std::wstring className(HWND hwnd) {
    wchar_t name[256];
    int n = GetClassNameW(hwnd, name, 256);
    return std::wstring(name, n > 0 ? n : 0);
}

bool cloaked(HWND hwnd) {
    DWORD value = 0;
    return SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &value, sizeof value)) && value != 0;
}

// The frame the user sees: without the invisible resize borders where the
// compositor tells them.
RECT visibleFrame(HWND hwnd) {
    RECT r{};
    if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)) && r.right > r.left)
        return r;
    GetWindowRect(hwnd, &r);
    return r;
}

int64_t layerOf(HWND hwnd, const std::wstring& cls) {
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if (ex & WS_EX_TOOLWINDOW) return popupLayer;
    if (cls == L"#32768" || cls == L"tooltips_class32" || cls == L"Shell_TrayWnd" ||
        cls == L"Shell_SecondaryTrayWnd")
        return popupLayer;
    return 0;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto* list = reinterpret_cast<std::vector<TopWindow>*>(param);
    if (!IsWindowVisible(hwnd) || IsIconic(hwnd) || cloaked(hwnd)) return TRUE;
    std::wstring cls = className(hwnd);
    // The desktop's own windows lie behind everything.
    if (cls == L"Progman" || cls == L"WorkerW") return TRUE;
    RECT frame = visibleFrame(hwnd);
    if (frame.right <= frame.left || frame.bottom <= frame.top) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    list->push_back({hwnd, pid, frame, layerOf(hwnd, cls)});
    return TRUE;
}

std::string fileStem(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos && dot > 0) name.resize(dot);
    return utf8(name);
}

}  // namespace

std::vector<TopWindow> topWindows() {
    std::vector<TopWindow> list;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&list));
    return list;
}

platform::CGWindowList windowList() {
    std::vector<platform::CGWindowInfo> entries;
    for (const TopWindow& w : topWindows()) {
        platform::CGRect bounds{double(w.frame.left), double(w.frame.top), double(w.frame.right - w.frame.left),
                                double(w.frame.bottom - w.frame.top)};
        entries.push_back({w.layer, bounds, static_cast<int32_t>(w.pid)});
    }
    return {std::move(entries)};
}

std::optional<platform::NSRunningApplication> application(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // A process the agent may not look into (one running elevated) is
        // still there; one that has ended is not.
        if (GetLastError() != ERROR_ACCESS_DENIED) return std::nullopt;
        return platform::NSRunningApplication{pid, std::nullopt, std::nullopt, std::nullopt};
    }
    platform::NSRunningApplication app{pid, std::nullopt, std::nullopt, std::nullopt};
    DWORD exitCode = 0;
    bool ended = GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE;
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        std::wstring full(path, size);
        app.bundlePath = utf8(full);
        app.localizedName = fileStem(full);
    }
    CloseHandle(process);
    if (ended) return std::nullopt;
    return app;
}

std::optional<platform::NSRunningApplication> frontmostApplication() {
    HWND front = GetForegroundWindow();
    if (!front) return std::nullopt;
    DWORD pid = 0;
    GetWindowThreadProcessId(front, &pid);
    return application(static_cast<int32_t>(pid));
}

}  // namespace win
