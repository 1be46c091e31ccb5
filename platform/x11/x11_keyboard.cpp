// Keyboard events on X11.
//
// A key event names a physical key position (a macOS virtual key code): it
// presses the X keycode of that position (evdev code + 8), whatever the
// layout makes of it. Its modifier flags become real presses of the modifier
// keys around it, only of those not already held, released after the key-up.
//
// Typed text is in x11_typist.cpp.
#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/linux/linux.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keymap.h"

namespace x11 {

namespace {

// The modifier keys that flags press, in this order: Control, Option (Alt),
// Shift, Command (Super). Fn has no X equivalent.
struct ModifierKey {
    uint64_t flag;
    KeySym keysym;
    uint16_t evdev;  // its position when the keymap has no such keysym
};
constexpr ModifierKey modifierKeys[] = {
    {platform::kCGEventFlagMaskControl, XK_Control_L, 29},
    {platform::kCGEventFlagMaskAlternate, XK_Alt_L, 56},
    {platform::kCGEventFlagMaskShift, XK_Shift_L, 42},
    {platform::kCGEventFlagMaskCommand, XK_Super_L, 125},
};

void keyDown(Context& c, unsigned keycode, std::optional<uint64_t> flags) {
    Display* dpy = c.dpy;
    std::vector<unsigned> modifiers;
    if (flags && (*flags & (platform::kCGEventFlagMaskControl | platform::kCGEventFlagMaskAlternate |
                            platform::kCGEventFlagMaskShift | platform::kCGEventFlagMaskCommand))) {
        Keymap keymap(dpy);
        XkbStateRec state{};
        XkbGetState(dpy, XkbUseCoreKbd, &state);
        for (const ModifierKey& m : modifierKeys) {
            if (!(*flags & m.flag)) continue;
            unsigned kc = keymap.xkb ? findKeycode(keymap.xkb, m.keysym, state.group) : 0;
            if (!kc) kc = m.evdev + 8u;
            // Held already (by the user, say): leave it to whoever holds it.
            unsigned bit = keymap.xkb ? keymap.xkb->map->modmap[kc] : 0;
            if (bit && (state.base_mods & bit)) continue;
            pressKey(dpy, kc);
            modifiers.push_back(kc);
        }
    }
    pressKey(dpy, keycode);
    c.held.keys.push_back({keycode, std::move(modifiers)});
}

void keyUp(Context& c, unsigned keycode) {
    Display* dpy = c.dpy;
    releaseKey(dpy, keycode);
    auto& keys = c.held.keys;
    auto it = std::find_if(keys.rbegin(), keys.rend(), [&](const Held::Key& k) { return k.keycode == keycode; });
    if (it == keys.rend()) return;
    for (auto m = it->modifiers.rbegin(); m != it->modifiers.rend(); ++m) releaseKey(dpy, *m);
    keys.erase(std::next(it).base());
}

}  // namespace

void postKeyboard(Context& c, const platform::CGEvent& event) {
    if (event.hasUnicode) {
        // The key-down types the whole string; its key-up has nothing left.
        if (event.down) typeUnits(c, event.unicode);
        return;
    }
    unsigned keycode = lnx::keycodeOfPosition(event.keycode);
    if (!keycode) return;
    if (event.down) keyDown(c, keycode, event.flags);
    else keyUp(c, keycode);
}

}  // namespace x11
