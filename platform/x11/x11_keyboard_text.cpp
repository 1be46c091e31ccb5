// Typed text on X11: the characters of a keyboard event's Unicode string,
// typed for real.
//
// A character on the keymap is typed by its key, with Shift and/or Level3
// for its level; one that only another layout group has is typed with that
// group locked for the keystroke (the group travels in each key event's
// state, so no client can read it wrong). Every other character is bound to
// a level of a spare keycode (one without symbols; four levels where Shift
// and Level3 select them), all of a chunk's in one keymap change, and typed
// there.
//
// WORKAROUND: a client looks a key event up in the keymap as it is when it
// reads the event, not as it was when the event happened; and Xlib refetches
// the whole keymap as soon as it has read any keymap change, even one queued
// behind key events it hasn't looked up yet. So a binding must stay until
// the client has caught up: bindings outlive the chunk that made them and
// are reused by later chunks, a level is bound to another character only
// minimumAge after its last use, and a background thread restores them all
// once no text has come for restoreDelay. While they last, a root window
// property records them, so that an agent killed before it restored them
// has them restored by the next agent on that display.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <deque>
#include <map>
#include <sstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_keymap.h"

namespace x11 {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long after the last text the bindings are restored, and how long
// after its last use a bound level may be bound to another character: the
// lag we allow a client. Under heavy load (six test processes and eight busy
// loops on eight cores) restoring 5 or 10 ms after a chunk lost characters
// in GTK and xterm, and GTK redrawing a long entry lagged past 100 ms.
constexpr milliseconds restoreDelay{500};
constexpr milliseconds minimumAge{250};

// ---- Characters -----------------------------------------------------------------

// The keys that type the control characters that have one.
KeySym controlKeysym(uint32_t c) {
    switch (c) {
    case '\n': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1b: return XK_Escape;
    default: return NoSymbol;
    }
}

// The character a keymap symbol types, with the keys above standing for
// their control characters.
uint32_t keysymCharacter(KeySym keysym) {
    switch (keysym) {
    case XK_Return: return '\n';
    case XK_Tab: return '\t';
    case XK_BackSpace: return '\b';
    case XK_Escape: return 0x1b;
    default: return keysymToUnicode(keysym);
    }
}

// The keysym a spare keycode is bound to for a character.
KeySym bindingKeysym(uint32_t c) { return c < 0x20 ? controlKeysym(c) : unicodeToKeysym(c); }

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

// ---- Keystrokes from the keymap as it is --------------------------------------

// One keystroke: the group to lock for it (-1: the active one), the
// modifier keys to hold, then the key.
struct Stroke {
    unsigned keycode = 0;
    std::vector<unsigned> modifiers;
    int group = -1;
    bool anyGroup = false;  // every group shows the key's symbol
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

// How each wanted character is typed from the keymap as it is, keys in
// `skip` aside: by a key of the active group if one has it, else of another
// group; with the fewest modifier presses. Characters no key types are absent.
std::unordered_map<uint32_t, Stroke> keymapStrokes(XkbDescPtr xkb, const XkbStateRec& state,
                                                   const std::vector<uint32_t>& wanted,
                                                   const std::set<unsigned>& skip) {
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

    // Other groups only when nothing but the locked group selects the group.
    int groups = 1;
    if (state.base_group == 0 && state.latched_group == 0)
        for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
            groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));

    std::set<uint32_t> want(wanted.begin(), wanted.end());
    std::unordered_map<uint32_t, Stroke> strokes;
    std::unordered_map<uint32_t, int> cost;
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        if (xkb->map->modmap[kc] || skip.count(kc)) continue;  // modifier keys, our bindings
        for (int active = 0; active < groups; ++active) {
            bool switched = active != state.group;
            int g = keyGroup(xkb, kc, switched ? active : state.group);
            if (g < 0) break;
            const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, kc, g);
            int width = XkbKeyGroupWidth(xkb, kc, g);
            for (int level = 0; level < width; ++level) {
                uint32_t c = keysymCharacter(XkbKeySymEntry(xkb, kc, level, g));
                if (!c || !want.count(c)) continue;
                for (const Combination& combination : combinations) {
                    if (typeLevel(type, (combination.mask | state.mods) & 0xff) != level) continue;
                    int price = (switched ? 10 : 0) + static_cast<int>(combination.keys.size());
                    auto found = cost.find(c);
                    if (found == cost.end() || found->second > price) {
                        cost[c] = price;
                        strokes[c] = Stroke{kc, combination.keys, switched ? active : -1};
                    }
                    break;
                }
            }
        }
    }
    return strokes;
}

