// Keyboard events on X11.
//
// A key event names a physical key position (a macOS virtual key code): it
// presses the X keycode of that position (evdev code + 8), whatever the
// layout makes of it. Its modifier flags become real presses of the modifier
// keys around it, only of those not already held, released after the key-up.
//
// Typed text is in x11_keyboard_text.cpp.
#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_keypositions.h"

namespace x11 {

namespace {

// ---- Key positions and modifier flags ----------------------------------------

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

void keyDown(Display* dpy, unsigned keycode, std::optional<uint64_t> flags) {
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
    held().keys.push_back({keycode, std::move(modifiers)});
}

void keyUp(Display* dpy, unsigned keycode) {
    releaseKey(dpy, keycode);
    auto& keys = held().keys;
    auto it = std::find_if(keys.rbegin(), keys.rend(), [&](const Held::Key& k) { return k.keycode == keycode; });
    if (it == keys.rend()) return;
    for (auto m = it->modifiers.rbegin(); m != it->modifiers.rend(); ++m) releaseKey(dpy, *m);
    keys.erase(std::next(it).base());
}

}  // namespace

int keyGroup(XkbDescPtr xkb, unsigned keycode, int group) {
    int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) return -1;
    if (group < groups) return group;
    unsigned info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
        int redirect = XkbOutOfRangeGroupNumber(info);
        return redirect < groups ? redirect : 0;
    }
    default: return group % groups;
    }
}

int typeLevel(const XkbKeyTypeRec& type, unsigned mods) {
    mods &= type.mods.mask;
    for (int i = 0; i < type.map_count; ++i)
        if (type.map[i].active && type.map[i].mods.mask == mods) return type.map[i].level;
    return 0;
}

unsigned findKeycode(XkbDescPtr xkb, KeySym keysym, int group) {
    unsigned fallback = 0;
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        int groups = XkbKeyNumGroups(xkb, kc);
        for (int g = 0; g < groups; ++g) {
            int width = XkbKeyGroupWidth(xkb, kc, g);
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb, kc, level, g) != keysym) continue;
                if (g == keyGroup(xkb, kc, group) && level == 0) return kc;
                if (!fallback) fallback = kc;
            }
        }
    }
    return fallback;
}

unsigned keycodeOfPosition(uint16_t macKeycode) {
    if (macKeycode >= std::size(evdevOfPosition)) return 0;
    uint16_t evdev = evdevOfPosition[macKeycode];
    // X keycodes are 8 to 255.
    return evdev && evdev + 8 <= 255 ? evdev + 8u : 0;
}

void postKeyboard(Display* dpy, const platform::CGEvent& event) {
    if (event.hasUnicode) {
        // The key-down types the whole string; its key-up has nothing left.
        if (event.down) typeUnits(dpy, event.unicode);
        return;
    }
    unsigned keycode = keycodeOfPosition(event.keycode);
    if (!keycode) return;
    if (event.down) keyDown(dpy, keycode, event.flags);
    else keyUp(dpy, keycode);
}

}  // namespace x11
