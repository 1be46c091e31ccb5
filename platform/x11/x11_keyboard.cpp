// Keyboard events on X11.
//
// A key event names a physical key position (a macOS virtual key code): it
// presses the X keycode of that position (evdev code + 8), whatever the
// layout makes of it. Its modifier flags become real presses of the modifier
// keys around it, only of those not already held, released after the key-up.
//
// A key event carrying a Unicode string types those characters for real.
// Characters on the current keymap, in the active group at a level that
// Shift and/or Level3 reach, are pressed directly; the others are bound to
// spare keycodes, all of a chunk in one keymap change, typed after a short
// settle wait, and the keycodes restored after another.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"

namespace x11 {

namespace {

// The evdev code of each macOS virtual key code (ANSI positions, plus the
// ISO and JIS keys); 0 where X has no such key. Fn (63) has no X keycode.
constexpr uint16_t evdevOfPosition[128] = {
    30,  31,  32,  33,  35,  34,  44,  45,  46,  47,  86,  48,  16,  17,  18,  19,   // 0–15
    21,  20,  2,   3,   4,   5,   7,   6,   13,  10,  8,   12,  9,   11,  27,  24,   // 16–31
    22,  26,  23,  25,  28,  38,  36,  40,  37,  39,  43,  51,  53,  49,  50,  52,   // 32–47
    15,  57,  41,  14,  0,   1,   126, 125, 42,  58,  56,  29,  54,  100, 97,  0,    // 48–63
    187, 83,  0,   55,  0,   78,  0,   69,  115, 114, 113, 98,  96,  0,   74,  188,  // 64–79
    189, 117, 82,  79,  80,  81,  75,  76,  77,  71,  190, 72,  73,  124, 89,  121,  // 80–95
    63,  64,  65,  61,  66,  67,  122, 87,  123, 183, 0,   186, 0,   68,  127, 88,   // 96–111
    0,   185, 110, 102, 104, 111, 62,  107, 60,  109, 59,  105, 106, 108, 103, 0,    // 112–127
};

// Waits inside one text event: after binding characters, so clients read
// the new keymap before the keys; before restoring, so they have read it.
constexpr auto settleWait = std::chrono::milliseconds(2);
constexpr auto restoreWait = std::chrono::milliseconds(5);

// A keyboard description: key types, symbols and the modifier map.
struct Keymap {
    explicit Keymap(Display* dpy)
        : xkb(XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd)) {}
    ~Keymap() {
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    XkbDescPtr xkb;
};

// The group a key shows in the active group, following its out-of-range
// rule; -1 when the key has no symbols.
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

// The shift level a key type selects for a modifier state.
int typeLevel(const XkbKeyTypeRec& type, unsigned mods) {
    mods &= type.mods.mask;
    for (int i = 0; i < type.map_count; ++i)
        if (type.map[i].active && type.map[i].mods.mask == mods) return type.map[i].level;
    return 0;
}

// The keycode whose lowest level in the active group is the keysym
// (another group or level when none); 0 when no key has it.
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

// ---- Text ----------------------------------------------------------------------

// The keys that type the control characters that have one.
KeySym controlKeysym(uint32_t c) {
    switch (c) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1b: return XK_Escape;
    default: return NoSymbol;
    }
}

// The character a keymap symbol types, with the keys above standing for
// their control characters ('\r' is typed as '\n').
uint32_t keysymCharacter(KeySym keysym) {
    switch (keysym) {
    case XK_Return: return '\n';
    case XK_Tab: return '\t';
    case XK_BackSpace: return '\b';
    case XK_Escape: return 0x1b;
    default: return keysymToUnicode(keysym);
    }
}

// The characters of UTF-16 units; a lone surrogate becomes U+FFFD, '\r'
// becomes '\n' (both type Return), and control characters without a key
// are left out.
std::vector<uint32_t> characters(std::u16string_view units) {
    std::vector<uint32_t> result;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == '\r') c = '\n';
        bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        if (control && controlKeysym(c) == NoSymbol) continue;
        result.push_back(c);
    }
    return result;
}

