// The X11 backend as an executable holds it.
#pragma once

#include "platform/backends.h"

namespace x11 {

// "x11": an X server reached through DISPLAY.
const platform::BackendChoice& choice();

// Its table, for tests that drive the backend directly.
const platform::Backend& backend();

}  // namespace x11
