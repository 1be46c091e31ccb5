// Synthesised input on X11: each posted event becomes XTest input.
//
// The pointer: motion to the event's point (global space → root), buttons
// left 1, middle 2, right 3, whole wheel notches on buttons 4/5 and 6/7.
// The keyboard is in x11_keyboard.cpp. XTest events carry no user-data
// field: other software tells them apart by their XTEST source device (XI2).
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <sys/prctl.h>

#include <X11/extensions/XTest.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"

namespace x11 {

namespace {

// A scroll event of more notches than this on one axis types only this many;
// each notch is a button press and release.
constexpr int32_t maxNotches = 10000;

// Pixel scroll units: about ten pixels a line, as on the platform the agent
// was designed on.
constexpr int32_t pixelsPerLine = 10;

// The root coordinate of a global one: nearest pixel, within the range an
// XTest request carries.
int rootCoordinate(double global, int origin) {
    double root = std::round(global + origin);
    return static_cast<int>(std::clamp(root, -32768.0, 32767.0));
}

// Moves the pointer to a global point unless it is there already.
void moveTo(Display* dpy, platform::CGPoint at) {
    Origin origin = primaryOrigin(dpy);
    int x = rootCoordinate(at.x, origin.x), y = rootCoordinate(at.y, origin.y);
    Window root = DefaultRootWindow(dpy), rootReturn, child;
    int rootX, rootY, winX, winY;
    unsigned int mask;
    if (XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) &&
        rootX == x && rootY == y)
        return;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
}

// The X button of a platform mouse button: left 1, right 3, middle 2, the
// others (back, forward …) from 8 on.
unsigned xButton(uint32_t button) {
    switch (button) {
    case platform::kCGMouseButtonLeft: return 1;
    case platform::kCGMouseButtonRight: return 3;
    case platform::kCGMouseButtonCenter: return 2;
    default: return std::min<uint32_t>(button, 200) + 5;
    }
}

void pressButton(Context& c, unsigned button) {
    XTestFakeButtonEvent(c.dpy, button, True, CurrentTime);
    c.held.buttons.push_back(button);
}

void releaseButton(Context& c, unsigned button) {
    XTestFakeButtonEvent(c.dpy, button, False, CurrentTime);
    auto& buttons = c.held.buttons;
    if (auto it = std::find(buttons.begin(), buttons.end(), button); it != buttons.end()) buttons.erase(it);
}

void postMouse(Context& c, const platform::CGEvent& event) {
    using namespace platform;
    moveTo(c.dpy, event.location);
    switch (event.type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
        pressButton(c, xButton(platform::buttonOf(event)));
        break;
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseUp:
    case kCGEventOtherMouseUp:
        releaseButton(c, xButton(platform::buttonOf(event)));
        break;
    default:  // moved and dragged: the motion is all
        break;
    }
}

// Turns one wheel: |notches| presses and releases of the button for its sign.
void turn(Display* dpy, int32_t notches, unsigned positive, unsigned negative) {
    unsigned button = notches > 0 ? positive : negative;
    int32_t n = std::min(notches == INT32_MIN ? INT32_MAX : std::abs(notches), maxNotches);
    for (int32_t i = 0; i < n; ++i) {
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        if (i % 256 == 255) XFlush(dpy);
    }
}

// A positive wheel 1 scrolls up (button 4), a negative one down (5); a
// positive wheel 2 scrolls left (6), a negative one right (7): the sign
// convention of CGEventCreateScrollWheelEvent2.
void postScroll(Display* dpy, const platform::CGEvent& event) {
    int32_t vertical = event.wheels[0], horizontal = event.wheels[1];
    if (event.units == platform::kCGScrollEventUnitPixel) {
        vertical /= pixelsPerLine;
        horizontal /= pixelsPerLine;
    }
    turn(dpy, vertical, 4, 5);
    turn(dpy, horizontal, 6, 7);
}

}  // namespace

