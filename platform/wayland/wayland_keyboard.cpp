// Keyboard events on Wayland, through the agent's one virtual keyboard.
//
// A key event names a physical key position (a macOS virtual key code): it
// presses the evdev key of that position, whatever the layout makes of it.
// Its modifier flags become real presses of the modifier keys around it,
// released after the key-up.
//
// Typed text swaps the keyboard's keymap: the characters are put on keys of a
// keymap built for them, one character a key, and typed there; the base
// keymap comes back afterwards. The compositor hands every client the keymap
// change in order with the keys, so no client reads a key with the wrong
// keymap, however far behind it runs.
#include <algorithm>
#include <chrono>
#include <thread>
#include <map>
#include <string>

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include "platform/wayland/wayland.h"
#include "platform/linux/linux.h"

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
    unsigned keycode = lnx::keycodeOfPosition(macKeycode);  // evdev + 8
    return keycode ? keycode - 8 : 0;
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

// Keycodes text can use: 9 (evdev 1) to 255.
constexpr uint32_t firstKeycode = 9;
constexpr uint32_t lastKeycode = 255;
constexpr size_t textKeys = lastKeycode - firstKeycode + 1;

// The least time a typed character takes, keys sent and pause after them.
constexpr std::chrono::microseconds keyPace{1500};

// How long after the last text the base keymap comes back by itself.
constexpr std::chrono::milliseconds restoreDelay{500};

// A keymap that puts each keysym on its own key, in order from firstKeycode,
// on the only level.
std::string textKeymap(const std::vector<xkb_keysym_t>& keys) {
    std::string codes, symbols;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key = "<T" + std::to_string(i) + ">";
        codes += "    " + key + " = " + std::to_string(firstKeycode + i) + ";\n";
        char name[64];
        if (xkb_keysym_get_name(keys[i], name, sizeof name) < 0) continue;
        symbols += "    key " + key + " { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"deskhand\" {\n    minimum = 8;\n    maximum = 255;\n" + codes + "};\n"
           "xkb_types \"deskhand\" { include \"complete\" };\n"
           "xkb_compatibility \"deskhand\" { include \"complete\" };\n"
           "xkb_symbols \"deskhand\" {\n" + symbols + "};\n"
           "};\n";
}

// WORKAROUND: every keymap change sends each client of the seat a file
// descriptor, and a compositor drops a client that falls more than a few
// dozen descriptors behind (a busy or stopped one). So the text keymap is
// kept from chunk to chunk and only grows by the characters it lacks; the
// base keymap comes back before the next key chord, or restoreDelay after
// the last text.
struct TextKeymap {
    uint64_t generation = 0;          // the connection it was uploaded on
    bool active = false;              // the keyboard has it now
    std::vector<xkb_keysym_t> keys;   // keysym of keycode firstKeycode + i
    std::chrono::steady_clock::time_point lastUse;
};
TextKeymap text;

// The modifier state of the base keymap, kept by the agent: the compositor
// takes the virtual keyboard's modifiers from the client, not from its keys.
struct BaseState {
    uint64_t generation = 0;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, xkb_state_unref};
};
BaseState base;

xkb_state* baseState(Context& c) {
    if (base.generation != connectionGeneration() || !base.state) {
        base = {};
        base.generation = connectionGeneration();
        base.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (base.context)
            base.keymap.reset(xkb_keymap_new_from_string(base.context.get(), c.baseKeymap().text.c_str(),
                                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (base.keymap) base.state.reset(xkb_state_new(base.keymap.get()));
    }
    return base.state.get();
}

void sendModifiers(Context& c) {
    xkb_state* s = baseState(c);
    if (!s) return;
    zwp_virtual_keyboard_v1_modifiers(c.keyboard(), xkb_state_serialize_mods(s, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(s, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(s, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_EFFECTIVE));
}

void rawKey(Context& c, uint32_t key, bool down) {
    zwp_virtual_keyboard_v1_key(c.keyboard(), c.now(), key,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// Puts the base keymap back if text replaced it, with the modifiers held.
void restoreBase(Context& c) {
    if (!text.active || text.generation != connectionGeneration()) {
        text.active = false;
        return;
    }
    c.setKeymap(c.baseKeymap());
    sendModifiers(c);
    text.active = false;
}

std::vector<xkb_keysym_t> commonKeysyms() {
    std::vector<xkb_keysym_t> keys = {XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_BackSpace, XKB_KEY_Escape};
    for (uint32_t c = 0x20; c < 0x7f; ++c) keys.push_back(xkb_utf32_to_keysym(c));
    return keys;
}

void typeUnits(Context& c, std::u16string_view units) {
    auto started = std::chrono::steady_clock::now();
    std::vector<xkb_keysym_t> chars = keysyms(units);
    if (text.generation != connectionGeneration()) text = {};
    text.generation = connectionGeneration();
    // The first text keymap holds every printable ASCII character and the
    // control keys besides what the text needs: most texts then need no
    // second one.
    if (text.keys.empty()) text.keys = commonKeysyms();
    size_t at = 0;
    while (at < chars.size()) {
        // As many characters as the keymap has room for, with the keys it has.
        std::vector<xkb_keysym_t> keys = text.keys;
        size_t end = at;
        for (; end < chars.size(); ++end) {
            if (std::find(keys.begin(), keys.end(), chars[end]) != keys.end()) continue;
            if (keys.size() == textKeys) {
                if (end > at) break;
                keys.clear();  // full: start afresh
            }
            keys.push_back(chars[end]);
        }
        if (keys != text.keys || !text.active) {
            KeymapFile keymap(textKeymap(keys));
            if (!keymap) return;
            c.setKeymap(keymap);
            text.keys = keys;
            text.active = true;
        }
        for (size_t i = at; i < end; ++i) {
            uint32_t key = uint32_t(std::find(keys.begin(), keys.end(), chars[i]) - keys.begin()) + firstKeycode - 8;
            rawKey(c, key, true);
            rawKey(c, key, false);
        }
        at = end;
    }
    text.lastUse = std::chrono::steady_clock::now();
    // WORKAROUND: the compositor drops a client whose unread events pass 4 KB
    // (libwayland-server before 1.23), about 85 characters of keys. Pace the
    // keys so a client that stalls for a moment under load can catch up.
    c.flush();
    std::this_thread::sleep_until(started + keyPace * chars.size());
}

}  // namespace

void keyEvent(Context& c, uint32_t key, bool down) {
    restoreBase(c);
    rawKey(c, key, down);
    if (xkb_state* s = baseState(c)) {
        xkb_state_update_key(s, key + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        sendModifiers(c);
    }
}

void restoreKeymapWhenIdle(Context& c) {
    if (text.active && std::chrono::steady_clock::now() - text.lastUse >= restoreDelay) restoreBase(c);
}

bool textKeymapActive() { return text.active && text.generation == connectionGeneration(); }

void postKeyboard(Context& c, const CGEvent& event) {
    // Even on a seat that had a keyboard: every new virtual keyboard makes
    // clients attach again (see attachTime).
    auto ready = c.keyboardMade() + attachTime;
    if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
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
