// Synthesised input on X11.
#include "platform/x11/x11.h"

namespace platform {

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location,
                                   uint32_t button) {
    return nullptr;
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    return nullptr;
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    return nullptr;
}

void CGEventPost(uint32_t, const CGEvent&) {}

}  // namespace platform
