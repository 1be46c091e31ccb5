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
// are reused by later chunks; a level is bound to another character only
// once the client has answered the read check sent after its last use
// (clients without one: minimumAge after it; never sooner), and the input
// layer's restorer restores them all once no text has come for
// restoreDelay and the client has answered its checks. While they last, a
// root window property records them, so that an agent killed before it
// restored them has them restored by the next agent on that display.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include "platform/x11/x11_input.h"
#include "platform/x11/x11_text.h"

namespace x11 {

namespace {

class Typist {
public:
    Typist(Context& context, Keymap& keymap, const XkbStateRec& state, std::vector<unsigned> spare, Window reader)
        : context_(context), dpy_(context.dpy), keymap_(keymap), locked_(state.locked_group), original_(state.locked_group),
          spare_(std::move(spare)), reader_(reader) {}

    ~Typist() { flush(true); }

    // Queues a keystroke of the keymap.
    void type(const Stroke& stroke) { pending_.push_back({stroke, std::nullopt}); }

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
        pending_.push_back({stroke, level});
        return true;
    }

    // Binds what is to be bound, in one keymap change; types what is queued;
    // last: the text ends here, and the group locked before it comes back.
    void flush(bool last = false) {
        if (!dirty_.empty()) {
            const Layout& layout = bindings().layout;
            for (unsigned kc : dirty_) {
                int types[XkbNumKbdGroups] = {layout.type};
                const std::vector<KeySym>& syms = bindings().keys[kc];
                if (XkbChangeTypesOfKey(keymap_.xkb, kc, 1, XkbGroup1Mask, types, nullptr) != Success) continue;
                KeySym* target = XkbResizeKeySyms(keymap_.xkb, kc, layout.levels);
                if (target) std::copy(syms.begin(), syms.end(), target);
            }
            sendOurSymbols(context_, keymap_.xkb, dirty_);
            publishRecord(dpy_, &context_);
            dirty_.clear();
        }
        // In order on one connection: the keymap change, each key, and after
        // each key on a bound level a read check. The server works through
        // them while the agent pauses. A check per key, not per chunk: a
        // client that lags by seconds per key still answers between keys.
        Bindings& b = bindings();
        std::map<Level, uint64_t> checks;
        bool typed = !pending_.empty();
        if (typed && reader_ != None) b.pings.keepUp();
        bool checked = true;  // the last key sent has a check after it
        for (const auto& [stroke, level] : pending_) {
            int group = stroke.group >= 0 ? stroke.group : original_;
            if (group != locked_ && !stroke.anyGroup) {
                XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(group));
                locked_ = group;
            }
            for (unsigned m : stroke.modifiers) pressKey(dpy_, m);
            pressKey(dpy_, stroke.keycode);
            releaseKey(dpy_, stroke.keycode);
            for (auto m = stroke.modifiers.rbegin(); m != stroke.modifiers.rend(); ++m) releaseKey(dpy_, *m);
            ++b.pings.keysSent;
            checked = level.has_value();
            if (level) checks[*level] = b.pings.send(dpy_, b.display, reader_);
        }
        // While levels are bound, every chunk ends with a check, so that how
        // far behind the client is stays known.
        if (!checked && !b.empty()) b.pings.send(dpy_, b.display, reader_);
        if (last && locked_ != original_) {
            XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(original_));
            locked_ = original_;
            typed = true;
        }
        pending_.clear();
        if (typed) sendInput(dpy_);
        else XFlush(dpy_);
        auto now = Clock::now();
        for (const auto& [level, check] : checks) {
            if (auto it = b.used.find(level); it != b.used.end()) it->second = now;
            if (check) b.check[level] = check;
            else b.check.erase(level);
        }
        queued_.clear();
    }

private:
    // A level to bind: a free level of a bound key, a spare key, else the
    // binding least recently used (not queued now) once it is old enough.
    std::optional<Level> freeLevel() {
        Bindings& b = bindings();
        auto choice = b.choose(spare_, queued_);
        if (!choice) {
            // Everything bound is queued: type it, then reuse the oldest.
            if (pending_.empty()) return std::nullopt;
            flush();
            return freeLevel();
        }
        if (choice->reuse) {
            std::this_thread::sleep_until(choice->usableAt);
            b.pings.await(choice->check);
            b.unbind(choice->level);
        }
        return choice->level;
    }

    Context& context_;
    Display* dpy_;
    Keymap& keymap_;
    int locked_, original_;
    std::vector<unsigned> spare_;
    Window reader_;                             // whom to ask whether the keys were read; None: nobody
    struct Queued {
        Stroke stroke;
        std::optional<Level> level;  // the bound level it types, if any
    };
    std::vector<Queued> pending_;
    std::set<unsigned> dirty_;                  // bound keys whose symbols changed
    std::set<Level> queued_;                    // bound levels queued since the last flush
};

// What typing a chunk needs to know of the server: the keyboard's state
// and the window with the keyboard focus (the top-level under the pointer
// when the keyboard follows it). Asked together: one round trip, not three.
struct Situation {
    bool ok = false;
    XkbStateRec state{};
    Window focus = None;
};

Situation situation(Display* dpy) {
    xcb_connection_t* xcb = XGetXCBConnection(dpy);
    auto focusAsked = xcb_get_input_focus(xcb);
    auto pointerAsked = xcb_query_pointer(xcb, static_cast<xcb_window_t>(DefaultRootWindow(dpy)));
    Situation s;
    // Xlib's own request, after both: its reply comes after theirs.
    s.ok = XkbGetState(dpy, XkbUseCoreKbd, &s.state) == Success;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(xcb, focusAsked, nullptr), &std::free);
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(xcb, pointerAsked, nullptr), &std::free);
    if (focus) s.focus = focus->focus;
    if (s.focus == PointerRoot) s.focus = pointer ? pointer->child : None;
    return s;
}

}  // namespace

void typeUnits(Context& context, std::u16string_view units) {
    Display* dpy = context.dpy;
    std::vector<uint32_t> text = lnx::typedCharacters(units);
    if (text.empty()) return;
    Keymap* keymap = &currentKeymap(context);
    if (!*keymap) {
        forgetKeymap();
        return;
    }
    Situation now = situation(dpy);
    if (!now.ok) return;
    const XkbStateRec& state = now.state;

    Bindings& b = bindings();
    if (b.display != DisplayString(dpy)) {
        b.clear();
        b.pings.forget();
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
            clearWith(dpy, &context);
            keymap = &currentKeymap(context);
            if (!*keymap) return;
        }
        b.layout = layout;
        b.levels = layout.levels;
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
        Typist typist(context, *keymap, state, std::move(spare), b.pings.targetFor(dpy, now.focus));
        for (uint32_t c : text) {
            if (auto it = strokes.find(c); it != strokes.end()) typist.type(it->second);
            // NOTE: with no spare keycode at all, such a character can't be typed.
            else typist.typeBound(c);
        }
    }
}

}  // namespace x11
