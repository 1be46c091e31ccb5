// The Wayland family: a Wayland session's compositor, driven by the first
// backend that fits it.
#include "platform/wayland/wayland_backend.h"

#include "platform/wayland/wlr/wlr_backend.h"

namespace platform::wayland {

const BackendChoice& choice() {
    static const BackendChoice entry = waylandFamily({wlrootsChoice()});
    return entry;
}

}  // namespace platform::wayland
