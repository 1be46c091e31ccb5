// The wlroots backend: the virtual pointer and keyboard, screencopy, the
// idle protocol and sway's window system, assembled with what every Linux
// backend shares.
#include "platform/wayland/wlr/wlr_backend.h"

#include <cstdlib>

#include "platform/linux/assembly.h"
#include "platform/process.h"
#include "platform/wayland/sway/sway_ipc.h"
#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"

namespace platform::wayland {

// Input synthesis: a wlroots compositor grants its protocols to every
// client, so the agent's input reaches the desktop when the virtual pointer
// and keyboard are there.
bool AXIsProcessTrusted() {
    Context* c = context();
    return c && c->canSynthesize();
}

namespace {

// Waits for SIGTERM, SIGINT or SIGHUP. Ending in the middle of a chord or a
// drag must not leave a key or button down: release what the agent holds
// first, then die by the signal's default action.
void runMainRunLoop() {
    int signal = os::waitForEndSignal();
    input().releaseForExit();
    os::endBySignal(signal);
}

constexpr lnx::Assembly wlroots{
    .name = "wlroots",
    .input = lnx::inputRows<input>(CGEventSourceCreate, CGEventCreate),
    .trusted = AXIsProcessTrusted,
    .screen = &screencopy,
    .idle = &idleSource,
    .windows = &swayWindowSystem,
    .runMainRunLoop = runMainRunLoop,
};

bool available(std::string* why) {
    if (!waylandSession()) {
        *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
        return false;
    }
    // The connection made here is the one the backend goes on with.
    Context* c = context();
    if (!c) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        *why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + (name ? name : "");
        return false;
    }
    if (!c->canSynthesize() && !c->canCapture()) {
        *why = "the compositor offers neither the wlroots input protocols nor screencopy";
        return false;
    }
    return true;
}

}  // namespace

const Backend& backend() { return lnx::assemble<wlroots>(); }

const BackendChoice& wlrootsChoice() {
    static const BackendChoice entry{
        "wlroots",
        "a wlroots compositor (sway …): input (virtual pointer and keyboard), windows (sway IPC), capture "
        "(screencopy), accessibility (AT-SPI)",
        available, lnx::connect<wlroots>};
    return entry;
}

}  // namespace platform::wayland
