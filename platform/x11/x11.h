// Shared pieces of the X11 backend: the display connection, error trapping
// and the global display space.
#pragma once

#include <X11/Xlib.h>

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

}  // namespace x11
