// The RemoteDesktop session's devices: absolute motion in the coordinates of
// the stream of the monitor under the point, buttons and keys by evdev code,
// wheels in discrete steps, text as keysyms of mutter's keymap and, for
// characters it lacks, keys the shell extension binds for the typing.
#include "platform/gnome/gnome_input.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/gnome/gnome_shell.h"

namespace platform::gnome {

namespace {

// How long keys typed on spare keys get to be read before the keys are
// bound to other characters (bindExtra).
constexpr std::chrono::milliseconds rebindGrace{1000};
// How long clients get to take a new keymap before the first key on it:
// mutter's keymap-changed comes before Xwayland has read the keymap, and a
// key pressed with Shift in between came out without it under load.
constexpr std::chrono::milliseconds keymapSettle{200};

// The session's devices, made on first input.
GnomeInput* devicesOf(Session* s) {
    if (!s) return nullptr;
    if (!s->input) s->input = std::make_unique<GnomeInput>(*s);
    return s->input.get();
}

const lnx::InputBackend sessionDevices{
    .current = []() -> lnx::InputDevice* {
        Context* c = context();
        return c ? devicesOf(session(*c)) : nullptr;
    },
    .existing = []() -> lnx::InputDevice* {
        Context* c = context();
        if (!c) return nullptr;
        std::lock_guard<std::recursive_mutex> hold(c->lock);
        return c->session ? c->session->input.get() : nullptr;
    },
    .drop = [] {
        if (Context* c = context()) dropSession(*c);
    },
    .freeze = nullptr,
    .keymapChanged = [] {
        Context* c = context();
        if (!c) return false;
        std::lock_guard<std::recursive_mutex> hold(c->lock);
        return c->extraKeymap;
    },
    // The keys went to mutter in order with everything else; its clients
    // have had restoreDelay to read them.
    .keymapRead = [](lnx::InputClock::time_point) { return true; },
    .restoreKeymap = [] {
        Context* c = context();
        if (!c) return;
        std::lock_guard<std::recursive_mutex> hold(c->lock);
        // NOTE: a shell that doesn't answer keeps our layout until the agent
        // leaves the bus; the extension restores the keymap then.
        setExtraKeys(*c, {});
        c->extraKeymap = false;
        if (c->session && c->session->input) c->session->input->forgetExtraKeys();
    },
};

// The stream of the monitor that holds a point, else of the nearest one.
const Stream* streamAt(const std::vector<Stream>& streams, CGPoint p) {
    const Stream* nearest = nullptr;
    double best = INFINITY;
    for (const Stream& s : streams) {
        double dx = std::max({s.frame.x - p.x, 0.0, p.x - (s.frame.x + s.frame.width - 1)});
        double dy = std::max({s.frame.y - p.y, 0.0, p.y - (s.frame.y + s.frame.height - 1)});
        double d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            nearest = &s;
        }
    }
    return nearest;
}

}  // namespace

lnx::Input& input() {
    static lnx::Input& layer = *new lnx::Input(sessionDevices);  // never destroyed: its restorer outlives exit
    return layer;
}

bool GnomeInput::alive() {
    std::lock_guard<std::recursive_mutex> hold(s_.context.lock);
    pump(s_.context);
    return !s_.closed;
}

// Answered by mutter before the pause that follows; a lost session shows now.
// The span it went out in is noted for the idle source.
bool GnomeInput::send(bool) {
    std::lock_guard<std::recursive_mutex> hold(s_.context.lock);
    bool answered = roundtrip(s_);
    if (auto sending = input().lastSending()) s_.context.agentInput.sent(sending->from, lnx::InputClock::now());
    return answered;
}

// In the stream's pixels: the point's offset in its monitor times the
// stream's pixels per point, kept inside the monitor.
//
// WORKAROUND: mutter stops absolute motion at pointer barriers on the way
// from where the pointer was, as it stops the mouse: GNOME Shell keeps one
// at the top bar's right end where another monitor adjoins, so a move from
// the primary monitor to the top of its right neighbour ends on the border.
// A move to another monitor (or from an unknown place) goes by that
// monitor's centre first.
void GnomeInput::moveTo(CGPoint global) {
    const Stream* stream = streamAt(s_.streams, global);
    if (!stream) return;
    const CGRect& f = stream->frame;
    auto motion = [&](double x, double y) {
        notify(s_, "NotifyPointerMotionAbsolute",
               g_variant_new("(sdd)", stream->path.c_str(), (x - f.x) * stream->scale, (y - f.y) * stream->scale));
    };
    const std::optional<CGPoint>& from = s_.context.pointer;
    if (!from || streamAt(s_.streams, *from) != stream || !moved_)
        motion(f.x + std::floor(f.width / 2), f.y + std::floor(f.height / 2));
    double x = std::clamp(std::round(global.x), f.x, f.x + f.width - 1);
    double y = std::clamp(std::round(global.y), f.y, f.y + f.height - 1);
    motion(x, y);
    s_.context.pointer = CGPoint{x, y};
    moved_ = true;
}

