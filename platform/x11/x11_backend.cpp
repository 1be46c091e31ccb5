// The X11 backend: XTest input, the X server's windows, screen and idle
// counters, assembled with what every Linux backend shares.
#include "platform/x11/x11_backend.h"

#include <cstdlib>

#include "platform/linux/assembly.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_capabilities.h"
#include "platform/x11/x11_input.h"

namespace platform::x11_ops {

// x11_state.cpp
bool AXIsProcessTrusted();
CGEventSourceRef CGEventSourceCreate(int state);
CGEventRef CGEventCreate(const CGEventSource* source);
void usleep(uint32_t microseconds);
void runMainRunLoop();

}  // namespace platform::x11_ops

namespace x11 {

namespace {

namespace ops = platform::x11_ops;

constexpr lnx::Assembly assembly{
    .name = "x11",
    .input = lnx::inputRows<input>(ops::CGEventSourceCreate, ops::CGEventCreate),
    .trusted = ops::AXIsProcessTrusted,
    .screen = &screenSource,
    .idle = &idleSource,
    .windows = &windowSystem,
    .usleep = ops::usleep,
    .runMainRunLoop = ops::runMainRunLoop,
};

bool available(std::string* why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        *why = "DISPLAY is not set";
        return false;
    }
    // The connection made here is the one the backend goes on with.
    if (context()) return true;
    *why = std::string("no X server answers at DISPLAY=") + name;
    return false;
}

}  // namespace

const platform::Backend& backend() { return lnx::assemble<assembly>(); }

const platform::BackendChoice& choice() {
    static const platform::BackendChoice entry{
        "x11", "an X server through DISPLAY: input (XTest), windows, capture, accessibility (AT-SPI)", available,
        lnx::connect<assembly>};
    return entry;
}

}  // namespace x11
