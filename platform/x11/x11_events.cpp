// Synthesised input on X11: the XTest devices of a connection, and the input
// layer over them.
//
// The pointer: motion to the event's point (global space → root), buttons
// left 1, middle 2, right 3, whole wheel notches on buttons 4/5 and 6/7.
// The keyboard is in x11_keyboard.cpp. XTest events carry no user-data
// field: other software tells them apart by their XTEST source device (XI2).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <X11/extensions/XTest.h>

#include "platform/x11/x11.h"
#include "platform/x11/x11_input.h"

namespace x11 {

namespace {

// The root coordinate of a global one: nearest pixel, within the range an
// XTest request carries.
int rootCoordinate(double global, int origin) {
    double root = std::round(global + origin);
    return static_cast<int>(std::clamp(root, -32768.0, 32767.0));
}

// The X button of an evdev button: left 1, right 3, middle 2, side, extra …
// from 8 on.
unsigned xButton(uint32_t code) {
    switch (code) {
    case lnx::evdev::BTN_LEFT: return 1;
    case lnx::evdev::BTN_RIGHT: return 3;
    case lnx::evdev::BTN_MIDDLE: return 2;
    default: return code - lnx::evdev::BTN_LEFT + 5;
    }
}

// The connection's devices, made on first input.
lnx::InputDevice* devicesOf(Context* c) {
    if (!c) return nullptr;
    if (!c->input) c->input = std::make_unique<XTest>(*c);
    return c->input.get();
}

const lnx::InputBackend xtest{
    .current = [] { return devicesOf(context()); },
    .existing = [] { return devicesOf(existingContext()); },
    // A lost server shows in the context: the next context() opens another.
    .drop = nullptr,
    .freeze = [] { contextLock().lock(); },
    .keymapChanged = bindingsLeft,
    .keymapRead = bindingsRead,
    .restoreKeymap = restoreBindings,
};

}  // namespace

lnx::Input& input() {
    static lnx::Input& layer = *new lnx::Input(xtest);  // never destroyed: its restorer outlives exit
    return layer;
}

bool XTest::alive() { return x11::alive(context_); }

bool XTest::prepare(const platform::CGEvent&) {
    readKeymapAnnouncements(context_);
    return true;
}

// Moves the pointer to a global point unless it is there already.
void XTest::moveTo(platform::CGPoint at) {
    Display* dpy = context_.dpy;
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

bool XTest::button(uint32_t code, bool down) {
    XTestFakeButtonEvent(context_.dpy, xButton(code), down ? True : False, CurrentTime);
    return true;
}

// Turns one wheel: |notches| presses and releases of the button for its
// direction: up 4, down 5, left 6, right 7.
void XTest::axis(lnx::Axis axis, int32_t notches) {
    Display* dpy = context_.dpy;
    bool vertical = axis == lnx::Axis::vertical;
    unsigned button = vertical ? (notches > 0 ? 4 : 5) : (notches > 0 ? 7 : 6);
    int32_t n = std::abs(notches);
    for (int32_t i = 0; i < n; ++i) {
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        if (i % 256 == 255) XFlush(dpy);
    }
}

// On the server before the pause that follows; text only sent.
bool XTest::send(bool handled) {
    if (handled) XSync(context_.dpy, False);
    else XFlush(context_.dpy);
    return !context_.lost;
}

void sendInput(Display* dpy) {
    input().noteSent();
    XFlush(dpy);
}

void pressKey(Display* dpy, unsigned keycode) {
    XTestFakeKeyEvent(dpy, keycode, True, CurrentTime);
}

void releaseKey(Display* dpy, unsigned keycode) {
    XTestFakeKeyEvent(dpy, keycode, False, CurrentTime);
}

}  // namespace x11
