// What the accessibility lookups need to know from the desktop itself: where
// the accessibility bus is, which window is shown at a point and which one is
// active. Each desktop backend answers these its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ax {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The frontmost top-level window at a point, in the desktop's own (screen)
// coordinates.
struct WindowAt {
    int x = 0, y = 0;      // the point
    Box frame;             // the window with its decorations
    Box client;            // the application's own window inside it
    int32_t pid = 0;       // its owner; 0 when unknown
    bool popup = false;    // a menu, tooltip or other window the window manager leaves alone
};

// The window at the point of the global display space, or none (nothing there,
// or no desktop).
std::optional<WindowAt> desktopWindowAt(double x, double y);

// The owner of the window that has the input focus, or none.
std::optional<int32_t> desktopActivePid();

// The accessibility bus's address as the desktop publishes it, or "".
std::string desktopBusAddress();

}  // namespace platform::ax