std::mutex& inputLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// The input sequence in progress, under inputLock(): the connection it
// began on, whether the rest of it is dropped, and when its input last went
// out to the server.
struct Sequence {
    bool open = false;
    uint64_t connection = 0;  // the context's serial; 0: no server at the start
    bool dropped = false;
    std::optional<std::chrono::steady_clock::time_point> pauseFrom;  // when, until a pause counted from it
};

Sequence& sequence() {
    static Sequence current;
    return current;
}

// The connection to post one event through, or none. Inside a sequence only
// the connection it began on serves: once that is lost, the rest of the
// sequence goes nowhere, and what was held there goes with its context.
// NOTE: the keys typing bound stay recorded: the restorer clears them on
// whatever server then answers at the display, and only where a key still
// holds exactly what was bound.
Context* postingContext() {
    Sequence& s = sequence();
    if (!s.open) return context();
    if (s.dropped) return nullptr;
    Context* c = existingContext();
    if (c && c->serial == s.connection && alive(*c)) return c;
    s.dropped = true;
    return nullptr;
}

}  // namespace

void sendInput(Display* dpy) {
    if (sequence().open) sequence().pauseFrom = std::chrono::steady_clock::now();
    XFlush(dpy);
}

std::optional<std::chrono::steady_clock::time_point> takePauseStart() {
    std::lock_guard lock(inputLock());
    return std::exchange(sequence().pauseFrom, std::nullopt);
}

void beginInputSequence() {
    std::lock_guard lock(inputLock());
    // The one place a lost connection is opened again for input: a sequence
    // starts on whatever desktop answers now.
    Context* c = context();
    sequence() = {true, c ? c->serial : 0, c == nullptr, std::nullopt};
}

void endInputSequence() {
    std::lock_guard lock(inputLock());
    sequence() = {};
}

void pressKey(Display* dpy, unsigned keycode) {
    XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
}

void releaseKey(Display* dpy, unsigned keycode) {
    XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
}

void releaseHeldInput() {
    inputLock().lock();  // never unlocked: the process ends next
    contextLock().lock();
    Context* c = existingContext();
    if (c && !c->lost) {
        Held& h = c->held;
        for (auto key = h.keys.rbegin(); key != h.keys.rend(); ++key) {
            releaseKey(c->dpy, key->keycode);
            for (auto m = key->modifiers.rbegin(); m != key->modifiers.rend(); ++m) releaseKey(c->dpy, *m);
        }
        for (unsigned button : h.buttons) XTestFakeButtonEvent(c->dpy, button, False, CurrentTime);
        XSync(c->dpy, False);
        h = {};
    }
    restoreBindings();
}

}  // namespace x11

namespace platform::x11_ops {

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location,
                                   uint32_t button) {
    return std::make_unique<CGEvent>(mouseEventRecord(source, type, location, button));
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    return std::make_unique<CGEvent>(scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3));
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    return std::make_unique<CGEvent>(keyboardEventRecord(source, keycode, down));
}

void CGEventPost(uint32_t, const CGEvent& event) {
    // The pauses between events are short sleeps of this thread: keep the
    // kernel from stretching them by its default 50 µs of timer slack.
    thread_local bool precise = [] { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }();
    (void)precise;
    std::lock_guard lock(x11::inputLock());
    // A text half typed must not go on in another session: see
    // postingContext. A new connection brings a new context, with nothing
    // held there yet.
    x11::Context* context = x11::postingContext();
    if (!context) return;
    Display* dpy = context->dpy;
    x11::readKeymapAnnouncements(*context);
    switch (event.kind) {
    case CGEventKind::mouse: x11::postMouse(*context, event); break;
    case CGEventKind::scroll: x11::postScroll(dpy, event); break;
    case CGEventKind::keyboard: x11::postKeyboard(*context, event); break;
    default: break;
    }
    // On the server before the pause that follows, so the pauses separate
    // the events on the server's clock too (a busy server could otherwise
    // take two events together). Text only needs its order: sending it is
    // enough, and spares a round trip a chunk.
    if (event.kind == CGEventKind::keyboard && event.hasUnicode) {
        XFlush(dpy);
    } else {
        XSync(dpy, False);
        x11::sequence().pauseFrom.reset();  // the pause counts from now
    }
}

}  // namespace platform::x11_ops
