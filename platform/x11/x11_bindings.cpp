// The spare keys typing binds: bound in the server's keymap, recorded in a
// root window property while they last, and restored by the input layer's
// restorer once no text has come for a while and the client has answered
// the read checks sent after the last keys.
//
// WORKAROUND: Xlib refetches the whole keymap as soon as it has read any
// keymap change, even one queued behind key events a client hasn't looked up
// yet; so bindings are restored only after a while, and a root window
// property records them so that an agent killed before it restored them has
// them restored by the next agent on that display.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <unistd.h>

#include <X11/Xatom.h>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_text.h"

namespace x11 {

// Sends the symbols of the keys from the lowest to the highest keycode given.
void sendSymbols(Display* dpy, XkbDescPtr xkb, const std::set<unsigned>& keycodes) {
    if (keycodes.empty()) return;
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(*keycodes.begin());
    changes.num_key_syms = static_cast<unsigned char>(*keycodes.rbegin() - *keycodes.begin() + 1);
    XkbChangeMap(dpy, xkb, &changes);
}

Record ourRecord() { return {bindings().layout.type, bindings().layout.levels, bindings().keys}; }

namespace {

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

}  // namespace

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

namespace {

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

// Our record's atom; kept in the connection's context when there is one
// (the restorer's own connection has none).
Atom recordAtom(Display* dpy, Context* context) {
    if (context && context->bindingRecord != None) return context->bindingRecord;
    Atom record = XInternAtom(dpy, (recordPrefix() + std::to_string(::getpid())).c_str(), False);
    if (context) context->bindingRecord = record;
    return record;
}

}  // namespace

void publishRecord(Display* dpy, Context* context) {
    Window root = DefaultRootWindow(dpy);
    if (bindings().empty()) {
        XDeleteProperty(dpy, root, recordAtom(dpy, context));
        return;
    }
    std::string text = encode(ourRecord());
    XChangeProperty(dpy, root, recordAtom(dpy, context), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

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
            if (auto record = decode(propertyBytes(dpy, root, atoms[i], XA_STRING, true))) clearRecord(dpy, *record);
        }
    }
    for (char* n : names)
        if (n) XFree(n);
    XFree(atoms);
}

void clearWith(Display* dpy, Context* context) {
    Bindings& b = bindings();
    clearRecord(dpy, ourRecord());
    b.clear();
    b.pings.close();
    publishRecord(dpy, context);
    XSync(dpy, False);
}

namespace {

void ignoreIOError(Display*, void*) {}

}  // namespace

Bindings& bindings() {
    static Bindings state;
    return state;
}

bool bindingsLeft() { return !bindings().empty(); }

// The client has answered the checks sent after the last keys, or been
// given up on.
bool bindingsRead(Clock::time_point until) {
    Bindings& b = bindings();
    if (until > Clock::now() && !b.empty() && !b.pings.pending.empty())
        b.pings.await(b.pings.pending.rbegin()->first, until);
    return b.pings.settled();
}

// Restores every binding through a connection of its own: the agent's may be
// in use by another thread, or gone.
void restoreBindings() {
    Bindings& b = bindings();
    if (b.empty()) return;
    if (Display* dpy = XOpenDisplay(b.display.c_str())) {
        XSetIOErrorExitHandler(dpy, ignoreIOError, nullptr);
        clearWith(dpy, nullptr);
        XCloseDisplay(dpy);
    }
    b.clear();
    b.pings.close();
}

}  // namespace x11
