// Keyboard events on X11: the XTest keyboard of the input layer.
//
// Keys are X keycodes (evdev code + 8). A modifier a key is pressed with is
// the keymap's key for its keysym (its position when the keymap has none),
// and is left alone when it is in effect already. Typed text is in
// x11_typist.cpp.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keymap.h"

namespace x11 {

namespace {

// The keysyms of the modifier keys the input layer presses, by their
// left-hand evdev keys.
struct ModifierKey {
    uint32_t evdev;
    KeySym keysym;
};
constexpr ModifierKey modifierKeysyms[] = {
    {lnx::evdev::KEY_LEFTCTRL, XK_Control_L},
    {lnx::evdev::KEY_LEFTALT, XK_Alt_L},
    {lnx::evdev::KEY_LEFTSHIFT, XK_Shift_L},
    {lnx::evdev::KEY_LEFTMETA, XK_Super_L},
};

KeySym modifierKeysym(uint32_t evdev) {
    for (const ModifierKey& m : modifierKeysyms)
        if (m.evdev == evdev) return m.keysym;
    return NoSymbol;
}

}  // namespace

void XTest::key(uint32_t code, bool down) {
    if (down) pressKey(context_.dpy, code + 8);
    else releaseKey(context_.dpy, code + 8);
}

void XTest::modifierKeys(std::span<uint32_t> keys) {
    Display* dpy = context_.dpy;
    Keymap keymap(dpy);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    for (uint32_t& key : keys) {
        if (!key) continue;
        unsigned kc = keymap.xkb ? findKeycode(keymap.xkb, modifierKeysym(key), state.group) : 0;
        if (!kc) kc = key + 8u;
        // Held already (by the user, say): leave it to whoever holds it.
        unsigned bit = keymap.xkb ? keymap.xkb->map->modmap[kc] : 0;
        key = bit && (state.base_mods & bit) ? 0 : kc - 8;
    }
}

void XTest::text(std::u16string_view units) { typeUnits(context_, units); }

}  // namespace x11
