// The Wayland backends as an executable holds them.
#pragma once

#include "platform/backends.h"

namespace platform::wayland {

// "wayland": whichever Wayland backend fits the session's compositor (wlroots,
// then KWin), reached through WAYLAND_DISPLAY.
const BackendChoice& choice();

}  // namespace platform::wayland