// One keystroke: the modifier keys to hold, then the key.
struct Stroke {
    unsigned keycode = 0;
    std::vector<unsigned> modifiers;
};

// The modifier keys that select shift levels, and their modifier bits.
struct LevelKeys {
    unsigned shift = 0, shiftMask = 0;
    unsigned level3 = 0, level3Mask = 0;
};

LevelKeys levelKeys(XkbDescPtr xkb, int group) {
    LevelKeys keys;
    keys.shift = findKeycode(xkb, XK_Shift_L, group);
    if (!keys.shift) keys.shift = findKeycode(xkb, XK_Shift_R, group);
    if (keys.shift) keys.shiftMask = xkb->map->modmap[keys.shift];
    keys.level3 = findKeycode(xkb, XK_ISO_Level3_Shift, group);
    if (keys.level3) keys.level3Mask = xkb->map->modmap[keys.level3];
    return keys;
}

// How each wanted character is typed from the keymap as it is: the key of
// the active group with the fewest modifier presses. Characters that no key
// types are absent.
std::unordered_map<uint32_t, Stroke> directStrokes(XkbDescPtr xkb, const XkbStateRec& state,
                                                   const std::vector<uint32_t>& wanted) {
    std::unordered_map<uint32_t, Stroke> strokes;
    LevelKeys keys = levelKeys(xkb, state.group);
    struct Combination {
        unsigned mask;
        std::vector<unsigned> keys;
    };
    std::vector<Combination> combinations = {{0, {}}};
    if (keys.shiftMask) combinations.push_back({keys.shiftMask, {keys.shift}});
    if (keys.level3Mask) combinations.push_back({keys.level3Mask, {keys.level3}});
    if (keys.shiftMask && keys.level3Mask)
        combinations.push_back({keys.shiftMask | keys.level3Mask, {keys.shift, keys.level3}});

    std::unordered_map<uint32_t, bool> want;
    for (uint32_t c : wanted) want[c] = true;
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        int g = keyGroup(xkb, kc, state.group);
        if (g < 0 || xkb->map->modmap[kc]) continue;  // no symbols, or a modifier key
        const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, kc, g);
        int width = XkbKeyGroupWidth(xkb, kc, g);
        for (int level = 0; level < width; ++level) {
            uint32_t c = keysymCharacter(XkbKeySymEntry(xkb, kc, level, g));
            if (!c || !want.count(c)) continue;
            for (const Combination& combination : combinations) {
                if (typeLevel(type, (combination.mask | state.mods) & 0xff) != level) continue;
                auto found = strokes.find(c);
                if (found == strokes.end() || found->second.modifiers.size() > combination.keys.size())
                    strokes[c] = Stroke{kc, combination.keys};
                break;
            }
        }
    }
    return strokes;
}

// Keycodes without symbols or modifiers, the highest first.
std::vector<unsigned> spareKeycodes(XkbDescPtr xkb) {
    std::vector<unsigned> spare;
    for (unsigned kc = xkb->max_key_code; kc >= xkb->min_key_code && kc > 0; --kc)
        if (XkbKeyNumGroups(xkb, kc) == 0 && !xkb->map->modmap[kc]) spare.push_back(kc);
    return spare;
}

// The keycodes bound to characters right now, and the description that
// binding changed. Only between bindKeys() and restoreRebound().
struct Binding {
    XkbDescPtr xkb = nullptr;
    std::vector<unsigned> keycodes;
};
Binding binding;

// Sends the symbols of the keys from the lowest to the highest keycode given.
void sendSymbols(Display* dpy, XkbDescPtr xkb, const std::vector<unsigned>& keycodes) {
    if (keycodes.empty()) return;
    auto [lo, hi] = std::minmax_element(keycodes.begin(), keycodes.end());
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(*lo);
    changes.num_key_syms = static_cast<unsigned char>(*hi - *lo + 1);
    XkbChangeMap(dpy, xkb, &changes);
}

