// The keymap restorer: a thread that puts back the keymap typing changed
// once no text has come for restoreDelay and the clients have read what was
// typed, looking for their answers every few milliseconds meanwhile. It
// lives as long as the process, as does the layer it belongs to.
#include <thread>

#include "platform/common/input.h"

namespace synth {

// Under lock().
void Input::restoreLater() {
    restoreAt_ = InputClock::now() + restoreDelay;
    if (!restorerRuns_) {
        restorerRuns_ = true;
        std::thread([this] { restorer(); }).detach();
    }
    // A later restoreAt needs no waking: the restorer looks again when the
    // earlier one comes. Waking it on every chunk only had it contend for
    // the lock the next key event needs.
    if (restorerIdle_) restorerWake_.notify_one();
}

void Input::restorer() {
    std::unique_lock lock(lock_);
    for (;;) {
        if (!backend_.keymapChanged()) {
            restorerIdle_ = true;
            restorerWake_.wait(lock);
            restorerIdle_ = false;
        }
        else if (InputClock::now() < restoreAt_) restorerWake_.wait_until(lock, restoreAt_);
        else if (!backend_.keymapRead({})) restorerWake_.wait_until(lock, InputClock::now() + std::chrono::milliseconds(10));
        else backend_.restoreKeymap();
    }
}

}  // namespace synth