// ---- Bindings -----------------------------------------------------------------------

// How bound keys are laid out: their key type, its number of levels, and
// the modifier keys that select each level. With Shift and a Level3 key the
// four levels of FOUR_LEVEL give each spare keycode four characters.
struct Layout {
    int type = XkbOneLevelIndex;
    int levels = 1;
    std::vector<std::vector<unsigned>> modifiers = {{}};
    bool operator==(const Layout&) const = default;
};

Layout layoutFor(XkbDescPtr xkb, const XkbStateRec& state) {
    LevelKeys keys = levelKeys(xkb, state.group);
    unsigned mods = state.mods & 0xff;
    auto selects = [&](const XkbKeyTypeRec& type, const std::vector<unsigned>& masks) {
        if (type.num_levels != masks.size()) return false;
        for (size_t level = 0; level < masks.size(); ++level)
            if (typeLevel(type, masks[level] | mods) != static_cast<int>(level)) return false;
        return true;
    };
    unsigned shift = keys.shiftMask, level3 = keys.level3Mask;
    if (shift && level3 && shift != level3) {
        for (int t = 0; t < xkb->map->num_types; ++t)
            if (selects(xkb->map->types[t], {0, shift, level3, shift | level3}))
                return {t, 4, {{}, {keys.shift}, {keys.level3}, {keys.shift, keys.level3}}};
    }
    if (shift && xkb->map->num_types > XkbTwoLevelIndex && selects(xkb->map->types[XkbTwoLevelIndex], {0, shift}))
        return {XkbTwoLevelIndex, 2, {{}, {keys.shift}}};
    return {};
}

// A level of a bound key.
using Level = std::pair<unsigned, int>;  // keycode, level

// What the agent has bound, on the display named, and when to restore it.
// Only under inputLock().
struct Bindings {
    std::string display;
    Layout layout;
    std::map<unsigned, std::vector<KeySym>> keys;     // bound key → symbol per level (NoSymbol: free)
    std::map<Level, Clock::time_point> used;          // bound level → when last typed
    std::unordered_map<KeySym, Level> where;          // bound symbol → its level
    Clock::time_point restoreAt;
    bool restorer = false;  // the restoring thread runs

    bool empty() const { return keys.empty(); }
    void clear() {
        keys.clear();
        used.clear();
        where.clear();
    }
    void bind(Level level, KeySym keysym) {
        auto& syms = keys.try_emplace(level.first, static_cast<size_t>(layout.levels), NoSymbol).first->second;
        syms[static_cast<size_t>(level.second)] = keysym;
        where[keysym] = level;
        used[level] = Clock::now();
    }
    void unbind(Level level) {
        auto key = keys.find(level.first);
        if (key == keys.end()) return;
        where.erase(key->second[static_cast<size_t>(level.second)]);
        key->second[static_cast<size_t>(level.second)] = NoSymbol;
        used.erase(level);
    }
    void forgetKey(unsigned keycode) {
        auto key = keys.find(keycode);
        if (key == keys.end()) return;
        for (int level = 0; level < static_cast<int>(key->second.size()); ++level) {
            where.erase(key->second[static_cast<size_t>(level)]);
            used.erase({keycode, level});
        }
        keys.erase(key);
    }
};

Bindings& bindings() {
    static Bindings state;
    return state;
}

std::condition_variable& restorerWake() {
    static std::condition_variable wake;
    return wake;
}

void forgetKeymap();

// Sends the symbols of the keys from the lowest to the highest keycode given.
void sendSymbols(Display* dpy, XkbDescPtr xkb, const std::set<unsigned>& keycodes) {
    if (keycodes.empty()) return;
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(*keycodes.begin());
    changes.num_key_syms = static_cast<unsigned char>(*keycodes.rbegin() - *keycodes.begin() + 1);
    XkbChangeMap(dpy, xkb, &changes);
}

