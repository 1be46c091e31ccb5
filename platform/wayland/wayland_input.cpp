// Synthesised input on Wayland: each posted event becomes requests on the
// agent's virtual pointer or virtual keyboard.
//
// The pointer: absolute motion over the whole layout (the extent is the
// layout's size, so a point lands on its exact pixel on every output),
// buttons left, right, middle, then side and extra; scroll in whole wheel
// notches as discrete axis steps. The keyboard is in wayland_keyboard.cpp.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <linux/input-event-codes.h>
#include <sys/prctl.h>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include "platform/wayland/wayland.h"

namespace platform::wayland {

namespace {

// A scroll event of more notches than this on one axis scrolls only this many.
constexpr int32_t maxNotches = 10000;
// Pixel scroll units: about ten pixels a line, as on X11.
constexpr int32_t pixelsPerLine = 10;
// What one notch of a mouse wheel scrolls in a Wayland axis value (libinput's
// and wlroots' convention).
constexpr double axisPerNotch = 15.0;

// The input sequence being posted (a click, a drag, a text): the connection
// it began on is the only one it may reach.
struct Sequence {
    bool open = false;
    uint64_t generation = 0;  // the connection's; 0: none at the start
    bool dropped = false;
};
Sequence sequence;

// The connection to post one event through, or none. Inside a sequence only
// the connection it began on serves: once that is lost, the rest of the
// sequence goes nowhere, and what was held there is forgotten.
Context* postingContext() {
    if (!sequence.open) return context();
    if (sequence.dropped) return nullptr;
    Context* c = existingContext();
    if (c && sequence.generation == connectionGeneration() && !c->broken()) return c;
    sequence.dropped = true;
    return nullptr;
}

// The evdev button of a platform mouse button; 0 for one a pointer lacks.
uint32_t evdevButton(uint32_t button) {
    switch (button) {
    case kCGMouseButtonLeft: return BTN_LEFT;
    case kCGMouseButtonRight: return BTN_RIGHT;
    case kCGMouseButtonCenter: return BTN_MIDDLE;
    default: return button <= 7 ? BTN_LEFT + button : 0;  // side, extra, forward, back, task
    }
}

// A layout coordinate in whole pixels from `origin`, inside `extent`.
uint32_t layoutPixel(double global, double origin, double extent) {
    double p = std::round(global) - origin;
    return uint32_t(std::clamp(p, 0.0, std::max(extent - 1, 0.0)));
}

void moveTo(Context& c, CGPoint at) {
    CGRect box = c.layout();
    if (box.width <= 0 || box.height <= 0) return;
    uint32_t x = layoutPixel(at.x, box.x, box.width), y = layoutPixel(at.y, box.y, box.height);
    zwlr_virtual_pointer_v1_motion_absolute(c.pointer(), c.now(), x, y, uint32_t(box.width), uint32_t(box.height));
    zwlr_virtual_pointer_v1_frame(c.pointer());
    c.pointerLocation = CGPoint{box.x + x, box.y + y};
}

void button(Context& c, uint32_t code, bool down) {
    zwlr_virtual_pointer_v1_button(c.pointer(), c.now(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(c.pointer());
    auto& buttons = held().buttons;
    if (down) buttons.push_back(code);
    else if (auto it = std::find(buttons.begin(), buttons.end(), code); it != buttons.end()) buttons.erase(it);
}

void postMouse(Context& c, const CGEvent& event) {
    moveTo(c, event.location);
    uint32_t code = evdevButton(buttonOf(event));
    switch (event.type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
        if (code) button(c, code, true);
        break;
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseUp:
    case kCGEventOtherMouseUp:
        if (code) button(c, code, false);
        break;
    default:  // moved and dragged: the motion is all
        break;
    }
}

// Turns one wheel by whole notches. Wayland's axes grow downwards and
// rightwards, the event's wheels upwards and leftwards: the sign flips.
void turn(Context& c, uint32_t axis, int32_t notches) {
    if (notches == 0) return;
    int32_t n = std::clamp(notches, -maxNotches, maxNotches);
    int32_t steps = -n;
    zwlr_virtual_pointer_v1_axis_source(c.pointer(), WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(c.pointer(), c.now(), axis, wl_fixed_from_double(steps * axisPerNotch),
                                          steps);
    zwlr_virtual_pointer_v1_frame(c.pointer());
}

// A positive wheel 1 scrolls up, a negative one down; a positive wheel 2
// scrolls left, a negative one right: as on X11.
void postScroll(Context& c, const CGEvent& event) {
    int32_t vertical = event.wheels[0], horizontal = event.wheels[1];
    if (event.units == kCGScrollEventUnitPixel) {
        vertical /= pixelsPerLine;
        horizontal /= pixelsPerLine;
    }
    turn(c, WL_POINTER_AXIS_VERTICAL_SCROLL, vertical);
    turn(c, WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal);
}

// Puts the base keymap back once text has stopped: a thread that wakes after
// each text and restores it when no more came. It lives as long as the
// process (its state is never destroyed, so exit can't pull it away).
struct Restorer {
    std::mutex lock;
    std::condition_variable wake;
    bool pending = false;
};

void restoreLater() {
    static Restorer* r = [] {
        auto* made = new Restorer;
        std::thread([made] {
            std::unique_lock guard(made->lock);
            for (;;) {
                made->wake.wait(guard, [&] { return made->pending; });
                made->pending = false;
                guard.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(520));
                {
                    std::lock_guard post(postLock());
                    Context* c = existingContext();
                    if (c && !c->broken() && textKeymapActive()) {
                        restoreKeymapWhenIdle(*c);
                        c->flush();
                    }
                }
                guard.lock();
                // More text came meanwhile: its own wake-up is pending.
            }
        }).detach();
        return made;
    }();
    std::lock_guard guard(r->lock);
    r->pending = true;
    r->wake.notify_one();
}

}  // namespace

std::recursive_mutex& postLock() {
    static std::recursive_mutex lock;
    return lock;
}

Held& held() {
    static Held state;
    return state;
}

void releaseHeld(Context& c) {
    Held& h = held();
    if (c.keyboard())
        for (auto key = h.keys.rbegin(); key != h.keys.rend(); ++key) {
            keyEvent(c, key->key, false);
            for (auto m = key->modifiers.rbegin(); m != key->modifiers.rend(); ++m) keyEvent(c, *m, false);
        }
    if (c.pointer())
        for (uint32_t b : h.buttons) {
            zwlr_virtual_pointer_v1_button(c.pointer(), c.now(), b, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(c.pointer());
        }
    h = {};
    c.roundtrip();
}

CGEventSourceRef CGEventSourceCreate(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button) {
    return std::make_unique<CGEvent>(mouseEventRecord(source, type, location, button));
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units, uint32_t wheelCount,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3) {
    return std::make_unique<CGEvent>(scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3));
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    return std::make_unique<CGEvent>(keyboardEventRecord(source, keycode, down));
}

// No protocol tells where the pointer is: the place the agent last put it.
CGEventRef CGEventCreate(const CGEventSource* source) {
    Context* c = context();
    if (!c || !c->pointerLocation) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = *c->pointerLocation;
    event->hasSource = source != nullptr;
    return event;
}

void CGEventPost(uint32_t, const CGEvent& event) {
    // The pauses between events are short sleeps of this thread: keep the
    // kernel from stretching them by its default 50 µs of timer slack.
    thread_local bool precise = [] { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }();
    (void)precise;
    std::lock_guard lock(postLock());
    // A text half typed must not go on in another session: see
    // postingContext.
    Context* c = postingContext();
    if (!c || !c->canSynthesize()) return;
    if (event.kind == CGEventKind::mouse || event.kind == CGEventKind::scroll)
        if (auto ready = c->pointerReady(); std::chrono::steady_clock::now() < ready)
            std::this_thread::sleep_until(ready);
    notePosted();
    if (event.kind == CGEventKind::keyboard && event.hasUnicode) restoreLater();
    switch (event.kind) {
    case CGEventKind::mouse: postMouse(*c, event); break;
    case CGEventKind::scroll: postScroll(*c, event); break;
    case CGEventKind::keyboard: postKeyboard(*c, event); break;
    default: break;
    }
    // Handled by the compositor before the pause that follows, so the pauses
    // separate the events on its clock too; and a lost compositor shows now.
    if (!c->roundtrip()) disconnect();
    notePosted();
}

void beginInputSequence() {
    std::lock_guard lock(postLock());
    // The one place a lost connection is opened again for input: a sequence
    // starts on whatever compositor answers now.
    Context* c = context();
    sequence = {true, c ? connectionGeneration() : 0, c == nullptr};
}

void endInputSequence() {
    std::lock_guard lock(postLock());
    sequence = {};
}

}  // namespace platform::wayland
