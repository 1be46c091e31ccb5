// The GNOME backend as an executable holds it.
#pragma once

#include "platform/backends.h"

namespace platform::gnome {

// "gnome": GNOME Shell on Wayland (mutter), through its RemoteDesktop and
// ScreenCast sessions on the session bus.
const BackendChoice& choice();

// True when the session looks like GNOME: XDG_CURRENT_DESKTOP names it, or
// mutter's RemoteDesktop is on the session bus.
bool gnomeSession();

}  // namespace platform::gnome
