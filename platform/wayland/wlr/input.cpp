// The input layer over the virtual devices of the compositor connection, and
// what a connection's devices do around each event: wait until clients can
// take it, and have the compositor handle it before the pause that follows.
#include <thread>

#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

namespace {

// The connection's devices, made on first input.
lnx::InputDevice* devicesOf(Context* c) {
    if (!c) return nullptr;
    if (!c->input) c->input = Owned<VirtualInput>(new VirtualInput(*c), [](VirtualInput* v) { delete v; });
    return c->input.get();
}

// The devices of the connection as it is, while it works.
VirtualInput* liveDevices() {
    Context* c = existingContext();
    return c && !c->broken() ? c->input.get() : nullptr;
}

const lnx::InputBackend virtualDevices{
    .current = [] { return devicesOf(context()); },
    .existing = [] { return devicesOf(existingContext()); },
    .drop = disconnect,
    .freeze = nullptr,
    .keymapChanged = [] {
        VirtualInput* d = liveDevices();
        return d && d->textKeymapActive();
    },
    // The compositor hands clients the keymap in order with the keys.
    .keymapRead = [](lnx::InputClock::time_point) { return true; },
    .restoreKeymap = [] {
        if (VirtualInput* d = liveDevices()) {
            d->restoreBase();
            existingContext()->flush();
        }
    },
};

}  // namespace

lnx::Input& input() {
    static lnx::Input& layer = *new lnx::Input(virtualDevices);  // never destroyed: its restorer outlives exit
    return layer;
}

std::recursive_mutex& postLock() { return input().lock(); }

void releaseHeld(Context& c) {
    if (c.input) input().release(*c.input);
}

bool VirtualInput::alive() { return !c_.broken(); }

// WORKAROUND: see attachTime. Even on a seat that had a keyboard: every new
// virtual keyboard makes clients attach again.
bool VirtualInput::prepare(const CGEvent& event) {
    if (!c_.canSynthesize()) return false;
    auto ready = event.kind == CGEventKind::keyboard ? c_.keyboardMade() + attachTime : c_.pointerReady();
    if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
    notePosted();
    return true;
}

// Handled by the compositor before the pause that follows, so the pauses
// separate the events on its clock too; and a lost compositor shows now.
bool VirtualInput::send(bool) {
    bool sent = c_.roundtrip();
    notePosted();
    return sent;
}

CGEventSourceRef CGEventSourceCreate(int state) { return std::make_unique<CGEventSource>(CGEventSource{state}); }

// No protocol tells where the pointer is: the place the agent last put it.
CGEventRef CGEventCreate(const CGEventSource* source) {
    Context* c = context();
    if (!c || !c->pointerLocation) return nullptr;
    auto event = std::make_unique<CGEvent>();
    event->location = *c->pointerLocation;
    event->hasSource = source != nullptr;
    return event;
}

}  // namespace platform::wayland
