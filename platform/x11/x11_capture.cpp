// Displays, capture and encoding on X11.
//
// Displays are the RandR monitors. A capture reads the monitor's rectangle of
// the root window through MIT-SHM into a segment kept between requests, draws
// the pointer (XFixes) at full size, scales by an exact area average and
// encodes with TurboJPEG. The segment and the scaled frame are kept: the next
// capture reads and scales again only the rows that DAMAGE reports changed,
// and the pointer is drawn over a copy of its rows. When an excluded application has a window on the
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


// Reads, scales and draws the pointer over the whole rectangle, keeping
// nothing: a composed image, or frames not kept.
CaptureResult captureWhole(x11::CaptureCache& c, Drawable source, x11::Rect area, x11::Rect r,
                           const std::optional<x11::Pointer>& pointer, const SCStreamConfiguration& config) {
    // The segment is about to hold other pixels, the pointer drawn in.
    c.frames.forget();
    CGImageRef image(new CGImage{int(config.width), int(config.height), 0, nullptr, {}});
    bool full = config.width == r.width && config.height == r.height;
    size_t stride = size_t(config.width) * 4;
    if (!full && int64_t(r.width) * r.height >= kLargeImage && std::thread::hardware_concurrency() > 1) {
        c.scaled.resize(stride * size_t(config.height));
        x11::Parts parts = x11::grabAndScale(c, source, area, pointer ? &*pointer : nullptr, c.scaled.data(),
                                             image->width, image->height, stride);
        if (parts.done) {
            if (parts.error) return {nullptr, *parts.error};
            image->pixels = c.scaled.data();
            image->stride = stride;
            if (x11::lost()) return {nullptr, x11::lostError()};
            return {std::move(image), std::nullopt};
        }
    }

    x11::Grab g;
    if (auto failed = x11::grab(c, source, area, g)) {
        if (g.plain) XDestroyImage(g.plain);
        return {nullptr, *failed};
    }
    uint8_t* pixels = const_cast<uint8_t*>(g.pixels);
    if (pointer) x11::drawPointer(*pointer, pixels, g.stride, r.width, 0, r.height);

    if (full && !g.plain) {
        image->pixels = g.pixels;
        image->stride = g.stride;
    } else {
        c.scaled.resize(stride * size_t(config.height));
        scaleAreaAverage(g.pixels, r.width, r.height, g.stride, c.scaled.data(), image->width, image->height, stride);
        image->pixels = c.scaled.data();
        image->stride = stride;
    }
    if (g.plain) XDestroyImage(g.plain);
    if (x11::lost()) return {nullptr, x11::lostError()};
    return {std::move(image), std::nullopt};
}

// Reads only the rows of the monitor that changed since the last capture
// into the kept segment, scales only the frame's rows they land on, and
// draws the pointer over a copy; everything when the change can't be told.
CaptureResult captureKept(x11::CaptureCache& c, x11::Rect r, const std::optional<x11::Pointer>& pointer,
                          const SCStreamConfiguration& config) {
    Drawable root = DefaultRootWindow(c.dpy);
    // Taken before any pixel is read: drawing after this point shows up
    // in the next capture's damage.
    auto damage = x11::takeDamage(c, r);
    platform::FrameCache& f = c.frames;
    const platform::FrameCache::Key key{uint64_t(uint32_t(r.x)) << 32 | uint32_t(r.y), r.width, r.height,
                                        int(config.width), int(config.height)};
    bool kept = f.begin(key) && damage;
    x11::Grab g;
    auto failed = [&](NSError e) -> CaptureResult {
        f.forget();
        if (g.plain) XDestroyImage(g.plain);
        return {nullptr, x11::lost() ? x11::lostError() : std::move(e)};
    };
    const uint8_t* src = nullptr;
    size_t srcStride = 0;
    if (kept) {
        for (const platform::RowSpan& band : *damage)
            if (auto e = x11::grabRows(c, root, r, band.from, band.to - band.from)) return failed(*e);
        src = reinterpret_cast<const uint8_t*>(c.image->data);
        srcStride = size_t(c.image->bytes_per_line);
        f.update(src, srcStride, *damage);
    } else {
        // Read whole, then scaled on the workers: quicker than scaling the
        // upper rows while the lower ones are read.
        if (auto e = x11::grab(c, root, r, g)) return failed(*e);
        src = g.pixels;
        srcStride = g.stride;
        f.updateAll(src, srcStride);
    }
    f.drawPointer(src, srcStride, pointer);
    if (g.plain) {
        // Read without the segment: nothing kept to update next time.
        XDestroyImage(g.plain);
        g.plain = nullptr;
        f.forget();
    }
    if (x11::lost()) return failed(x11::lostError());
    CGImageRef image(new CGImage{key.width, key.height, f.stride(), f.frame(), {}});
    image->encode = [&f](double quality) { return f.encode(quality); };
    return {std::move(image), std::nullopt};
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
    std::optional<x11::Pointer> pointer;
    if (config.showsCursor) pointer = x11::pointerImage(*c, r);

    if (leftOut.empty() && c->keepFrames) return captureKept(*c, r, pointer, config);
    if (leftOut.empty()) return captureWhole(*c, DefaultRootWindow(dpy), r, r, pointer, config);
    if (auto failed = x11::compose(*c, r, leftOut)) return {nullptr, *failed};
    return captureWhole(*c, c->canvas, {0, 0, r.width, r.height}, r, pointer, config);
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
