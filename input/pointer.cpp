// Pointer events: move, click, drag and scroll, each a fixed
// sequence of mouse events with fixed pauses; and post, which every event of
// the agent goes through.
#include <algorithm>

#include "input/input.h"

using namespace platform;

namespace {

// A blocking pause of n milliseconds.
void pause(uint32_t ms) { platform::usleep(ms * 1000); }

// Creates a mouse event from source, sets the click number when given, and
// posts it; skipped when the platform gives no event.
void mouse(const Input& input, uint32_t type, CGPoint at, uint32_t button,
           std::optional<int64_t> clickState = std::nullopt) {
    CGEventRef event = CGEventCreateMouseEvent(input.source.get(), type, at, button);
    if (!event) return;
    if (clickState) CGEventSetIntegerValueField(*event, kCGMouseEventClickState, *clickState);
    post(event.get());
}

}  // namespace

void post(CGEvent* event) {
    if (!event) return;
    CGEventSetIntegerValueField(*event, kCGEventSourceUserData, EVENT_TAG);
    CGEventPost(kCGHIDEventTap, *event);
}

MouseButton mouseButton(const std::optional<std::string>& button) {
    if (button == "right") return {kCGMouseButtonRight, kCGEventRightMouseDown, kCGEventRightMouseUp};
    if (button == "middle") return {kCGMouseButtonCenter, kCGEventOtherMouseDown, kCGEventOtherMouseUp};
    return {kCGMouseButtonLeft, kCGEventLeftMouseDown, kCGEventLeftMouseUp};
}

void move(const Input& input, CGPoint to) {
    InputSequence sequence;
    mouse(input, kCGEventMouseMoved, to, kCGMouseButtonLeft);
}

void click(const Input& input, CGPoint at, const std::optional<std::string>& button, int64_t count) {
    MouseButton b = mouseButton(button);
    InputSequence sequence;
    mouse(input, kCGEventMouseMoved, at, kCGMouseButtonLeft);
    pause(30);
    int64_t n = std::clamp<int64_t>(count, 1, 3);
    for (int64_t k = 1; k <= n; ++k) {
        mouse(input, b.press, at, b.button, k);
        pause(20);
        mouse(input, b.release, at, b.button, k);
        pause(40);
    }
}

void drag(const Input& input, CGPoint from, CGPoint to) {
    InputSequence sequence;
    mouse(input, kCGEventMouseMoved, from, kCGMouseButtonLeft);
    pause(40);
    mouse(input, kCGEventLeftMouseDown, from, kCGMouseButtonLeft);
    for (int i = 1; i <= 20; ++i) {
        double t = i / 20.0;
        CGPoint step{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        mouse(input, kCGEventLeftMouseDragged, step, kCGMouseButtonLeft);
        pause(12);
    }
    mouse(input, kCGEventLeftMouseUp, to, kCGMouseButtonLeft);
}

void scroll(const Input& input, CGPoint at, int32_t dx, int32_t dy) {
    InputSequence sequence;
    mouse(input, kCGEventMouseMoved, at, kCGMouseButtonLeft);
    pause(20);
    // Wheel 1 is the vertical axis, wheel 2 the horizontal one.
    CGEventRef event = CGEventCreateScrollWheelEvent2(input.source.get(), kCGScrollEventUnitLine, 2, dy, dx, 0);
    post(event.get());
}

Reply moveOp(const Input& input, const Json&, CGPoint at) {
    move(input, at);
    return ok();
}

Reply clickOp(const Input& input, const Json& request, CGPoint at) {
    const Json* b = member(request, "button");
    std::optional<std::string> button;
    if (b && b->is_string()) button = b->get<std::string>();
    // Out of range: beyond 2^63 saturates to 3 clicks, below to 1 (NaN can't
    // come from JSON).
    int64_t count = truncInt64(num(member(request, "count")).value_or(1));
    click(input, at, button, count);
    return ok();
}

Reply dragOp(const Input& input, const Json& request, CGPoint at) {
    CGPoint to{num(member(request, "x2")).value_or(0), num(member(request, "y2")).value_or(0)};
    drag(input, at, to);
    return ok();
}

Reply scrollOp(const Input& input, const Json& request, CGPoint at) {
    // Deltas beyond the 32-bit range saturate at its ends.
    int32_t dx = truncInt32(num(member(request, "dx")).value_or(0));
    int32_t dy = truncInt32(num(member(request, "dy")).value_or(0));
    scroll(input, at, dx, dy);
    return ok();
}
