// Keyboard events on Wayland, through the agent's one virtual keyboard.
//
// A key event names a physical key position (a macOS virtual key code): it
// presses the evdev key of that position, whatever the layout makes of it.
// Its modifier flags become real presses of the modifier keys around it,
// released after the key-up.
//
// Typed text swaps the keyboard's keymap: each chunk's characters are put on
// keys of a keymap built for that chunk, one character a key, typed, and the
// base keymap is put back. The compositor hands every client the keymap
// change in order with the keys, so no client reads a key with the wrong
// keymap, however far behind it runs.
#include <algorithm>
#include <map>
#include <string>

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include "platform/wayland/wayland.h"
#include "platform/x11/x11_keypositions.h"

namespace platform::wayland {

namespace {

// The modifier keys that flags press, in this order: Control, Option (Alt),
// Shift, Command (Super). Fn has no key.
struct ModifierKey {
    uint64_t flag;
    uint32_t key;
};
constexpr ModifierKey modifierKeys[] = {
    {kCGEventFlagMaskControl, KEY_LEFTCTRL},
    {kCGEventFlagMaskAlternate, KEY_LEFTALT},
    {kCGEventFlagMaskShift, KEY_LEFTSHIFT},
    {kCGEventFlagMaskCommand, KEY_LEFTMETA},
};

// The evdev key of a key position, or 0 when there is none.
uint32_t evdevOfPosition(uint16_t macKeycode) {
    return macKeycode < std::size(x11::evdevOfPosition) ? x11::evdevOfPosition[macKeycode] : 0;
}

bool heldAlready(uint32_t key) {
    for (const Held::Key& k : held().keys)
        if (k.key == key || std::find(k.modifiers.begin(), k.modifiers.end(), key) != k.modifiers.end()) return true;
    return false;
}

void keyDown(Context& c, uint32_t key, std::optional<uint64_t> flags) {
    std::vector<uint32_t> modifiers;
    for (const ModifierKey& m : modifierKeys) {
        if (!flags || !(*flags & m.flag) || heldAlready(m.key)) continue;
        keyEvent(c, m.key, true);
        modifiers.push_back(m.key);
    }
    keyEvent(c, key, true);
    held().keys.push_back({key, std::move(modifiers)});
}

void keyUp(Context& c, uint32_t key) {
    keyEvent(c, key, false);
    auto& keys = held().keys;
    auto it = std::find_if(keys.rbegin(), keys.rend(), [&](const Held::Key& k) { return k.key == key; });
    if (it == keys.rend()) return;
    for (auto m = it->modifiers.rbegin(); m != it->modifiers.rend(); ++m) keyEvent(c, *m, false);
    keys.erase(std::next(it).base());
}

// ---- Text -------------------------------------------------------------------------

// The keysym a character is typed as: the keys of the control characters
// that have one, else the character's own keysym.
xkb_keysym_t characterKeysym(uint32_t c) {
    switch (c) {
    case '\n': return XKB_KEY_Return;
    case '\t': return XKB_KEY_Tab;
    case '\b': return XKB_KEY_BackSpace;
    case 0x1b: return XKB_KEY_Escape;
    default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return XKB_KEY_NoSymbol;
        return xkb_utf32_to_keysym(c);
    }
}

// The characters of UTF-16 units; a lone surrogate becomes U+FFFD, '\r'
// becomes '\n' (both type Return), and control characters without a key
// are left out.
std::vector<xkb_keysym_t> keysyms(std::u16string_view units) {
    std::vector<xkb_keysym_t> result;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\r') c = '\n';
        xkb_keysym_t keysym = characterKeysym(c);
        if (keysym != XKB_KEY_NoSymbol) result.push_back(keysym);
    }
    return result;
}

// The first keycode text uses (evdev 1); a chunk's characters take the
// keycodes from here on, one each.
constexpr uint32_t firstKeycode = 9;
constexpr uint32_t lastKeycode = 255;

// A keymap that puts each keysym on its own key, in order from firstKeycode,
// on the only level.
std::string chunkKeymap(const std::vector<xkb_keysym_t>& distinct) {
    std::string codes, symbols;
    for (size_t i = 0; i < distinct.size(); ++i) {
        std::string key = "<T" + std::to_string(i) + ">";
        codes += "    " + key + " = " + std::to_string(firstKeycode + i) + ";\n";
        char name[64];
        if (xkb_keysym_get_name(distinct[i], name, sizeof name) < 0) continue;
        symbols += "    key " + key + " { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"deskhand\" {\n    minimum = 8;\n    maximum = 255;\n" + codes + "};\n"
           "xkb_types \"deskhand\" { include \"complete\" };\n"
           "xkb_compatibility \"deskhand\" { include \"complete\" };\n"
           "xkb_symbols \"deskhand\" {\n" + symbols + "};\n"
           "};\n";
}

void typeUnits(Context& c, std::u16string_view units) {
    std::vector<xkb_keysym_t> text = keysyms(units);
    size_t at = 0;
    while (at < text.size()) {
        // As many characters as there are keys for their distinct keysyms.
        std::vector<xkb_keysym_t> distinct;
        std::map<xkb_keysym_t, uint32_t> keyOf;
        size_t end = at;
        for (; end < text.size(); ++end) {
            if (keyOf.count(text[end])) continue;
            if (firstKeycode + distinct.size() > lastKeycode) break;
            keyOf[text[end]] = uint32_t(firstKeycode + distinct.size() - 8);
            distinct.push_back(text[end]);
        }
        KeymapFile keymap(chunkKeymap(distinct));
        if (!keymap) return;
        c.setKeymap(keymap);
        for (size_t i = at; i < end; ++i) {
            keyEvent(c, keyOf[text[i]], true);
            keyEvent(c, keyOf[text[i]], false);
        }
        at = end;
    }
    c.setKeymap(c.baseKeymap());
}

}  // namespace

void keyEvent(Context& c, uint32_t key, bool down) {
    zwp_virtual_keyboard_v1_key(c.keyboard(), c.now(), key,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void postKeyboard(Context& c, const CGEvent& event) {
    if (event.hasUnicode) {
        // The key-down types the whole string; its key-up has nothing left.
        if (event.down) typeUnits(c, event.unicode);
        return;
    }
    uint32_t key = evdevOfPosition(event.keycode);
    if (!key) return;
    if (event.down) keyDown(c, key, event.flags);
    else keyUp(c, key);
}

}  // namespace platform::wayland
