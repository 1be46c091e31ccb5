// The window system the shared Linux code asks, as the backend connected it.
#include "platform/linux/linux.h"

namespace lnx {

namespace {

bool unreachable() { return false; }
std::string noBus() { return ""; }
std::optional<WindowAt> noWindow(platform::CGPoint) { return std::nullopt; }
ScreenPoint same(platform::CGPoint p) { return {static_cast<int>(p.x), static_cast<int>(p.y)}; }
bool noWindows(int32_t) { return false; }
std::optional<int32_t> noFocus() { return std::nullopt; }
std::optional<std::vector<ListedWindow>> noList() { return std::nullopt; }

}  // namespace

const WindowSystem noDesktopWindows{
    .reachable = unreachable,
    .accessibilityBus = noBus,
    .windowAt = noWindow,
    .toScreen = same,
    .hasWindow = noWindows,
    .activePid = noFocus,
    .windows = noList,
};

namespace {

// Before a backend connects one: no desktop at all.
const WindowSystem* current = &noDesktopWindows;

}  // namespace

void useWindowSystem(const WindowSystem& windows) { current = &windows; }

const WindowSystem& windowSystem() { return *current; }

}  // namespace lnx
