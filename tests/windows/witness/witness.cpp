// The witness window: a plain Win32 window of ours that logs, one line
// each, the input messages it receives, for tests to compare with what the
// agent sent. Below its empty client area: an edit, a labelled edit and a
// labelled password edit, for the element tests.
//
//   witness.exe LOGFILE TITLE X Y WIDTH HEIGHT
//
// Lines (client coordinates, decimal):
//   ready PID HWND           once the window is shown
//   move X Y                 WM_MOUSEMOVE
//   down|up|double left|right|middle|x1|x2 X Y
//   wheel DELTA / hwheel DELTA
//   keydown|keyup VK SCAN EXTENDED    WM_(SYS)KEYDOWN/UP
//   char UNIT                WM_(SYS)CHAR, one UTF-16 unit
//   focus / blur             WM_SETFOCUS / WM_KILLFOCUS of the window itself
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <windowsx.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

FILE* logFile = nullptr;

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(logFile, format, args);
    va_end(args);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

const char* buttonName(UINT message, WPARAM wParam) {
    switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: return "left";
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: return "right";
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK: return "middle";
    default: return GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? "x1" : "x2";
    }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (message) {
    case WM_MOUSEMOVE: logLine("move %d %d", x, y); return 0;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
        SetFocus(hwnd);
        logLine("down %s %d %d", buttonName(message, wParam), x, y);
        return message == WM_XBUTTONDOWN;
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP:
        logLine("up %s %d %d", buttonName(message, wParam), x, y);
        return message == WM_XBUTTONUP;
    case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_MBUTTONDBLCLK: case WM_XBUTTONDBLCLK:
        logLine("double %s %d %d", buttonName(message, wParam), x, y);
        return message == WM_XBUTTONDBLCLK;
    case WM_MOUSEWHEEL: logLine("wheel %d", GET_WHEEL_DELTA_WPARAM(wParam)); return 0;
    case WM_MOUSEHWHEEL: logLine("hwheel %d", GET_WHEEL_DELTA_WPARAM(wParam)); return 0;
    case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP:
        logLine("%s %u %u %u", message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? "keydown" : "keyup",
                unsigned(wParam), unsigned((lParam >> 16) & 0xFF), unsigned((lParam >> 24) & 1));
        return 0;  // no menu: Alt chords stay with the window
    case WM_CHAR: case WM_SYSCHAR: logLine("char %u", unsigned(wParam)); return 0;
    case WM_SETFOCUS: logLine("focus"); return 0;
    case WM_KILLFOCUS: logLine("blur"); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 7) return 2;
    logFile = _wfopen(argv[1], L"wb");  // LF only
    if (!logFile) return 3;
    int x = _wtoi(argv[3]), y = _wtoi(argv[4]), w = _wtoi(argv[5]), h = _wtoi(argv[6]);

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    cls.lpszClassName = L"DeskhandWitness";
    RegisterClassExW(&cls);
    // No caption or border: the client area is the window, so client and
    // screen coordinates differ by the window's position alone.
    HWND hwnd = CreateWindowExW(0, cls.lpszClassName, argv[2], WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return 4;
    int row = h - 90;
    child(hwnd, L"EDIT", L"", WS_BORDER, 10, row, 120, 24);
    child(hwnd, L"STATIC", L"Name:", 0, 140, row, 60, 24);
    child(hwnd, L"EDIT", L"", WS_BORDER, 200, row, 120, 24);
    child(hwnd, L"STATIC", L"Password:", 0, 10, row + 40, 80, 24);
    child(hwnd, L"EDIT", L"secret", WS_BORDER | ES_PASSWORD, 100, row + 40, 120, 24);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    logLine("ready %lu %llu", GetCurrentProcessId(), static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
