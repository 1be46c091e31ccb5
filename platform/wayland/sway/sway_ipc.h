// sway's IPC (i3-ipc framing over the socket named by SWAYSOCK): the windows
// of the layout tree with their owners, places and stacking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace platform::wayland {

// One mapped window of the tree.
struct SwayWindow {
    int32_t pid = 0;             // 0 when sway doesn't know it
    CGRect bounds;               // the container's rectangle in the layout, border included
    CGRect content;              // the client's window in the layout
    CGPoint surface;             // where its surface begins (client-side shadows included)
    bool focused = false;
    std::string appId;           // Wayland clients
    std::string windowClass;     // Xwayland clients: WM_CLASS class and instance
    std::string windowInstance;
    std::string title;
    bool xwayland = false;
};

// The reply to one request of the given type, parsed; none when there is no
// sway to ask or it gave no well-formed answer.
std::optional<nlohmann::json> swayRequest(uint32_t type, const std::string& payload = {});

// The visible windows of a get_tree reply, front to back: on each output,
// fullscreen windows, then floating ones from the top of their stack down,
// then the tiled ones (which never overlap).
std::vector<SwayWindow> swayWindows(const nlohmann::json& tree);

// The visible windows of the running sway, front to back; none without sway.
std::optional<std::vector<SwayWindow>> swayWindows();

// The window system from sway's tree (sway_window_system.cpp).
extern const lnx::WindowSystem swayWindowSystem;

}  // namespace platform::wayland
