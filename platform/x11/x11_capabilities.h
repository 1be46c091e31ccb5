// The capability tables the X11 backend is assembled from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/idle_source.h"
#include "platform/linux/linux.h"
#include "platform/linux/screen_source.h"

namespace x11 {

extern const lnx::WindowSystem windowSystem;  // x11_window_system.cpp
extern const lnx::ScreenSource screenSource;  // x11_capture.cpp
extern const lnx::IdleSource idleSource;      // x11_state.cpp

// The window list's part of the window system (x11_apps.cpp).
std::optional<std::vector<lnx::ListedWindow>> listedWindows();
std::vector<std::string> windowClasses(int32_t pid);
std::optional<int32_t> frontmostPid();

}  // namespace x11