// What bindings look like on the server: the type and width of bound keys,
// and each bound key's symbols.
struct Record {
    int type = XkbOneLevelIndex;
    int levels = 1;
    std::map<unsigned, std::vector<KeySym>> keys;
};

Record ourRecord() { return {bindings().layout.type, bindings().layout.levels, bindings().keys}; }

// "type levels" then "keycode sym…" per key, one line each.
std::string encode(const Record& record) {
    std::string text = std::to_string(record.type) + " " + std::to_string(record.levels) + "\n";
    for (const auto& [kc, syms] : record.keys) {
        text += std::to_string(kc);
        for (KeySym sym : syms) text += " " + std::to_string(sym);
        text += "\n";
    }
    return text;
}

std::optional<Record> decode(const std::string& text) {
    std::istringstream lines(text);
    Record record;
    if (!(lines >> record.type >> record.levels) || record.levels < 1 || record.levels > 4) return std::nullopt;
    unsigned kc;
    while (lines >> kc) {
        std::vector<KeySym> syms(static_cast<size_t>(record.levels));
        for (KeySym& sym : syms)
            if (!(lines >> sym)) return std::nullopt;
        record.keys[kc] = syms;
    }
    return record;
}

// True when the key holds exactly what the record says was bound to it.
bool holds(XkbDescPtr xkb, unsigned keycode, const Record& record) {
    auto it = record.keys.find(keycode);
    if (it == record.keys.end() || keycode < xkb->min_key_code || keycode > xkb->max_key_code) return false;
    if (XkbKeyNumGroups(xkb, keycode) != 1 || XkbKeyKeyTypeIndex(xkb, keycode, 0) != record.type ||
        XkbKeyGroupWidth(xkb, keycode, 0) != record.levels)
        return false;
    for (int level = 0; level < record.levels; ++level)
        if (XkbKeySymEntry(xkb, keycode, level, 0) != it->second[static_cast<size_t>(level)]) return false;
    return true;
}

// Empties every key that still holds what the record says, in one change.
void clearRecord(Display* dpy, const Record& record) {
    forgetKeymap();
    Keymap keymap(dpy);
    if (!keymap) return;
    std::set<unsigned> cleared;
    for (const auto& [kc, syms] : record.keys) {
        if (!holds(keymap.xkb, kc, record)) continue;
        int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
        if (XkbChangeTypesOfKey(keymap.xkb, kc, 0, XkbGroup1Mask, types, nullptr) == Success) cleared.insert(kc);
    }
    sendSymbols(dpy, keymap.xkb, cleared);
    XSync(dpy, False);
}

// The root property where an agent records its bindings while they last,
// so that a later agent can restore what one that died left behind:
// _DESKHAND_KEYS_<host>_<pid>.
std::string recordPrefix() {
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    for (char* c = host; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) *c = '-';
    return std::string("_DESKHAND_KEYS_") + host + "_";
}

Atom recordAtom(Display* dpy) {
    static Display* cachedFor = nullptr;
    static Atom atom = None;
    if (dpy != cachedFor || atom == None) {
        atom = XInternAtom(dpy, (recordPrefix() + std::to_string(::getpid())).c_str(), False);
        cachedFor = dpy;
    }
    return atom;
}

