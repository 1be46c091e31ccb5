// Accessibility elements on the simulated desktop.
#include "platform/sim/sim.h"

namespace platform {

struct AXUIElement {
    bool systemWide = false;
    Json attributes = Json::object();
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

AXUIElementRef AXUIElementCreateSystemWide() {
    sim::trace("AXUIElementCreateSystemWide");
    return AXUIElementRef(new AXUIElement{true, Json::object()});
}

AXError AXUIElementCopyElementAtPosition(const AXUIElement&, float x, float y, AXUIElementRef* element) {
    sim::trace("AXUIElementCopyElementAtPosition", {{"x", static_cast<double>(x)}, {"y", static_cast<double>(y)}});
    return kAXErrorNoValue;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement&, const std::string& attribute,
                                      std::optional<AXValue>* value) {
    sim::trace("AXUIElementCopyAttributeValue", {{"attribute", attribute}});
    return kAXErrorNoValue;
}

}  // namespace platform
