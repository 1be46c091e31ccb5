// Shared pieces of the X11 backend: the connection and what it keeps, error
// trapping, window properties and the global display space.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace x11 {

struct CaptureCache;  // x11_capture.h
struct KeymapCache;   // x11_text.h
class XTest;          // x11_input.h

// Everything the backend keeps for one connection to an X server; made when
// the connection opens, dropped with it.
struct Context {
    explicit Context(Display* display);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Display* dpy;
    uint64_t serial = 0;       // which connection of this process: 1, 2, …
    bool lost = false;         // the server went away; the connection is broken
    int trapDepth = 0;         // ErrorTrap nesting
    int trappedError = 0;      // the first trapped error's code
    std::unique_ptr<XTest> input;          // its input devices, made on first input
    std::unique_ptr<KeymapCache> keymap;   // typing's view of the keymap; under the input layer's lock
    std::unique_ptr<CaptureCache> capture; // the capture's buffers
    Atom bindingRecord = None;             // the root property of our key bindings
    std::chrono::steady_clock::time_point announcementsRead;
};

// The context of the current connection, opened on first use and opened
// again after it was lost; null while no X server can be reached.
Context* context();

// Held while the current context is dropped and replaced; whoever uses it
// from another thread than the requests' holds it meanwhile.
std::mutex& contextLock();

// The current context as it is: never opens, probes or drops a connection.
Context* existingContext();

// True while the context's connection works; notices a server that went
// away since the last request.
bool alive(Context& context);

// The current connection's display, as above.
Display* display();

// True once the current connection has been lost; the next display()
// reconnects.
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
    Context* context_;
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

// ---- Window properties and owners (x11_properties.cpp) ----------------------

// The bytes of a window property of any format, or empty when it is absent
// or of another type (AnyPropertyType for any). With remove, the property
// is deleted once read.
std::string propertyBytes(Display* dpy, Window window, Atom property, Atom type, bool remove = false);
// The 32-bit items of a window property.
std::vector<uint32_t> propertyValues(Display* dpy, Window window, Atom property, Atom type);
// An atom by name, made when it doesn't exist yet.
Atom atom(Display* dpy, const char* name);

// The owner's process id of each window, 0 where unknown: the server knows
// it (X-Resource) without the client's help; _NET_WM_PID is the client's
// own word when the server can't tell. All asked at once.
std::vector<int32_t> ownerPids(Display* dpy, const std::vector<Window>& windows);
// The process ids of every client of the server that it can name.
std::vector<int32_t> clientPids(Display* dpy);

// ---- Windows (x11_windows.cpp) -------------------------------------------------

// One on-screen top-level window.
struct TopLevel {
    Window window = 0;         // the client window, or an override-redirect window itself
    Window frame = 0;          // the child of the root that holds it
    platform::CGRect bounds;   // global space
    int32_t pid = 0;           // the owner's process id; 0 when unknown
    int64_t layer = 0;         // 0 for ordinary application windows
    platform::CGRect clientBounds;  // the client window itself, global space (topLevelAt only)
};

// The on-screen top-level windows, front to back, in the server's stacking
// order; desktop windows left out.
std::vector<TopLevel> topLevels(Display* dpy);
// The first of them whose frame holds a global point, asking about no other
// window's client; none when there is none.
std::optional<TopLevel> topLevelAt(Display* dpy, Origin origin, platform::CGPoint global);

}  // namespace x11
