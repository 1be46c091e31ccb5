// Synthesised input on X11: XTest devices for the shared input layer, and
// what the pointer, keyboard and text halves of the backend share.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/linux/input.h"
#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace x11 {

// The input devices of one connection: XTest's pointer and keyboard. X
// keycodes are evdev codes + 8; the pointer's buttons are left 1, middle 2,
// right 3, the others from 8 on, and the wheels turn whole notches on
// buttons 4/5 and 6/7.
class XTest final : public lnx::InputDevice {
public:
    explicit XTest(Context& context) : context_(context) {}

    bool alive() override;
    bool prepare(const platform::CGEvent& event) override;
    void moveTo(platform::CGPoint global) override;
    bool button(uint32_t code, bool down) override;
    void axis(lnx::Axis axis, int32_t notches) override;
    void key(uint32_t code, bool down) override;          // x11_keyboard.cpp
    void modifierKeys(std::span<uint32_t> keys) override; // x11_keyboard.cpp
    void text(std::u16string_view units) override;       // x11_keyboard.cpp
    bool send(bool handled) override;

private:
    Context& context_;
};

// The input layer over the connections' XTest devices (x11_events.cpp).
lnx::Input& input();

// One XTest key press or release.
void pressKey(Display* dpy, unsigned keycode);
void releaseKey(Display* dpy, unsigned keycode);

// Types the characters of UTF-16 units (x11_typist.cpp).
void typeUnits(Context& context, std::u16string_view units);

// Sends the input queued on the connection, noting when it went out: the
// pause that follows counts from then. Under the input layer's lock.
void sendInput(Display* dpy);

// Reads the keymap change events queued on the connection, so they don't
// pile up (x11_keymap_cache.cpp).
void readKeymapAnnouncements(Context& context);

// The keys typing bound, for the input layer's restorer (x11_bindings.cpp):
// whether any are bound, whether the client has read the keys that used
// them (waiting until `until` at the most), and restoring them all now.
bool bindingsLeft();
bool bindingsRead(std::chrono::steady_clock::time_point until);
void restoreBindings();

}  // namespace x11
