// The virtual keyboard (zwp-virtual-keyboard-v1): keys by evdev code, and
// typed text through keymaps of its own.
//
// Typed text swaps the keyboard's keymap: the characters are put on keys of a
// keymap built for them, one character a key, and typed there; the base
// keymap comes back afterwards. The compositor hands every client the keymap
// change in order with the keys, so no client reads a key with the wrong
// keymap, however far behind it runs.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

namespace {

// The keysym a character is typed as: the keys of the control characters
// that have one, else the character's own keysym.
xkb_keysym_t characterKeysym(uint32_t c) {
    switch (c) {
    case '\n': return XKB_KEY_Return;
    case '\t': return XKB_KEY_Tab;
    case '\b': return XKB_KEY_BackSpace;
    case 0x1b: return XKB_KEY_Escape;
    default: return lnx::hasKey(c) ? xkb_utf32_to_keysym(c) : XKB_KEY_NoSymbol;
    }
}

// The keysyms of UTF-16 units, as typed.
std::vector<xkb_keysym_t> keysyms(std::u16string_view units) {
    std::vector<xkb_keysym_t> result;
    for (uint32_t c : lnx::typedCharacters(units))
        if (xkb_keysym_t keysym = characterKeysym(c); keysym != XKB_KEY_NoSymbol) result.push_back(keysym);
    return result;
}

// Keycodes text can use: 9 (evdev 1) to 255.
constexpr uint32_t firstKeycode = 9;
constexpr uint32_t lastKeycode = 255;
constexpr size_t textKeys = lastKeycode - firstKeycode + 1;

// The least time a typed character takes, keys sent and pause after them.
constexpr std::chrono::microseconds keyPace{1500};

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

std::vector<xkb_keysym_t> commonKeysyms() {
    std::vector<xkb_keysym_t> keys = {XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_BackSpace, XKB_KEY_Escape};
    for (uint32_t c = 0x20; c < 0x7f; ++c) keys.push_back(xkb_utf32_to_keysym(c));
    return keys;
}

}  // namespace

xkb_state* VirtualInput::baseState() {
    if (!base_.state) {
        base_ = {};
        base_.context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (base_.context)
            base_.keymap.reset(xkb_keymap_new_from_string(base_.context.get(), c_.baseKeymap().text.c_str(),
                                                          XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (base_.keymap) base_.state.reset(xkb_state_new(base_.keymap.get()));
    }
    return base_.state.get();
}

void VirtualInput::sendModifiers() {
    xkb_state* s = baseState();
    if (!s) return;
    zwp_virtual_keyboard_v1_modifiers(c_.keyboard(), xkb_state_serialize_mods(s, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(s, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(s, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_EFFECTIVE));
}

void VirtualInput::rawKey(uint32_t key, bool down) {
    zwp_virtual_keyboard_v1_key(c_.keyboard(), c_.now(), key,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualInput::restoreBase() {
    if (!text_.active) return;
    c_.setKeymap(c_.baseKeymap());
    sendModifiers();
    text_.active = false;
}

// One press or release with the base keymap, and the modifiers it leaves.
void VirtualInput::key(uint32_t code, bool down) {
    if (!c_.keyboard()) return;
    restoreBase();
    rawKey(code, down);
    if (xkb_state* s = baseState()) {
        xkb_state_update_key(s, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        sendModifiers();
    }
}

void VirtualInput::text(std::u16string_view units) {
    auto started = std::chrono::steady_clock::now();
    std::vector<xkb_keysym_t> chars = keysyms(units);
    // The first text keymap holds every printable ASCII character and the
    // control keys besides what the text needs: most texts then need no
    // second one.
    if (text_.keys.empty()) text_.keys = commonKeysyms();
    size_t at = 0;
    while (at < chars.size()) {
        // As many characters as the keymap has room for, with the keys it has.
        std::vector<xkb_keysym_t> keys = text_.keys;
        size_t end = at;
        for (; end < chars.size(); ++end) {
            if (std::find(keys.begin(), keys.end(), chars[end]) != keys.end()) continue;
            if (keys.size() == textKeys) {
                if (end > at) break;
                keys.clear();  // full: start afresh
            }
            keys.push_back(chars[end]);
        }
        if (keys != text_.keys || !text_.active) {
            KeymapFile keymap(textKeymap(keys));
            if (!keymap) return;
            c_.setKeymap(keymap);
            text_.keys = keys;
            text_.active = true;
        }
        for (size_t i = at; i < end; ++i) {
            uint32_t key = uint32_t(std::find(keys.begin(), keys.end(), chars[i]) - keys.begin()) + firstKeycode - 8;
            rawKey(key, true);
            rawKey(key, false);
        }
        at = end;
    }
    // WORKAROUND: the compositor drops a client whose unread events pass 4 KB
    // (libwayland-server before 1.23), about 85 characters of keys. Pace the
    // keys so a client that stalls for a moment under load can catch up.
    c_.flush();
    std::this_thread::sleep_until(started + keyPace * chars.size());
}

}  // namespace platform::wayland
