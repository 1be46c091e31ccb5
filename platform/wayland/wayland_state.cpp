// Permissions on Wayland: a wlroots compositor grants its protocols to every
// client, so the agent may do what the protocols it offers allow.
#include "platform/process.h"
#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

// Input synthesis: the virtual pointer and keyboard are there.
bool AXIsProcessTrusted() {
    Context* c = context();
    return c && c->canSynthesize();
}

// The compositor has no prompt: the answer is the same as without one.
bool AXIsProcessTrustedWithOptions(bool) { return AXIsProcessTrusted(); }

// Capture: screencopy and the outputs' places are there.
bool CGPreflightScreenCaptureAccess() {
    Context* c = context();
    return c && c->canCapture();
}

bool CGRequestScreenCaptureAccess() { return CGPreflightScreenCaptureAccess(); }

}  // namespace platform::wayland

namespace platform::wayland {

// Every Linux desktop we run on has what the agent needs.
bool isOperatingSystemAtLeastVersion(int, int, int) { return true; }

void usleep(uint32_t microseconds) { os::sleepMicroseconds(microseconds); }

int32_t getpid() { return os::processId(); }

// Waits for SIGTERM, SIGINT or SIGHUP. Ending in the middle of a chord or a
// drag must not leave a key or button down: release what the agent holds
// first, then die by the signal's default action.
void runMainRunLoop() {
    int signal = os::waitForEndSignal();
    input().releaseForExit();
    os::endBySignal(signal);
}

}  // namespace platform::wayland
