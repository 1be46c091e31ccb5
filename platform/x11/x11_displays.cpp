// The display list on X11: the RandR monitors, and the applications that
// could be left out of a capture.
#include <X11/extensions/Xrandr.h>

#include "platform/x11/x11_capture.h"

namespace platform::x11_ops {

ShareableContentResult getShareableContent(const lnx::WindowSystem&) {
    x11::Context* context = x11::context();
    if (!context) return {std::nullopt, x11::captureError(1, "The X display could not be opened.")};
    Display* dpy = context->dpy;
    x11::CaptureCache* c = &x11::captureCache(*context);
    Window root = DefaultRootWindow(dpy);

    std::vector<x11::Rect> monitors;
    size_t primary = 0;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; info && i < count; ++i) {
        if (info[i].primary && !monitors.empty() && !info[primary].primary) primary = monitors.size();
        monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
    }
    if (info) XRRFreeMonitors(info);
    if (x11::lost()) return {std::nullopt, x11::lostError()};
    if (monitors.empty()) {
        // No RandR: the whole screen is one display.
        int screen = DefaultScreen(dpy);
        monitors.push_back({0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    c->monitors = monitors;

    SCShareableContent content;
    const x11::Rect& origin = monitors[primary];
    for (size_t i = 0; i < monitors.size(); ++i) {
        const x11::Rect& m = monitors[i];
        // One point is one pixel here.
        content.displays.push_back({uint32_t(i), {double(m.x - origin.x), double(m.y - origin.y), double(m.width),
                                                  double(m.height)}, m.width, m.height});
    }
    std::vector<int32_t> pids;
    {
        x11::ErrorTrap trap(dpy);
        pids = x11::clientPids(dpy);
    }
    for (int32_t pid : pids) content.applications.push_back({pid});
    if (x11::lost()) return {std::nullopt, x11::lostError()};
    return {std::move(content), std::nullopt};
}

}  // namespace platform::x11_ops