// Writes our record, or deletes it when nothing is bound.
void publishRecord(Display* dpy) {
    Window root = DefaultRootWindow(dpy);
    if (bindings().empty()) {
        XDeleteProperty(dpy, root, recordAtom(dpy));
        return;
    }
    std::string text = encode(ourRecord());
    XChangeProperty(dpy, root, recordAtom(dpy), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Restores what agents of this host that are no longer running left bound,
// by their records.
void restoreLeftovers(Display* dpy) {
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    Atom* atoms = XListProperties(dpy, root, &count);
    if (!atoms) return;
    std::vector<char*> names(static_cast<size_t>(count), nullptr);
    std::string prefix = recordPrefix();
    if (count > 0 && XGetAtomNames(dpy, atoms, count, names.data())) {
        for (int i = 0; i < count; ++i) {
            std::string name = names[static_cast<size_t>(i)] ? names[static_cast<size_t>(i)] : "";
            if (name.rfind(prefix, 0) != 0) continue;
            long pid = std::atol(name.c_str() + prefix.size());
            if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, atoms[i], 0, 1 << 16, True, XA_STRING, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                if (auto record = decode(std::string(reinterpret_cast<char*>(data), items))) clearRecord(dpy, *record);
                XFree(data);
            }
        }
    }
    for (char* n : names)
        if (n) XFree(n);
    XFree(atoms);
}

// Empties every key we bound that still holds it, and forgets the bindings.
void clearWith(Display* dpy) {
    Bindings& b = bindings();
    clearRecord(dpy, ourRecord());
    b.clear();
    publishRecord(dpy);
    XSync(dpy, False);
}

void ignoreIOError(Display*, void*) {}

// Restores every binding through a connection of its own: the agent's may be
// in use by another thread, or gone.
void restoreAll() {
    Bindings& b = bindings();
    if (b.empty()) return;
    if (Display* dpy = XOpenDisplay(b.display.c_str())) {
        XSetIOErrorExitHandler(dpy, ignoreIOError, nullptr);
        clearWith(dpy);
        XCloseDisplay(dpy);
    }
    b.clear();
}

// The restoring thread: restores once no text has come for restoreDelay.
void restorer() {
    std::unique_lock lock(inputLock());
    for (;;) {
        Bindings& b = bindings();
        if (b.empty()) restorerWake().wait(lock);
        else if (Clock::now() < b.restoreAt) restorerWake().wait_until(lock, b.restoreAt);
        else restoreAll();
    }
}

// ---- The keymap between chunks -------------------------------------------------------

// The keymap as last read, with our own changes applied, kept between
// chunks: reading it costs a round trip and parsing on every chunk. It is
// read again when it is older than keymapLifetime, when the connection
// changed, and when the server announced a keymap change that was not ours.
constexpr milliseconds keymapLifetime{250};

struct KeymapCache {
    uint64_t generation = 0;
    std::unique_ptr<Keymap> keymap;
    Clock::time_point read;
    int xkbEvent = -1;  // the XKB event code; -1 before selecting its events
    int device = -1;    // the core keyboard's device id, once known
    // The key ranges of our recent changes, whose announcements are ours.
    struct Change {
        unsigned first, count;
        Clock::time_point sent;
    };
    std::deque<Change> ours;
};

KeymapCache& keymapCache() {
    static KeymapCache cache;
    return cache;
}

void forgetKeymap() { keymapCache().keymap.reset(); }

Bool isXkbEvent(Display*, XEvent* event, XPointer code) {
    return event->type == *reinterpret_cast<int*>(code);
}

using Change = KeymapCache::Change;

// Reads the keymap announcements queued on the connection: ours are
// expected, any other makes the cached keymap stale. Also drops the core
// MappingNotify events nobody else reads.
void readAnnouncements(Display* dpy) {
    KeymapCache& c = keymapCache();
    // One read of the connection; nothing more when nothing came.
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return;
    XEvent event;
    while (XCheckTypedEvent(dpy, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);
    if (c.xkbEvent < 0) return;
    while (XCheckIfEvent(dpy, &event, isXkbEvent, reinterpret_cast<XPointer>(&c.xkbEvent))) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        // Each slave keyboard announces the change too: the core one counts.
        if (c.device >= 0 && static_cast<int>(xkb.any.device) != c.device) continue;
        // NOTE: one change of ours comes back more than once (the master
        // keyboard takes the slave's map again): any recent one counts.
        if (xkb.any.xkb_type == XkbMapNotify &&
            std::any_of(c.ours.begin(), c.ours.end(), [&](const Change& ours) {
                return ours.first == static_cast<unsigned>(xkb.map.first_key_sym) &&
                       ours.count == static_cast<unsigned>(xkb.map.num_key_syms);
            }))
            continue;
        forgetKeymap();
    }
}

// On the first event through a connection: restores what agents that died
// left bound, and asks for the keymap change announcements.
void meetConnection(Display* dpy) {
    KeymapCache& c = keymapCache();
    if (c.generation == displayGeneration()) return;
    restoreLeftovers(dpy);
    c = {};
    c.generation = displayGeneration();
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &c.xkbEvent, &error, &major, &minor)) {
        unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, mask, mask);
    } else {
        c.xkbEvent = -1;
    }
}

