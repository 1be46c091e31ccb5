// Event records; the same on every backend.
#include "platform/platform.h"

namespace platform {

namespace {

// Sets only the kind and whether a source was given; the source pointer itself is not kept, and
// every other field keeps CGEvent's default until the caller fills the ones its kind uses.
CGEvent record(CGEventKind kind, const CGEventSource* source) {
    CGEvent event;
    event.kind = kind;
    event.hasSource = source != nullptr;
    return event;
}

}  // namespace

// Left and right down/up types fix the button whatever event.button holds; any other type returns
// the stored field.
uint32_t buttonOf(const CGEvent& event) {
    switch (event.type) {
    case kCGEventLeftMouseDown:
    case kCGEventLeftMouseUp: return kCGMouseButtonLeft;
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp: return kCGMouseButtonRight;
    default: return event.button;
    }
}

CGEvent mouseEventRecord(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button) {
    CGEvent event = record(CGEventKind::mouse, source);
    event.type = type;
    event.location = location;
    event.button = button;
    return event;
}

CGEvent scrollEventRecord(const CGEventSource* source, uint32_t units, uint32_t wheelCount, int32_t wheel1,
                          int32_t wheel2, int32_t wheel3) {
    CGEvent event = record(CGEventKind::scroll, source);
    event.type = kCGEventScrollWheel;
    event.units = units;
    event.wheelCount = wheelCount;
    // Wheels past the count don't exist.
    event.wheels[0] = wheel1;
    // With wheelCount 1, wheels[1] and wheels[2] are 0 whatever wheel2 and wheel3 were passed;
    // wheel1 is stored even when the count is 0.
    event.wheels[1] = wheelCount >= 2 ? wheel2 : 0;
    event.wheels[2] = wheelCount >= 3 ? wheel3 : 0;
    return event;
}

CGEvent keyboardEventRecord(const CGEventSource* source, uint16_t keycode, bool down) {
    CGEvent event = record(CGEventKind::keyboard, source);
    // The flag picks the event type and is also kept in event.down.
    event.type = down ? kCGEventKeyDown : kCGEventKeyUp;
    event.keycode = keycode;
    event.down = down;
    return event;
}

}  // namespace platform
