// The wlroots backend: sway and the other compositors built on wlroots,
// through their protocols (input, screencopy) and sway's IPC (windows).
#pragma once

#include "platform/backends.h"
#include "platform/linux/screen_source.h"

namespace platform::wayland {

// "wlroots": a compositor offering the wlroots input protocols or
// screencopy, reached through WAYLAND_DISPLAY.
const BackendChoice& wlrootsChoice();

// Whether a compositor answers at WAYLAND_DISPLAY, with why not: what the
// Wayland family asks before its members (wayland_session.cpp).
bool session(std::string* why);

// The screen source over wlr-screencopy (wlr_screencopy.cpp).
extern const lnx::ScreenSource screencopy;

}  // namespace platform::wayland
