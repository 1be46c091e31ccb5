// Shared pieces of the X11 backend: the display connection, error trapping
// and the global display space.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/platform.h"

namespace x11 {

// The display connection, opened on first use and opened again after it was
// lost; null while no X server can be reached.
Display* display();

// True once the connection has been lost; the next display() reconnects.
bool lost();

// Traps X protocol errors between construction and finish(): a stale window
// raises BadWindow, and that must never end the process.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy);
    ~ErrorTrap();
    // Syncs with the server; the first error's code, or 0 (Success).
    int finish();

private:
    Display* dpy_;
    int previous_;
    bool finished_ = false;
};

// Top-left of the primary monitor in root coordinates: the origin of the
// global display space.
struct Origin {
    int x = 0;
    int y = 0;
};
Origin primaryOrigin(Display* dpy);

inline platform::CGPoint toGlobal(Origin origin, double rootX, double rootY) {
    return {rootX - origin.x, rootY - origin.y};
}

// One on-screen top-level window.
struct TopLevel {
    Window window = 0;         // the client window, or an override-redirect window itself
    Window frame = 0;          // the child of the root that holds it
    platform::CGRect bounds;   // global space
    int32_t pid = 0;           // the owner's process id; 0 when unknown
    int64_t layer = 0;         // 0 for ordinary application windows
};

// The on-screen top-level windows, front to back, in the server's stacking
// order; desktop windows left out.
std::vector<TopLevel> topLevels(Display* dpy);

}  // namespace x11
