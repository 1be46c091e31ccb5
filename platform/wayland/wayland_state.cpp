// Permissions on Wayland: a wlroots compositor grants its protocols to every
// client, so the agent may do what the protocols it offers allow.
#include "platform/wayland/wayland.h"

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
