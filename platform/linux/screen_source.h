// The screen source: how a Linux desktop lists its displays and copies one
// of them. Scaling, the pointer image and JPEG come from
// platform/common/image.h; what stays here is the desktop's own part.
#pragma once

#include "platform/linux/linux.h"

namespace lnx {

struct ScreenSource {
    // True when the desktop lets the agent read the screen.
    bool (*granted)();
    // The displays in the desktop's listing order, and the applications
    // that could be left out of a capture (the agent's own process is added
    // by the assembly). windows: the backend's window system.
    platform::ShareableContentResult (*content)(const WindowSystem& windows);
    // One image of the filter's display at the configured size. A source
    // that can't leave applications out asks cannotLeaveOut first and
    // answers unsupported when it holds.
    platform::CaptureResult (*capture)(const WindowSystem& windows, const platform::SCContentFilter& filter,
                                       const platform::SCStreamConfiguration& config);
    // Whether capture leaves the filter's applications' windows out.
    bool leavesApplicationsOut = false;
};

// The content with the agent's own process among its applications.
platform::ShareableContentResult withSelf(platform::ShareableContentResult result);

// True when the source can't leave applications out and the capture would
// have to: a window of an excluded application other than the agent lies on
// the display, or the window system can't tell where windows lie.
bool cannotLeaveOut(const ScreenSource& source, const WindowSystem& windows, const platform::SCContentFilter& filter);

// The owners of the listed windows, each once, front to back.
std::vector<platform::SCRunningApplication> windowOwners(const WindowSystem& windows);

}  // namespace lnx
