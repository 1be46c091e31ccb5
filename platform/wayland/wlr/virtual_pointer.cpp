// The virtual pointer (wlr-virtual-pointer-unstable-v1): absolute motion over
// the whole layout (the extent is the layout's size, so a point lands on its
// exact pixel on every output), buttons by evdev code, and wheels in whole
// notches as discrete axis steps.
#include <algorithm>
#include <cmath>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

namespace {

// What one notch of a mouse wheel scrolls in a Wayland axis value (libinput's
// and wlroots' convention).
constexpr double axisPerNotch = 15.0;

// A layout coordinate in whole pixels from `origin`, inside `extent`.
uint32_t layoutPixel(double global, double origin, double extent) {
    double p = std::round(global) - origin;
    return uint32_t(std::clamp(p, 0.0, std::max(extent - 1, 0.0)));
}

}  // namespace

void VirtualInput::moveTo(CGPoint at) {
    CGRect box = c_.layout();
    if (box.width <= 0 || box.height <= 0) return;
    uint32_t x = layoutPixel(at.x, box.x, box.width), y = layoutPixel(at.y, box.y, box.height);
    zwlr_virtual_pointer_v1_motion_absolute(c_.pointer(), c_.now(), x, y, uint32_t(box.width), uint32_t(box.height));
    zwlr_virtual_pointer_v1_frame(c_.pointer());
    c_.pointerLocation = CGPoint{box.x + x, box.y + y};
}

// The mouse's buttons only: left, right, middle, side, extra, forward, back,
// task.
bool VirtualInput::button(uint32_t code, bool down) {
    if (!c_.pointer() || code < lnx::evdev::BTN_LEFT || code > lnx::evdev::BTN_TASK) return false;
    zwlr_virtual_pointer_v1_button(c_.pointer(), c_.now(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(c_.pointer());
    return true;
}

// Wayland's axes grow downwards and rightwards: a vertical notch up is a
// negative step.
void VirtualInput::axis(lnx::Axis axis, int32_t notches) {
    bool vertical = axis == lnx::Axis::vertical;
    int32_t steps = vertical ? -notches : notches;
    zwlr_virtual_pointer_v1_axis_source(c_.pointer(), WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(c_.pointer(), c_.now(),
                                          vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                          wl_fixed_from_double(steps * axisPerNotch), steps);
    zwlr_virtual_pointer_v1_frame(c_.pointer());
}

}  // namespace platform::wayland