// The mouse's buttons only: left, right, middle, side, extra, forward, back,
// task.
bool GnomeInput::button(uint32_t code, bool down) {
    if (code < lnx::evdev::BTN_LEFT || code > lnx::evdev::BTN_TASK) return false;
    notify(s_, "NotifyPointerButton", g_variant_new("(ib)", gint32(code), gboolean(down)));
    return true;
}

// mutter's axes grow downwards and rightwards (0: vertical, 1: horizontal): a
// notch up is a negative step.
void GnomeInput::axis(lnx::Axis axis, int32_t notches) {
    bool vertical = axis == lnx::Axis::vertical;
    notify(s_, "NotifyPointerAxisDiscrete", g_variant_new("(ui)", vertical ? 0u : 1u, vertical ? -notches : notches));
}

void GnomeInput::key(uint32_t code, bool down) {
    notify(s_, "NotifyKeyboardKeycode", g_variant_new("(ub)", code, gboolean(down)));
}

void GnomeInput::tap(uint32_t code) {
    key(code, true);
    key(code, false);
}

// A key bound afresh may still be unread under its old character: X clients
// look keys up in the keymap as they have it when they read them (and Xlib
// takes a new one as soon as it reads of it), so the keys typed before get
// rebindGrace to be read. Under load (three headless shells and their
// clients on a busy machine) xterm lagged more than restoreDelay behind.
// The extension answers once mutter has handed its clients the new keymap:
// a key pressed with Shift before that lost the Shift.
bool GnomeInput::bindExtra(std::span<const uint32_t> characters) {
    lnx::ExtraKeys::Change change = extra_.bind(characters);
    if (change == lnx::ExtraKeys::Change::none) return true;
    if (change == lnx::ExtraKeys::Change::replaced) {
        roundtrip(s_);
        std::this_thread::sleep_for(rebindGrace);
    }
    Context& c = s_.context;
    if (!setExtraKeys(c, extra_.bindings()).empty()) {
        extra_.clear();
        return false;
    }
    c.extraKeymap = true;
    std::this_thread::sleep_for(keymapSettle);
    return true;
}

// Each character as its keysym: mutter finds the key and the level's
// modifiers in its own keymap. On a fourth level mutter presses no modifier,
// so those keys go by code with Shift and AltGr around them. Characters the
// keymap lacks go by the codes of the spare keys the extension binds them
// to, a whole chunk's at once (a keymap change reaches every client).
void GnomeInput::text(std::u16string_view units) {
    std::vector<uint32_t> characters = lnx::typedCharacters(units), lacking;
    for (uint32_t c : characters)
        if (!keymap_.types(characterKeysym(c))) lacking.push_back(c);
    if (!lacking.empty()) bindExtra(lacking);
    for (uint32_t c : characters) {
        uint32_t keysym = characterKeysym(c);
        if (!keysym) continue;
        if (keymap_.has(keysym)) {
            notify(s_, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, true));
            notify(s_, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, false));
        } else if (auto it = keymap_.fourthLevel.find(keysym); it != keymap_.fourthLevel.end()) {
            for (uint32_t code : {lnx::evdev::KEY_LEFTSHIFT, keymap_.levelThreeKey, it->second}) key(code, true);
            for (uint32_t code : {it->second, keymap_.levelThreeKey, lnx::evdev::KEY_LEFTSHIFT}) key(code, false);
        } else {
            // More than the spare keys hold: bound a few at a time.
            // NOTE: a shell that refuses the keys after the text was checked
            // (gone, or its extension disabled meanwhile) leaves the
            // character out.
            if (!extra_.keyOf(c)) bindExtra(std::span<const uint32_t>(&c, 1));
            if (auto code = extra_.keyOf(c)) tap(*code);
        }
    }
}

std::optional<uint32_t> GnomeInput::untypable(std::u16string_view units) {
    std::optional<bool> offered;
    for (uint32_t c : lnx::typedCharacters(units)) {
        uint32_t keysym = characterKeysym(c);
        if (keysym && keymap_.types(keysym)) continue;
        if (!keysym || keymap_.spare.empty()) return c;
        if (!offered) offered = offersExtraKeys(s_.context);
        if (!*offered) return c;
    }
    return std::nullopt;
}

std::optional<uint32_t> untypableCharacter(std::u16string_view units) {
    Context* c = context();
    if (!c) return std::nullopt;
    std::lock_guard<std::recursive_mutex> hold(c->lock);
    GnomeInput* devices = devicesOf(session(*c));
    return devices ? devices->untypable(units) : std::nullopt;
}

CGEventSourceRef CGEventSourceCreate(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }

CGEventRef CGEventCreate(const CGEventSource* source) {
    std::optional<CGPoint> at = shellPointer();
    if (!at) {
        Context* c = context();
        if (c) {
            std::lock_guard<std::recursive_mutex> hold(c->lock);
            at = c->pointer;
        }
    }
    if (!at) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = *at;
    event->hasSource = source != nullptr;
    return event;
}

}  // namespace platform::gnome
