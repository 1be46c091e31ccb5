// The user's idle time from low-level hooks, which see every input event
// with whether it was injected (SendInput and the like) and its
// dwExtraInfo. GetLastInputInfo alone counts the agent's input as the
// user's.
#include "platform/windows/win.h"

namespace win {

namespace {

// The watch the hooks report to. Hook procedures take no argument of their
// own, and the process has one watch.
std::atomic<IdleWatch*> watching{nullptr};

LRESULT CALLBACK mouseHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION)
        if (IdleWatch* w = watching.load()) {
            auto* e = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
            w->note(e->flags & LLMHF_INJECTED, e->dwExtraInfo);
        }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK keyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION)
        if (IdleWatch* w = watching.load()) {
            auto* e = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
            w->note(e->flags & LLKHF_INJECTED, e->dwExtraInfo);
        }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The tick count of the last input of any kind.
ULONGLONG lastInputTick() {
    LASTINPUTINFO info{sizeof info, 0};
    if (!GetLastInputInfo(&info)) return GetTickCount64();
    // dwTime is the 32-bit tick count: widen it against the present.
    ULONGLONG now = GetTickCount64();
    DWORD ago = static_cast<DWORD>(now) - info.dwTime;
    return now - ago;
}

}  // namespace

IdleWatch::IdleWatch() : lastUserTick_(lastInputTick()) {
    watching.store(this);
    thread_ = std::thread([this] { run(); });
}

IdleWatch::~IdleWatch() {
    watching.store(nullptr);
    // The thread ends its message loop on WM_QUIT; it may not have a queue
    // yet, so keep asking until it has gone.
    while (thread_.joinable()) {
        DWORD id = threadId_.load();
        if (id && PostThreadMessageW(id, WM_QUIT, 0, 0)) {
            thread_.join();
            break;
        }
        Sleep(1);
    }
}

double IdleWatch::seconds() const {
    ULONGLONG now = GetTickCount64(), last = lastUserTick_.load();
    return now > last ? static_cast<double>(now - last) / 1000.0 : 0.0;
}

// WORKAROUND: Wine hands the hooks neither the injected flag nor
// dwExtraInfo of SendInput's events, so input that arrives while the agent
// is sending (or just after: the hooks run behind SendInput) counts as the
// agent's too.
constexpr auto hookLag = std::chrono::milliseconds(50);

void IdleWatch::note(bool injected, ULONG_PTR extra) {
    if (injected && extra == agentTag) return;
    if (auto sending = context().input().lastSending()) {
        auto now = synth::InputClock::now();
        if (now >= sending->from && now <= sending->to + hookLag) return;
    }
    lastUserTick_.store(GetTickCount64());
}

// The hooks call back on the thread that set them, from its message loop;
// a thread of their own keeps them answered while the agent waits.
void IdleWatch::run() {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    HINSTANCE self = GetModuleHandleW(nullptr);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, self, 0);
    HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHook, self, 0);
    threadId_.store(GetCurrentThreadId());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (mouse) UnhookWindowsHookEx(mouse);
    if (keyboard) UnhookWindowsHookEx(keyboard);
}

}  // namespace win
