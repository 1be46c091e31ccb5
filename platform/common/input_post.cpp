// A posted event decoded into device calls: motion and buttons, wheel
// notches, key positions with their modifiers, text; and the keys and
// buttons that leaves held.
#include <algorithm>
#include <array>
#include <memory>

#include "platform/common/input.h"

namespace synth {

namespace {

using namespace platform;

// The evdev button of a platform mouse button: left, right, middle, then
// side, extra, forward, back, task; those past the mouse's buttons keep
// their number above BTN_LEFT, for devices that have more.
uint32_t evdevButton(uint32_t button) {
    switch (button) {
    case kCGMouseButtonLeft: return evdev::BTN_LEFT;
    case kCGMouseButtonRight: return evdev::BTN_RIGHT;
    case kCGMouseButtonCenter: return evdev::BTN_MIDDLE;
    default: return evdev::BTN_LEFT + std::min<uint32_t>(button, 200);
    }
}

void pressButton(InputDevice& d, uint32_t code) {
    if (d.button(code, true)) d.held.buttons.push_back(code);
}

void releaseButton(InputDevice& d, uint32_t code) {
    d.button(code, false);
    auto& buttons = d.held.buttons;
    if (auto it = std::find(buttons.begin(), buttons.end(), code); it != buttons.end()) buttons.erase(it);
}

void postMouse(InputDevice& d, const CGEvent& event) {
    d.moveTo(event.location);
    switch (event.type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
        pressButton(d, evdevButton(buttonOf(event)));
        break;
    case kCGEventLeftMouseUp:
    case kCGEventRightMouseUp:
    case kCGEventOtherMouseUp:
        releaseButton(d, evdevButton(buttonOf(event)));
        break;
    default:  // moved and dragged: the motion is all
        break;
    }
}

void turn(InputDevice& d, Axis axis, int32_t notches) {
    if (notches != 0) d.axis(axis, notches);
}

// A positive wheel 1 scrolls up, a negative one down; a positive wheel 2
// scrolls left, a negative one right: the signs of
// CGEventCreateScrollWheelEvent2. evdev counts horizontal notches rightwards.
void postScroll(InputDevice& d, const CGEvent& event) {
    int32_t vertical = event.wheels[0], horizontal = event.wheels[1];
    if (event.units == kCGScrollEventUnitPixel) {
        vertical /= pixelsPerLine;
        horizontal /= pixelsPerLine;
    }
    turn(d, Axis::vertical, std::clamp(vertical, -maxNotches, maxNotches));
    turn(d, Axis::horizontal, -std::clamp(horizontal, -maxNotches, maxNotches));
}

// The modifier keys that flags press, in this order: Control, Option (Alt),
// Shift, Command (Super). Fn has no key.
struct ModifierKey {
    uint64_t flag;
    uint32_t key;
};
constexpr std::array<ModifierKey, 4> modifierKeys = {{
    {kCGEventFlagMaskControl, evdev::KEY_LEFTCTRL},
    {kCGEventFlagMaskAlternate, evdev::KEY_LEFTALT},
    {kCGEventFlagMaskShift, evdev::KEY_LEFTSHIFT},
    {kCGEventFlagMaskCommand, evdev::KEY_LEFTMETA},
}};

bool heldAlready(const HeldInput& held, uint32_t key) {
    for (const HeldInput::Key& k : held.keys)
        if (k.key == key || std::find(k.modifiers.begin(), k.modifiers.end(), key) != k.modifiers.end()) return true;
    return false;
}

void keyDown(InputDevice& d, uint32_t key, std::optional<uint64_t> flags) {
    std::vector<uint32_t> modifiers;
    std::array<uint32_t, modifierKeys.size()> wanted{};
    bool any = false;
    for (size_t i = 0; i < modifierKeys.size(); ++i)
        if (flags && (*flags & modifierKeys[i].flag)) {
            wanted[i] = modifierKeys[i].key;
            any = true;
        }
    if (any) d.modifierKeys(wanted);
    for (uint32_t m : wanted) {
        if (!m || heldAlready(d.held, m)) continue;
        d.key(m, true);
        modifiers.push_back(m);
    }
    d.key(key, true);
    d.held.keys.push_back({key, std::move(modifiers)});
}

void keyUp(InputDevice& d, uint32_t key) {
    d.key(key, false);
    auto& keys = d.held.keys;
    auto it = std::find_if(keys.rbegin(), keys.rend(), [&](const HeldInput::Key& k) { return k.key == key; });
    if (it == keys.rend()) return;
    for (auto m = it->modifiers.rbegin(); m != it->modifiers.rend(); ++m) d.key(*m, false);
    keys.erase(std::next(it).base());
}

// A key event names a physical key position (a macOS virtual key code): it
// presses the evdev key of that position, whatever the layout makes of it.
// Its modifier flags become real presses of the modifier keys around it,
// released after the key-up.
void postKeyboard(InputDevice& d, const CGEvent& event) {
    if (event.hasUnicode) {
        // The key-down types the whole string; its key-up has nothing left.
        if (event.down) d.text(event.unicode);
        return;
    }
    uint32_t key = keyOfPosition(event.keycode);
    if (!key) return;
    if (event.down) keyDown(d, key, event.flags);
    else keyUp(d, key);
}

}  // namespace

void postEvent(InputDevice& device, const CGEvent& event) {
    switch (event.kind) {
    case CGEventKind::mouse: postMouse(device, event); break;
    case CGEventKind::scroll: postScroll(device, event); break;
    case CGEventKind::keyboard: postKeyboard(device, event); break;
    default: break;
    }
}

CGEventRef CGEventCreateMouseEvent(const CGEventSource* source, uint32_t type, CGPoint location, uint32_t button) {
    return std::make_unique<CGEvent>(mouseEventRecord(source, type, location, button));
}

CGEventRef CGEventCreateScrollWheelEvent2(const CGEventSource* source, uint32_t units, uint32_t wheelCount,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3) {
    return std::make_unique<CGEvent>(scrollEventRecord(source, units, wheelCount, wheel1, wheel2, wheel3));
}

CGEventRef CGEventCreateKeyboardEvent(const CGEventSource* source, uint16_t keycode, bool down) {
    return std::make_unique<CGEvent>(keyboardEventRecord(source, keycode, down));
}

}  // namespace synth
