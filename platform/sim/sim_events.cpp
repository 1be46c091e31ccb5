// Synthesised events on the simulated desktop: constructors that fail on
// request, and a trace line with each posted event's final state.
#include "platform/sim/sim.h"

namespace sim::ops {

using namespace platform;

namespace {

// The names match the world's failingEvents entries and the trace's kind; any other kind yields
// "null", which make also looks up in failingEvents.
const char* kindName(CGEventKind kind) {
    switch (kind) {
    case CGEventKind::mouse: return "mouse";
    case CGEventKind::scroll: return "scroll";
    case CGEventKind::keyboard: return "keyboard";
    default: return "null";
    }
}

// The event, unless the world says this kind can't be created.
CGEventRef make(CGEvent record) {
    // A kind the world lists fails with a null event, which callers must check.
    if (sim::world.failingEvents.count(kindName(record.kind))) return nullptr;
    return std::make_unique<CGEvent>(std::move(record));
}

}  // namespace

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location,
                                   uint32_t button) {
    return make(mouseEventRecord(source, type, location, button));
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    CGEvent record = scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3);
    // The world's current pointer, or (0, 0) when it has none.
    record.location = sim::world.pointer.value_or(CGPoint{});
    return make(std::move(record));
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    return make(keyboardEventRecord(source, keycode, down));
}

std::optional<uint32_t> untypableCharacter(std::u16string_view units) {
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (sim::world.keyboardLacks.count(c)) return c;
    }
    // No character is missing from the keyboard; empty input ends here too.
    return std::nullopt;
}

void CGEventPost(uint32_t tap, const CGEvent& event) {
    sim::OrderedJson line;
    line["tap"] = tap;
    line["kind"] = kindName(event.kind);
    line["type"] = event.type;
    // Only mouse events move the world's pointer, and only when it has one; an absent pointer
    // stays absent.
    if (event.kind == CGEventKind::mouse) {
        line["x"] = event.location.x;
        line["y"] = event.location.y;
        line["button"] = event.button;
        // Posted pointer events move the pointer.
        if (sim::world.pointer) sim::world.pointer = event.location;
    }
    if (!event.fields.empty()) {
        sim::OrderedJson fields = sim::OrderedJson::object();
        // Field numbers become string keys, since JSON object keys are strings.
        for (const auto& [field, value] : event.fields) fields[std::to_string(field)] = value;
        line["fields"] = fields;
    }
    if (event.flags) line["flags"] = *event.flags;
    if (event.kind == CGEventKind::keyboard) {
        line["key"] = event.keycode;
        line["down"] = event.down;
        if (event.hasUnicode) {
            sim::OrderedJson units = sim::OrderedJson::array();
            // Code units as set on the event, surrogates left unpaired.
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
    // Each post adds "post" to the sequence log, between whatever begin and end marks surround it.
    sim::sequenceMark("post");
}

// Marks go to the sequence log only, never to the trace.
void beginInputSequence() { sim::sequenceMark("begin"); }

void endInputSequence() { sim::sequenceMark("end"); }

}  // namespace sim::ops
