// Displays, capture and encoding on X11.
//
// Displays are the RandR monitors. A capture reads the monitor's rectangle of
// the root window through MIT-SHM into a segment kept between requests, draws
// the pointer (XFixes) at full size, scales by an exact area average and
// encodes with TurboJPEG. When an excluded application has a window on the
// monitor, the image is composed instead from every top-level window's own
// contents, bottom to top, without the excluded ones (Composite), so what
// lies beneath them shows.
#include <algorithm>
#include <set>
#include <thread>

#include "platform/common/image.h"
#include "platform/process.h"
#include "platform/x11/x11_capabilities.h"
#include "platform/x11/x11_capture.h"

namespace platform::x11_ops {

namespace {

// The frames of the excluded applications' windows on the display.
std::set<Window> framesOf(Display* dpy, const SCContentFilter& filter) {
    std::set<Window> leftOut;
    int32_t self = os::processId();
    std::set<int32_t> pids;
    for (const auto& app : filter.excludingApplications)
        if (app.processID != self) pids.insert(app.processID);
    if (pids.empty()) return leftOut;
    const CGRect& f = filter.display.frame;
    for (const auto& top : x11::topLevels(dpy)) {
        const CGRect& b = top.bounds;
        bool onMonitor = b.x < f.x + f.width && b.x + b.width > f.x && b.y < f.y + f.height && b.y + b.height > f.y;
        if (onMonitor && pids.count(top.pid)) leftOut.insert(top.frame);
    }
    return leftOut;
}

}  // namespace

CaptureResult captureImage(const lnx::WindowSystem&, const SCContentFilter& filter, const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    x11::Context* context = x11::context();
    if (!context) return {nullptr, x11::captureError(1, "The X display could not be opened.")};
    Display* dpy = context->dpy;
    x11::CaptureCache* c = &x11::captureCache(*context);
    if (filter.display.displayID >= c->monitors.size())
        return {nullptr, x11::captureError(8, "The display is gone.")};
    x11::Rect r = c->monitors[filter.display.displayID];
    if (r.width != filter.display.width || r.height != filter.display.height)
        return {nullptr, x11::captureError(8, "The display is gone.")};
    int screen = DefaultScreen(dpy);
    if (r.x < 0 || r.y < 0 || r.x + r.width > DisplayWidth(dpy, screen) ||
        r.y + r.height > DisplayHeight(dpy, screen))
        return {nullptr, x11::captureError(9, "The display lies outside the screen.")};
    if (config.width > r.width || config.height > r.height)
        return {nullptr, x11::captureError(3, "The image can't be larger than the display.")};

    std::set<Window> leftOut = framesOf(dpy, filter);

    std::optional<NSError> failed;
    Drawable source = DefaultRootWindow(dpy);
    x11::Rect area = r;
    if (!leftOut.empty()) {
        failed = x11::compose(*c, r, leftOut);
        if (failed) return {nullptr, *failed};
        source = c->canvas;
        area = {0, 0, r.width, r.height};
    }
    std::optional<x11::Pointer> pointer;
    if (config.showsCursor) pointer = x11::pointerImage(*c, r);

    CGImageRef image(new CGImage{int(config.width), int(config.height), 0, nullptr, {}});
    bool full = config.width == r.width && config.height == r.height;
    size_t stride = size_t(config.width) * 4;
    if (!full && int64_t(r.width) * r.height >= kLargeImage && std::thread::hardware_concurrency() > 1) {
        c->scaled.resize(stride * size_t(config.height));
        x11::Parts parts = x11::grabAndScale(*c, source, area, pointer ? &*pointer : nullptr, c->scaled.data(), image->width,
                                   image->height, stride);
        if (parts.done) {
            if (parts.error) return {nullptr, *parts.error};
            image->pixels = c->scaled.data();
            image->stride = stride;
            if (x11::lost()) return {nullptr, x11::lostError()};
            return {std::move(image), std::nullopt};
        }
    }

    x11::Grab g;
    failed = x11::grab(*c, source, area, g);
    if (failed) {
        if (g.plain) XDestroyImage(g.plain);
        return {nullptr, *failed};
    }
    uint8_t* pixels = const_cast<uint8_t*>(g.pixels);
    if (pointer) x11::drawPointer(*pointer, pixels, g.stride, r.width, 0, r.height);

    if (full && !g.plain) {
        image->pixels = g.pixels;
        image->stride = g.stride;
    } else {
        c->scaled.resize(stride * size_t(config.height));
        scaleAreaAverage(g.pixels, r.width, r.height, g.stride, c->scaled.data(), image->width, image->height, stride);
        image->pixels = c->scaled.data();
        image->stride = stride;
    }
    if (g.plain) XDestroyImage(g.plain);
    if (x11::lost()) return {nullptr, x11::lostError()};
    return {std::move(image), std::nullopt};
}

}  // namespace platform::x11_ops

namespace x11 {

const lnx::ScreenSource screenSource{
    .granted = platform::x11_ops::CGPreflightScreenCaptureAccess,
    .content = platform::x11_ops::getShareableContent,
    .capture = platform::x11_ops::captureImage,
    .leavesApplicationsOut = true,
};

}  // namespace x11
