// The Wayland family: a Wayland session's compositor, driven by the first
// backend that fits it.
#include "platform/wayland/wayland_backend.h"

#include <cstdlib>

#include "platform/kde/kde.h"
#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/wlr_backend.h"

namespace platform::wayland {

namespace {

// A Wayland session whose compositor answers: the members differ only in
// what they find there.
bool session(std::string* why) {
    if (!waylandSession()) {
        *why = "not a Wayland session (WAYLAND_DISPLAY is not set)";
        return false;
    }
    if (!context()) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        *why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + (name ? name : "");
        return false;
    }
    return true;
}

}  // namespace

const BackendChoice& choice() {
    static const BackendChoice entry{
        "wayland", "a Wayland compositor through WAYLAND_DISPLAY, driven by the first of these that fits it:", session,
        nullptr, {wlrootsChoice(), kde::choice()}};
    return entry;
}

}  // namespace platform::wayland