// The keymap as it is now on the server.
Keymap& currentKeymap(Display* dpy) {
    KeymapCache& c = keymapCache();
    meetConnection(dpy);
    readAnnouncements(dpy);
    if (!c.keymap || Clock::now() - c.read > keymapLifetime) {
        // Our changes still to be announced are in what we read: their
        // announcements stay expected.
        c.keymap = std::make_unique<Keymap>(dpy);
        c.read = Clock::now();
        if (c.keymap->xkb) c.device = c.keymap->xkb->device_spec;
    }
    return *c.keymap;
}

// Sends the symbols of keys we changed in the cached keymap, and expects
// the announcement.
void sendOurSymbols(Display* dpy, XkbDescPtr xkb, const std::set<unsigned>& keycodes) {
    if (keycodes.empty()) return;
    sendSymbols(dpy, xkb, keycodes);
    auto& ours = keymapCache().ours;
    auto now = Clock::now();
    while (!ours.empty() && (ours.size() >= 16 || now - ours.front().sent > std::chrono::seconds(1))) ours.pop_front();
    ours.push_back({*keycodes.begin(), *keycodes.rbegin() - *keycodes.begin() + 1, now});
}

// ---- Typing ---------------------------------------------------------------------------

class Typist {
public:
    Typist(Display* dpy, Keymap& keymap, const XkbStateRec& state, std::vector<unsigned> spare)
        : dpy_(dpy), keymap_(keymap), locked_(state.locked_group), original_(state.locked_group),
          spare_(std::move(spare)) {}

    ~Typist() {
        flush();
        if (locked_ != original_) XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(original_));
    }

    // Queues a keystroke of the keymap.
    void type(const Stroke& stroke) { pending_.push_back(stroke); }

    // Queues a character on a bound key, binding it first where needed;
    // false when there is nowhere to bind it.
    bool typeBound(uint32_t c) {
        KeySym keysym = bindingKeysym(c);
        Bindings& b = bindings();
        auto found = b.where.find(keysym);
        Level level;
        if (found != b.where.end()) {
            level = found->second;
        } else {
            std::optional<Level> free = freeLevel();
            if (!free) return false;
            level = *free;
            b.bind(level, keysym);
            dirty_.insert(level.first);
        }
        queued_.insert(level);
        Stroke stroke{level.first, b.layout.modifiers[static_cast<size_t>(level.second)], -1};
        stroke.anyGroup = true;  // bound keys have one group: every group shows it
        pending_.push_back(stroke);
        return true;
    }

    // Binds what is to be bound, in one keymap change; types what is queued.
    void flush() {
        if (!dirty_.empty()) {
            const Layout& layout = bindings().layout;
            for (unsigned kc : dirty_) {
                int types[XkbNumKbdGroups] = {layout.type};
                const std::vector<KeySym>& syms = bindings().keys[kc];
                if (XkbChangeTypesOfKey(keymap_.xkb, kc, 1, XkbGroup1Mask, types, nullptr) != Success) continue;
                KeySym* target = XkbResizeKeySyms(keymap_.xkb, kc, layout.levels);
                if (target) std::copy(syms.begin(), syms.end(), target);
            }
            sendOurSymbols(dpy_, keymap_.xkb, dirty_);
            publishRecord(dpy_);
            dirty_.clear();
        }
        for (const Stroke& stroke : pending_) {
            int group = stroke.group >= 0 ? stroke.group : original_;
            if (group != locked_ && !stroke.anyGroup) {
                XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(group));
                locked_ = group;
            }
            for (unsigned m : stroke.modifiers) pressKey(dpy_, m);
            pressKey(dpy_, stroke.keycode);
            releaseKey(dpy_, stroke.keycode);
            for (auto m = stroke.modifiers.rbegin(); m != stroke.modifiers.rend(); ++m) releaseKey(dpy_, *m);
        }
        pending_.clear();
        // In order on one connection: the keymap change, then the keys. The
        // server works through them while the agent pauses.
        XFlush(dpy_);
        auto now = Clock::now();
        for (const Level& level : queued_)
            if (auto it = bindings().used.find(level); it != bindings().used.end()) it->second = now;
        queued_.clear();
    }