// Binds each keysym to its spare keycode, one level, one group (so every
// active group shows it), all in one keymap change.
void bindKeys(Display* dpy, XkbDescPtr xkb, const std::vector<std::pair<unsigned, KeySym>>& keys) {
    binding = {xkb, {}};
    for (const auto& [kc, keysym] : keys) {
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        if (XkbChangeTypesOfKey(xkb, kc, 1, XkbGroup1Mask, types, nullptr) != Success) continue;
        KeySym* syms = XkbResizeKeySyms(xkb, kc, 1);
        if (!syms) continue;
        syms[0] = keysym;
        binding.keycodes.push_back(kc);
    }
    held().rebound = true;
    sendSymbols(dpy, xkb, binding.keycodes);
}

void tap(Display* dpy, const Stroke& stroke) {
    for (unsigned m : stroke.modifiers) pressKey(dpy, m);
    pressKey(dpy, stroke.keycode);
    releaseKey(dpy, stroke.keycode);
    for (auto m = stroke.modifiers.rbegin(); m != stroke.modifiers.rend(); ++m) releaseKey(dpy, *m);
}

// Types one part of a chunk: binds what it needs, types, restores.
void typeSegment(Display* dpy, Keymap& keymap, const std::vector<uint32_t>& text,
                 const std::unordered_map<uint32_t, Stroke>& direct, const std::vector<unsigned>& spare) {
    std::unordered_map<uint32_t, Stroke> strokes = direct;
    std::vector<std::pair<unsigned, KeySym>> toBind;
    for (uint32_t c : text) {
        if (strokes.count(c)) continue;
        unsigned kc = spare[toBind.size()];
        KeySym keysym = c < 0x20 ? controlKeysym(c) : unicodeToKeysym(c);
        toBind.emplace_back(kc, keysym);
        strokes[c] = Stroke{kc, {}};
    }
    if (!toBind.empty()) {
        bindKeys(dpy, keymap.xkb, toBind);
        XSync(dpy, False);
        std::this_thread::sleep_for(settleWait);
    }
    for (uint32_t c : text) tap(dpy, strokes[c]);
    if (!toBind.empty()) {
        XSync(dpy, False);
        std::this_thread::sleep_for(restoreWait);
        restoreRebound(dpy);
    }
}

void typeUnits(Display* dpy, std::u16string_view units) {
    std::vector<uint32_t> text = characters(units);
    if (text.empty()) return;
    Keymap keymap(dpy);
    if (!keymap.xkb || !keymap.xkb->map) return;
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    std::unordered_map<uint32_t, Stroke> direct = directStrokes(keymap.xkb, state, text);
    std::vector<unsigned> spare = spareKeycodes(keymap.xkb);

    // Cut where the next character would need one spare keycode too many.
    std::vector<uint32_t> segment;
    std::unordered_map<uint32_t, bool> needed;
    for (uint32_t c : text) {
        bool bindable = !direct.count(c) && !needed.count(c);
        if (bindable && spare.empty()) continue;  // nowhere to bind it: NOTE a keymap with no spare keycode
        if (bindable && needed.size() == spare.size()) {
            typeSegment(dpy, keymap, segment, direct, spare);
            segment.clear();
            needed.clear();
        }
        if (bindable) needed[c] = true;
        segment.push_back(c);
    }
    typeSegment(dpy, keymap, segment, direct, spare);
}

}  // namespace

unsigned keycodeOfPosition(uint16_t macKeycode) {
    if (macKeycode >= std::size(evdevOfPosition)) return 0;
    uint16_t evdev = evdevOfPosition[macKeycode];
    // X keycodes are 8 to 255.
    return evdev && evdev + 8 <= 255 ? evdev + 8u : 0;
}

void restoreRebound(Display* dpy) {
    if (!held().rebound) return;
    held().rebound = false;
    if (!binding.xkb) return;
    for (unsigned kc : binding.keycodes) {
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        XkbChangeTypesOfKey(binding.xkb, kc, 0, XkbGroup1Mask, types, nullptr);
    }
    sendSymbols(dpy, binding.xkb, binding.keycodes);
    binding = {};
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
