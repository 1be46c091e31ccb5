// Whether a Wayland session's compositor answers, asked once for the
// Wayland family before its members.
#include <cstdlib>
#include <string>

#include "platform/backends.h"
#include "platform/wayland/wayland.h"

namespace platform::wayland {

// A Wayland session whose compositor answers: the family's members differ
// only in what they find there, so it is asked once for all of them.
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

}  // namespace platform::wayland
