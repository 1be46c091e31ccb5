// Reading the XKB keymap: shared by key chords and typed text.
#pragma once

#include <X11/XKBlib.h>

namespace x11 {

// A keyboard description from the server: key types, symbols and the
// modifier map. Null xkb when the server gave none.
struct Keymap {
    explicit Keymap(Display* dpy)
        : xkb(XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd)) {}
    ~Keymap() {
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    explicit operator bool() const { return xkb && xkb->map; }
    XkbDescPtr xkb;
};

// The group a key shows while `group` is the keyboard's effective group,
// by the key's out-of-range rule; -1 when the key has no symbols.
int keyGroup(XkbDescPtr xkb, unsigned keycode, int group);

// The shift level a key type selects for a modifier state.
int typeLevel(const XkbKeyTypeRec& type, unsigned mods);

// The keycode whose lowest level in the active group is the keysym
// (another group or level when none has it there); 0 when no key has it.
unsigned findKeycode(XkbDescPtr xkb, KeySym keysym, int group);

}  // namespace x11
