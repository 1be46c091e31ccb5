// Synthesised events on the simulated desktop: constructors that fail on
// request, and a trace line with each posted event's final state.
#include "platform/sim/sim.h"

namespace platform {

namespace {

const char* kindName(CGEventKind kind) {
    switch (kind) {
    case CGEventKind::mouse: return "mouse";
    case CGEventKind::scroll: return "scroll";
    case CGEventKind::keyboard: return "keyboard";
    default: return "null";
    }
}

CGEventRef make(CGEventKind kind, const CGEventSource* source) {
    if (sim::world.failingEvents.count(kindName(kind))) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->kind = kind;
    event->hasSource = source != nullptr;
    return event;
}

}  // namespace

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location,
                                   uint32_t button) {
    CGEventRef event = make(CGEventKind::mouse, source);
    if (event) {
        event->type = type;
        event->location = location;
        event->button = button;
    }
    return event;
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    CGEventRef event = make(CGEventKind::scroll, source);
    if (event) {
        event->type = kCGEventScrollWheel;
        event->location = sim::world.pointer.value_or(CGPoint{});
        event->units = units;
        event->wheelCount = wheelCount;
        event->wheels[0] = wheel1;
        event->wheels[1] = wheelCount >= 2 ? wheel2 : 0;
        event->wheels[2] = wheelCount >= 3 ? wheel3 : 0;
    }
    return event;
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    CGEventRef event = make(CGEventKind::keyboard, source);
    if (event) {
        event->type = down ? kCGEventKeyDown : kCGEventKeyUp;
        event->keycode = keycode;
        event->down = down;
    }
    return event;
}

void CGEventPost(uint32_t tap, const CGEvent& event) {
    sim::OrderedJson line;
    line["tap"] = tap;
    line["kind"] = kindName(event.kind);
    line["type"] = event.type;
    if (event.kind == CGEventKind::mouse) {
        line["x"] = event.location.x;
        line["y"] = event.location.y;
        line["button"] = event.button;
        // Posted pointer events move the pointer.
        if (sim::world.pointer) sim::world.pointer = event.location;
    }
    if (!event.fields.empty()) {
        sim::OrderedJson fields = sim::OrderedJson::object();
        for (const auto& [field, value] : event.fields) fields[std::to_string(field)] = value;
        line["fields"] = fields;
    }
    if (event.flags) line["flags"] = *event.flags;
    if (event.kind == CGEventKind::keyboard) {
        line["key"] = event.keycode;
        line["down"] = event.down;
        if (event.hasUnicode) {
            sim::OrderedJson units = sim::OrderedJson::array();
            for (char16_t u : event.unicode) units.push_back(static_cast<uint16_t>(u));
            line["unicode"] = units;
        }
    }
    if (event.kind == CGEventKind::scroll) {
        line["units"] = event.units;
        line["count"] = event.wheelCount;
        line["wheels"] = {event.wheels[0], event.wheels[1], event.wheels[2]};
    }
    line["source"] = event.hasSource;
    sim::trace("CGEventPost", std::move(line));
}

}  // namespace platform
