// Synthesised input on X11, shared by the pointer and keyboard halves of the
// backend and by the main thread's signal handling.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace x11 {

// The keys and buttons the agent holds down on the server right now. Read
// and written only under inputLock().
struct Held {
    Display* dpy = nullptr;          // where it is held
    std::vector<unsigned> buttons;   // X buttons pressed and not released
    struct Key {
        unsigned keycode;
        std::vector<unsigned> modifiers;  // modifier keycodes pressed for it, in order
    };
    std::vector<Key> keys;           // keys pressed and not released, in order
};

// Every CGEventPost holds it; the signal path takes it and never gives it
// back, so no event is posted after the clean-up.
std::mutex& inputLock();
Held& held();
// Changes whenever posting moves to another connection (the server was
// lost, or another display opened): what was read from the old one is stale.
uint64_t displayGeneration();

// One XTest key press or release.
void pressKey(Display* dpy, unsigned keycode);
void releaseKey(Display* dpy, unsigned keycode);

// The key-down or key-up of a keyboard event (x11_keyboard.cpp): a key
// position with modifier flags, or the characters of its Unicode string.
void postKeyboard(Display* dpy, const platform::CGEvent& event);

// Types the characters of UTF-16 units (x11_keyboard_text.cpp).
void typeUnits(Display* dpy, std::u16string_view units);

// Gives every keycode that typing bound back its empty map, now; for the
// signal path, with inputLock() held.
void restoreBindings();

// Reads the keymap change events queued on the connection, so they don't
// pile up (x11_keyboard_text.cpp).
void readKeymapAnnouncements(Display* dpy);

// Releases every key and button the agent holds and restores every rebound
// keycode, then keeps inputLock() for good: for a process about to end by a
// signal. Called on the main thread.
void releaseHeldInput();

// The character of a keysym, or 0 when it has none (x11_keysyms.cpp).
uint32_t keysymToUnicode(unsigned long keysym);
// The keysym that types a character.
unsigned long unicodeToKeysym(uint32_t codePoint);

// The X keycode of the key position a macOS virtual key code names (evdev
// code + 8), or 0 when X has no such key.
unsigned keycodeOfPosition(uint16_t macKeycode);

}  // namespace x11
