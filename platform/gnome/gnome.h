// The GNOME backend (mutter and GNOME Shell on Wayland): what its files
// share. Input and screen streams come from mutter's RemoteDesktop and
// ScreenCast sessions over the session bus, frames through PipeWire, windows
// and the pointer from the deskhand shell extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/idle_source.h"
#include "platform/linux/linux.h"
#include "platform/linux/screen_source.h"
#include "platform/platform.h"

namespace platform::gnome {

// One monitor's ScreenCast stream of the agent's RemoteDesktop session.
struct Stream {
    std::string connector;   // DisplayConfig's connector ("Virtual-1", "eDP-1")
    std::string path;        // the stream object's D-Bus path (absolute motion is sent in its coordinates)
    uint32_t node = 0;       // the PipeWire node id (PipeWireStreamAdded); 0 until it arrives
    platform::CGRect frame;  // the monitor in the global logical space of points
    double scale = 1;        // stream pixels per point of frame: the monitor's scale in a logical layout, 1 in one of pixels
};

// One per session-bus connection: the bus, the sessions, the streams.
struct Context;
// Connected on first use; null when the session can't be reached.
Context* context();
// The session bus.
GDBusConnection* bus(Context& context);
// The streams of the session, one per monitor in DisplayConfig's order.
std::vector<Stream> streams(Context& context);

// Capability tables and the pointer, defined by the other files:
extern const lnx::ScreenSource screenCast;    // gnome_capture.cpp
extern const lnx::IdleSource idleSource;      // gnome_idle.cpp
extern const lnx::WindowSystem shellWindows;  // gnome_windows.cpp
// The pointer, none without the extension (gnome_shell.cpp).
std::optional<platform::CGPoint> shellPointer();

// The idle source's watcher of mutter's idle monitor, kept on the context
// (gnome_idle.cpp).
class IdleWatch;
struct IdleWatchEnd {
    void operator()(IdleWatch* watch) const;
};

}  // namespace platform::gnome
