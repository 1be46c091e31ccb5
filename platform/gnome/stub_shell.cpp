// Placeholders for what the shell extension provides until it is built: no
// windows, no pointer, no idle time of the user's own.
#include "platform/gnome/gnome.h"

namespace platform::gnome {

const lnx::IdleSource idleSource{
    .secondsSinceUserInput = [] { return 0.0; },
};

// The desktop counts as reachable (input works without the extension);
// nothing is known about its windows.
const lnx::WindowSystem shellWindows{
    .reachable = [] { return context() != nullptr; },
    .accessibilityBus = [] { return std::string(); },
    .windowAt = [](platform::CGPoint) { return std::optional<lnx::WindowAt>(); },
    .toScreen = [](platform::CGPoint global) { return lnx::ScreenPoint{int(global.x), int(global.y)}; },
    .hasWindow = [](int32_t) { return false; },
};

std::optional<platform::CGPoint> shellPointer() { return std::nullopt; }

}  // namespace platform::gnome
