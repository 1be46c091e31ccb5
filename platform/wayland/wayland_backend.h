// The Wayland backend as an executable holds it.
#pragma once

#include "platform/backends.h"

namespace platform::wayland {

// "wayland": a wlroots compositor reached through WAYLAND_DISPLAY.
const BackendChoice& choice();

// Its table, for tests that drive the backend directly.
const Backend& backend();

}  // namespace platform::wayland
