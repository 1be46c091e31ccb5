// Accessibility elements on X11, through AT-SPI.
#include "platform/x11/x11.h"

namespace platform {

struct AXUIElement {
    bool systemWide = false;
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

AXUIElementRef AXUIElementCreateSystemWide() { return AXUIElementRef(new AXUIElement{true}); }

AXError AXUIElementCopyElementAtPosition(const AXUIElement&, float, float, AXUIElementRef*) {
    return kAXErrorNoValue;
}

AXError AXUIElementCopyAttributeValue(const AXUIElement&, const std::string&, std::optional<AXValue>*) {
    return kAXErrorNoValue;
}

}  // namespace platform