private:
    // A level to bind: a free level of a bound key, a spare key, else the
    // binding least recently used (not queued now) once it is old enough.
    std::optional<Level> freeLevel() {
        Bindings& b = bindings();
        for (const auto& [kc, syms] : b.keys)
            for (int level = 0; level < static_cast<int>(syms.size()); ++level)
                if (syms[static_cast<size_t>(level)] == NoSymbol) return Level{kc, level};
        if (!spare_.empty()) {
            unsigned kc = spare_.back();
            spare_.pop_back();
            return Level{kc, 0};
        }
        auto oldest = b.used.end();
        for (auto it = b.used.begin(); it != b.used.end(); ++it)
            if (!queued_.count(it->first) && (oldest == b.used.end() || it->second < oldest->second)) oldest = it;
        if (oldest == b.used.end()) {
            // Everything bound is queued: type it, then reuse the oldest.
            if (pending_.empty()) return std::nullopt;
            flush();
            return freeLevel();
        }
        // NOTE: the client may not have looked its last keystroke up yet.
        std::this_thread::sleep_until(oldest->second + minimumAge);
        Level level = oldest->first;
        b.unbind(level);
        return level;
    }

    Display* dpy_;
    Keymap& keymap_;
    int locked_, original_;
    std::vector<unsigned> spare_;
    std::vector<Stroke> pending_;
    std::set<unsigned> dirty_;                  // bound keys whose symbols changed
    std::set<Level> queued_;                    // bound levels queued since the last flush
};

}  // namespace

void typeUnits(Display* dpy, std::u16string_view units) {
    std::vector<uint32_t> text = characters(units);
    if (text.empty()) return;
    Keymap* keymap = &currentKeymap(dpy);
    if (!*keymap) {
        forgetKeymap();
        return;
    }
    XkbStateRec state{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return;

    Bindings& b = bindings();
    if (b.display != DisplayString(dpy)) {
        b.clear();
        b.display = DisplayString(dpy);
    }
    // Forget keys someone else has changed since we bound them; start again
    // when the keymap now lays bound keys out otherwise.
    Record record = ourRecord();
    for (const auto& [kc, syms] : record.keys)
        if (!holds(keymap->xkb, kc, record)) b.forgetKey(kc);
    Layout layout = layoutFor(keymap->xkb, state);
    if (!(layout == b.layout)) {
        if (!b.empty()) {
            clearWith(dpy);
            keymap = &currentKeymap(dpy);
            if (!*keymap) return;
        }
        b.layout = layout;
    }
    XkbDescPtr xkb = keymap->xkb;
    std::set<unsigned> ours;
    for (const auto& [kc, syms] : b.keys) ours.insert(kc);

    std::unordered_map<uint32_t, Stroke> strokes = keymapStrokes(xkb, state, text, ours);
    // Keycodes without symbols or modifiers, taken from the end: the lowest first.
    std::vector<unsigned> spare;
    for (unsigned kc = xkb->max_key_code; kc >= xkb->min_key_code && kc > 0; --kc)
        if (XkbKeyNumGroups(xkb, kc) == 0 && !xkb->map->modmap[kc] && !ours.count(kc)) spare.push_back(kc);
    {
        Typist typist(dpy, *keymap, state, std::move(spare));
        for (uint32_t c : text) {
            if (auto it = strokes.find(c); it != strokes.end()) typist.type(it->second);
            // NOTE: with no spare keycode at all, such a character can't be typed.
            else typist.typeBound(c);
        }
    }
    if (!b.empty()) {
        b.restoreAt = Clock::now() + restoreDelay;
        if (!b.restorer) {
            b.restorer = true;
            std::thread(restorer).detach();
        }
        restorerWake().notify_one();
    }
}

void restoreBindings() { restoreAll(); }

void readKeymapAnnouncements(Display* dpy) {
    // Typing reads them on every chunk; other events need not read them often.
    static Clock::time_point last;
    bool fresh = keymapCache().generation != displayGeneration();
    meetConnection(dpy);
    if (!fresh && Clock::now() - last < std::chrono::seconds(1)) return;
    last = Clock::now();
    readAnnouncements(dpy);
}

}  // namespace x11
