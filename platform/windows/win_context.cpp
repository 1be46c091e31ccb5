// The desktop connection: the input layer over SendInput, the idle hook and
// the capture's duplication, made once when the backend is chosen.
#include "platform/windows/win.h"

#include <objbase.h>

namespace win {

namespace {

// No keymap is ever changed: text goes as UTF-16 units, not keys.
const synth::InputBackend inputBackend{
    .current = []() -> synth::InputDevice* { return &context().device(); },
    .existing = []() -> synth::InputDevice* { return &context().device(); },
    .keymapChanged = [] { return false; },
    .keymapRead = [](synth::InputClock::time_point) { return true; },
    .restoreKeymap = [] {},
};

// Physical pixels everywhere: without this, a scaled monitor shows the
// process a smaller, stretched desktop.
void becomeDpiAware() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto set = user32 ? reinterpret_cast<SetContext>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                      : nullptr;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (!set || !set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) SetProcessDPIAware();
}

}  // namespace

Context::Context() : input_(inputBackend) { becomeDpiAware(); }

Context& context() {
    static Context connection;
    return connection;
}

void comReady() {
    thread_local bool ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (void)ready;
}

}  // namespace win
