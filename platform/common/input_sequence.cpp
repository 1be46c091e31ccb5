// Posting through the layer: input sequences, the connection each event
// goes to, the release of held input, and when a pause counts from.
#include <atomic>
#include <utility>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "platform/common/input.h"

namespace synth {

namespace {

// The pauses between events are short sleeps of the posting thread: keep the
// kernel from stretching them by its default 50 µs of timer slack. Once per
// thread.
void sleepPrecisely() {
#ifdef __linux__
    thread_local bool precise = [] { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }();
    (void)precise;
#endif
}

uint64_t nextConnection() {
    static std::atomic<uint64_t> connections{0};
    return ++connections;
}

bool isText(const platform::CGEvent& event) {
    return event.kind == platform::CGEventKind::keyboard && event.hasUnicode;
}

}  // namespace

InputDevice::InputDevice() : connection(nextConnection()) {}

// The devices to post one event through, or none. Inside a sequence only the
// connection it began on serves: once that is lost, the rest of the sequence
// goes nowhere, and what was held there goes with its devices.
// NOTE: a keymap typing changed stays recorded by the backend: the restorer
// puts it back wherever it still can.
InputDevice* Input::postingDevice() {
    Sequence& s = sequence_;
    if (!s.open) return backend_.current();
    if (s.dropped) return nullptr;
    InputDevice* d = backend_.existing();
    if (d && d->connection == s.connection && d->alive()) return d;
    s.dropped = true;
    return nullptr;
}

void Input::post(const platform::CGEvent& event) {
    sleepPrecisely();
    std::lock_guard lock(lock_);
    if (!sequence_.open) stampSending(true);
    // A text half typed must not go on in another session: see
    // postingDevice. A new connection brings new devices, with nothing held
    // there yet.
    InputDevice* d = postingDevice();
    if (!d || !d->prepare(event)) return;
    postEvent(*d, event);
    bool text = isText(event);
    if (text && event.down && backend_.keymapChanged()) restoreLater();
    // Handled before the pause that follows, so the pauses separate the
    // events on the desktop's clock too (a busy one could otherwise take two
    // events together). Text only needs its order: sending it is enough
    // where the device allows, and spares a round trip a chunk.
    bool sent = d->send(!text);
    stampSending(false);
    if (!text) sequence_.pauseFrom.reset();  // the pause counts from now
    if (!sent && backend_.drop) backend_.drop();
}

void Input::beginSequence() {
    std::lock_guard lock(lock_);
    stampSending(true);
    // The one place a lost connection is opened again for input: a sequence
    // starts on whatever desktop answers now.
    InputDevice* d = backend_.current();
    sequence_ = {true, d ? d->connection : 0, d == nullptr, std::nullopt};
}

void Input::endSequence() {
    std::lock_guard lock(lock_);
    sequence_ = {};
}

void Input::release(InputDevice& d) {
    std::lock_guard lock(lock_);
    HeldInput& h = d.held;
    for (auto key = h.keys.rbegin(); key != h.keys.rend(); ++key) {
        d.key(key->key, false);
        for (auto m = key->modifiers.rbegin(); m != key->modifiers.rend(); ++m) d.key(*m, false);
    }
    for (uint32_t b : h.buttons) d.button(b, false);
    h = {};
    stampSending(true);
    d.send(true);
    stampSending(false);
}

void Input::releaseForExit() {
    lock_.lock();  // never unlocked: the process ends next
    if (backend_.freeze) backend_.freeze();
    if (InputDevice* d = backend_.existing(); d && d->alive()) release(*d);
    // No more waiting for restoreDelay, but the clients still get a few
    // seconds to read what was typed.
    if (backend_.keymapChanged()) {
        backend_.keymapRead(InputClock::now() + std::chrono::seconds(5));
        backend_.restoreKeymap();
    }
}

void Input::stampSending(bool begin) {
    InputClock::rep now = InputClock::now().time_since_epoch().count();
    if (begin) sendingFrom_.store(now);
    sendingTo_.store(now);
}

std::optional<Input::Sending> Input::lastSending() const {
    InputClock::rep from = sendingFrom_.load(), to = sendingTo_.load();
    if (from == 0) return std::nullopt;
    auto at = [](InputClock::rep t) { return InputClock::time_point(InputClock::duration(t)); };
    return Sending{at(from), at(std::max(from, to))};
}

void Input::noteSent() {
    if (sequence_.open) sequence_.pauseFrom = InputClock::now();
}

std::optional<InputClock::time_point> Input::takePauseStart() {
    std::lock_guard lock(lock_);
    return std::exchange(sequence_.pauseFrom, std::nullopt);
}

}  // namespace synth
