// Accessibility elements on the simulated desktop: the world's elements, and
// the system-wide element that finds them.
#include "platform/sim/sim.h"

namespace platform {

struct AXUIElement {
    bool systemWide = false;
    Json attributes = Json::object();  // name → any JSON value
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

}  // namespace platform

namespace sim::ops {

using namespace platform;

AXUIElementRef AXUIElementCreateSystemWide() {
    sim::trace("AXUIElementCreateSystemWide");
    return AXUIElementRef(new AXUIElement{true, Json::object()});
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement&, float x, float y, AXUIElementRef* element) {
    sim::trace("AXUIElementCopyElementAtPosition",
               {{"x", static_cast<double>(x)}, {"y", static_cast<double>(y)}});
    if (sim::world.elementError) return kAXErrorCannotComplete;
    // The first element in the world's order whose frame holds the point.
    for (const auto& candidate : sim::world.elements) {
        if (CGRectContainsPoint(candidate.frame, {x, y})) {
            *element = AXUIElementRef(new AXUIElement{false, candidate.attributes});
            return kAXErrorSuccess;
        }
    }
    return kAXErrorNoValue;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement& element, const std::string& attribute,
                                      std::optional<AXValue>* value) {
    sim::trace("AXUIElementCopyAttributeValue", {{"attribute", attribute}});
    value->reset();
    if (element.systemWide) {
        if (attribute != "AXFocusedUIElement") return kAXErrorAttributeUnsupported;
        if (!sim::world.focused) return kAXErrorNoValue;
        AXValue focused;
        focused.kind = AXValue::Kind::element;
        focused.element = AXUIElementRef(new AXUIElement{false, *sim::world.focused});
        *value = std::move(focused);
        return kAXErrorSuccess;
    }
    auto it = element.attributes.find(attribute);
    if (it == element.attributes.end()) return kAXErrorAttributeUnsupported;
    // null: the attribute exists and holds no value.
    if (it->is_null()) return kAXErrorSuccess;
    AXValue result;
    if (it->is_string()) {
        result.kind = AXValue::Kind::string;
        result.string = it->get<std::string>();
    } else if (it->is_object()) {
        // An object stands for another element with those attributes.
        result.kind = AXValue::Kind::element;
        result.element = AXUIElementRef(new AXUIElement{false, *it});
    }
    *value = std::move(result);
    return kAXErrorSuccess;
}

}  // namespace sim::ops
