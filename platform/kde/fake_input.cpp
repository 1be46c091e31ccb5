// Synthesised input on KWin: org_kde_kwin_fake_input, which KWin feeds
// through its own input pipeline as if from a device of the seat. Absolute
// motion in the global space, buttons and keys by evdev code, wheels as axis
// values. Text is typed as keys of the seat's keymap.
//
// NOTE: KWin 5.27 offers no virtual keyboard protocol and fake input has no
// keysym request, so a character the keymap lacks can't be typed: a text
// with one is refused before any of it is typed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

// What one notch of a mouse wheel scrolls in a Wayland axis value.
constexpr double axisPerNotch = 15.0;

// The least time a typed character takes: KWin drops a client whose unread
// events pass 4 KB, so keys are paced for one that stalls for a moment.
constexpr std::chrono::microseconds keyPace{1500};

// The connection's devices, made on first input.
lnx::InputDevice* devicesOf(Connection* c) {
    if (!c) return nullptr;
    if (!c->input) c->input = std::make_unique<FakeInput>(*c);
    return c->input.get();
}

const lnx::InputBackend fakeDevices{
    .current = [] { return devicesOf(connection()); },
    .existing = [] { return devicesOf(existingConnection()); },
    .drop = wayland::disconnect,
    .freeze = nullptr,
    // Typing never changes the keymap here.
    .keymapChanged = [] { return false; },
    .keymapRead = [](lnx::InputClock::time_point) { return true; },
    .restoreKeymap = [] {},
};

}  // namespace

lnx::Input& input() {
    static lnx::Input& layer = *new lnx::Input(fakeDevices);  // never destroyed, as the other layers
    return layer;
}

void CGEventPost(uint32_t, const CGEvent& event) {
    std::lock_guard lock(wayland::postLock());
    input().post(event);
}
void beginInputSequence() {
    std::lock_guard lock(wayland::postLock());
    input().beginSequence();
}
void endInputSequence() {
    std::lock_guard lock(wayland::postLock());
    input().endSequence();
}

std::optional<uint32_t> untypableCharacter(std::u16string_view units) {
    std::lock_guard lock(wayland::postLock());
    Connection* c = connection();
    if (!c || !c->fakeInput) return std::nullopt;
    // The keymap as KWin has it now: a layout switch may be on its way.
    c->context.roundtrip();
    for (uint32_t character : lnx::typedCharacters(units))
        if (!c->strokeFor(character)) return character;
    return std::nullopt;
}

// Asked of KWin itself: a connection whose compositor died shows as broken
// only once something goes over it.
bool AXIsProcessTrusted() {
    Connection* c = connection();
    if (c && !c->context.roundtrip()) {
        wayland::disconnect();
        c = connection();
    }
    return c && c->fakeInput;
}

CGEventSourceRef CGEventSourceCreate(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }

// Where KWin's scripting says the pointer is; when it doesn't answer, the
// place the agent last put it.
CGEventRef CGEventCreate(const CGEventSource* source) {
    Connection* c = connection();
    if (!c) return nullptr;
    std::optional<CGPoint> at = kwinPointer(*c);
    if (!at) at = c->context.pointerLocation;
    if (!at) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = *at;
    event->hasSource = source != nullptr;
    return event;
}

bool FakeInput::alive() { return !c_.context.broken(); }

bool FakeInput::prepare(const CGEvent&) {
    if (!c_.fakeInput) return false;
    wayland::notePosted();
    return true;
}

// Fake input's absolute motion takes global coordinates; a point off every
// output is kept inside the layout.
void FakeInput::moveTo(CGPoint at) {
    CGRect box = c_.context.layout();
    if (box.width <= 0 || box.height <= 0) return;
    double x = std::clamp(std::round(at.x), box.x, box.x + box.width - 1);
    double y = std::clamp(std::round(at.y), box.y, box.y + box.height - 1);
    org_kde_kwin_fake_input_pointer_motion_absolute(c_.fakeInput, wl_fixed_from_double(x), wl_fixed_from_double(y));
    c_.context.pointerLocation = CGPoint{x, y};
}

bool FakeInput::button(uint32_t code, bool down) {
    if (code < lnx::evdev::BTN_LEFT || code > lnx::evdev::BTN_TASK) return false;
    org_kde_kwin_fake_input_button(c_.fakeInput, code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    return true;
}

// Wayland's axes grow downwards and rightwards: a vertical notch up is a
// negative value.
void FakeInput::axis(lnx::Axis axis, int32_t notches) {
    bool vertical = axis == lnx::Axis::vertical;
    double value = (vertical ? -notches : notches) * axisPerNotch;
    org_kde_kwin_fake_input_axis(c_.fakeInput,
                                 vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                 wl_fixed_from_double(value));
}

void FakeInput::key(uint32_t code, bool down) {
    org_kde_kwin_fake_input_keyboard_key(c_.fakeInput, code,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void FakeInput::text(std::u16string_view units) {
    auto started = std::chrono::steady_clock::now();
    size_t typed = 0;
    for (uint32_t character : lnx::typedCharacters(units)) {
        auto stroke = c_.strokeFor(character);
        if (!stroke) continue;
        for (uint32_t m : stroke->modifiers) key(m, true);
        key(stroke->key, true);
        key(stroke->key, false);
        for (auto m = stroke->modifiers.rbegin(); m != stroke->modifiers.rend(); ++m) key(*m, false);
        ++typed;
    }
    c_.context.flush();
    std::this_thread::sleep_until(started + keyPace * typed);
}

// Handled by KWin before the pause that follows; a lost compositor shows now.
bool FakeInput::send(bool) {
    bool sent = c_.context.roundtrip();
    wayland::notePosted();
    return sent;
}

}  // namespace platform::kde
