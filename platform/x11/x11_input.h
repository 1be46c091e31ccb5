// Synthesised input on X11, shared by the pointer and keyboard halves of the
// backend and by the main thread's signal handling.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace x11 {

// Every CGEventPost holds it; the signal path takes it and never gives it
// back, so no event is posted after the clean-up.
std::mutex& inputLock();

// One XTest key press or release.
void pressKey(Display* dpy, unsigned keycode);
void releaseKey(Display* dpy, unsigned keycode);

// The key-down or key-up of a keyboard event (x11_keyboard.cpp): a key
// position with modifier flags, or the characters of its Unicode string.
void postKeyboard(Context& context, const platform::CGEvent& event);

// Types the characters of UTF-16 units (x11_typist.cpp).
void typeUnits(Context& context, std::u16string_view units);

// Gives every keycode that typing bound back its empty map, now; for the
// signal path, with inputLock() held (x11_bindings.cpp).
void restoreBindings();

// Sends the input queued on the connection, noting when it went out: the
// pause that follows counts from then (x11_events.cpp). Under inputLock().
void sendInput(Display* dpy);

// When the input the next pause follows went out to the server, once; none
// when the pause simply starts now (x11_events.cpp).
std::optional<std::chrono::steady_clock::time_point> takePauseStart();

// Mark the start and end of an input sequence (x11_events.cpp).
void beginInputSequence();
void endInputSequence();

// Reads the keymap change events queued on the connection, so they don't
// pile up (x11_keymap_cache.cpp).
void readKeymapAnnouncements(Context& context);

// Releases every key and button the agent holds and restores every rebound
// keycode, then keeps inputLock() for good: for a process about to end by a
// signal. Called on the main thread.
void releaseHeldInput();

}  // namespace x11
