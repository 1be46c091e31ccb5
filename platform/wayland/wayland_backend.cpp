// The Wayland family: a Wayland session's compositor, driven by the first
// backend that fits it.
#include "platform/wayland/wayland_backend.h"

#include "platform/kde/kde.h"
#include "platform/wayland/wlr/wlr_backend.h"

namespace platform::wayland {

namespace {

bool session(std::string* why) {
    if (waylandSession()) return true;
    *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
    return false;
}

}  // namespace

const BackendChoice& choice() {
    static const BackendChoice entry{
        "wayland", "a Wayland compositor through WAYLAND_DISPLAY, driven by the first of these that fits it:", session,
        nullptr, {wlrootsChoice(), kde::choice()}};
    return entry;
}

}  // namespace platform::wayland
