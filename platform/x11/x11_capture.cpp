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
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include "platform/common/image.h"
#include "platform/x11/x11.h"

// For XESetCloseDisplay only; its min and max macros would break the C++
// library.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform {

// Pixels owned by the capture's buffers, valid until the next capture.
struct CGImage {
    int width = 0;
    int height = 0;
    size_t stride = 0;
    const uint8_t* pixels = nullptr;
};

void CGImageRelease::operator()(CGImage* image) const { delete image; }

namespace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// What one connection keeps between requests; dropped with the connection.
struct Connection {
    Display* dpy = nullptr;
    bool shmTried = false, hasShm = false;
    XShmSegmentInfo segment{};
    size_t segmentSize = 0;
    XImage* image = nullptr;  // a header over the segment, sized for the last capture
    bool hasFixes = false;
    bool redirected = false;
    Pixmap canvas = None;
    Picture canvasPicture = None;
    int canvasWidth = 0, canvasHeight = 0;
    // The monitors of the last listing, in root coordinates, by displayID.
    std::vector<Rect> monitors;
};

Connection* current = nullptr;
std::vector<uint8_t> scaled;  // the scaled image, reused

// Frees what lives in this process; the server's side goes with the
// connection (a segment marked for removal vanishes once nobody is attached).
void dropLocal(Connection& c) {
    if (c.image) {
        c.image->data = nullptr;
        XDestroyImage(c.image);
        c.image = nullptr;
    }
    if (c.segment.shmaddr) shmdt(c.segment.shmaddr);
    c.segment = {};
    c.segmentSize = 0;
}

// Xlib calls this while it closes the display, also after the connection was
// lost: only local state may be touched then.
int onClose(Display*, XExtCodes*) {
    if (current) {
        dropLocal(*current);
        delete current;
        current = nullptr;
    }
    return 0;
}

Connection* connection(Display* dpy) {
    if (current && current->dpy == dpy) return current;
    if (current) onClose(nullptr, nullptr);
    XExtCodes* codes = XAddExtension(dpy);
    if (!codes) return nullptr;
    XESetCloseDisplay(dpy, codes->extension, onClose);
    current = new Connection;
    current->dpy = dpy;
    int event, error;
    current->hasFixes = XFixesQueryExtension(dpy, &event, &error);
    return current;
}

NSError error(int64_t code, std::string description) { return NSError{"x11", code, std::move(description)}; }

NSError lostError() { return error(10, "The connection to the X display was lost."); }

// 32 bits a pixel, B G R X in memory: what the scaler and encoder take. The
// colour masks come from the root's visual: an image read from a pixmap
// carries none, and the canvas pixmap has the root's depth.
bool usableFormat(Display* dpy, const XImage* image) {
    const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && v->red_mask == 0xFF0000 &&
           v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

// A segment large enough for w × h pixels, and an image header of that size
// over it. False when MIT-SHM can't be used.
bool prepareShm(Connection& c, int w, int h) {
    Display* dpy = c.dpy;
    int screen = DefaultScreen(dpy);
    if (!c.shmTried) {
        c.shmTried = true;
        c.hasShm = XShmQueryExtension(dpy);
    }
    if (!c.hasShm) return false;
    size_t needed = size_t(w) * h * 4;
    if (needed > c.segmentSize) {
        if (c.segment.shmaddr) {
            XShmDetach(dpy, &c.segment);
            XSync(dpy, False);
        }
        dropLocal(c);
        int id = shmget(IPC_PRIVATE, needed, IPC_CREAT | 0600);
        if (id < 0) return c.hasShm = false;
        void* address = shmat(id, nullptr, 0);
        // Marked for removal now: it goes once both sides have detached,
        // even if this process is killed.
        shmctl(id, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) return c.hasShm = false;
        c.segment.shmid = id;
        c.segment.shmaddr = static_cast<char*>(address);
        c.segment.readOnly = False;
        x11::ErrorTrap trap(dpy);
        XShmAttach(dpy, &c.segment);
        if (trap.finish() != Success) {
            // A server on another machine can't see our memory.
            dropLocal(c);
            return c.hasShm = false;
        }
        c.segmentSize = needed;
    }
    if (!c.image || c.image->width != w || c.image->height != h) {
        if (c.image) {
            c.image->data = nullptr;
            XDestroyImage(c.image);
        }
        c.image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                                  &c.segment, w, h);
        if (!c.image) return false;
        c.image->data = c.segment.shmaddr;
    }
    return true;
}

// Reads a rectangle of a drawable into memory: the shared segment, or a plain
// image as a fallback. The pixels and their stride, or an error.
struct Grab {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    XImage* plain = nullptr;  // owned when the fallback was used
};

std::optional<NSError> grab(Connection& c, Drawable drawable, Rect r, Grab& out) {
    Display* dpy = c.dpy;
    if (prepareShm(c, r.width, r.height)) {
        x11::ErrorTrap trap(dpy);
        Bool done = XShmGetImage(dpy, drawable, c.image, r.x, r.y, AllPlanes);
        if (trap.finish() == Success && done) {
            if (!usableFormat(dpy, c.image)) return error(4, "The screen's pixel format is not supported.");
            out.pixels = reinterpret_cast<const uint8_t*>(c.image->data);
            out.stride = size_t(c.image->bytes_per_line);
            return std::nullopt;
        }
        if (x11::lost()) return lostError();
    }
    x11::ErrorTrap trap(dpy);
    XImage* image = XGetImage(dpy, drawable, r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
    if (trap.finish() != Success || !image) {
        if (image) XDestroyImage(image);
        if (x11::lost()) return lostError();
        return error(5, "The screen could not be read.");
    }
    if (!usableFormat(dpy, image)) {
        XDestroyImage(image);
        return error(4, "The screen's pixel format is not supported.");
    }
    out.plain = image;
    out.pixels = reinterpret_cast<const uint8_t*>(image->data);
    out.stride = size_t(image->bytes_per_line);
    return std::nullopt;
}

// A picture of the root's size and depth to compose into, kept between
// requests.
bool prepareCanvas(Connection& c, int w, int h) {
    Display* dpy = c.dpy;
    if (c.canvas && c.canvasWidth >= w && c.canvasHeight >= h) return true;
    if (c.canvasPicture) XRenderFreePicture(dpy, c.canvasPicture);
    if (c.canvas) XFreePixmap(dpy, c.canvas);
    c.canvas = None;
    c.canvasPicture = None;
    int screen = DefaultScreen(dpy);
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, screen));
    if (!format) return false;
    Window root = RootWindow(dpy, screen);
    c.canvasWidth = std::max(w, c.canvasWidth);
    c.canvasHeight = std::max(h, c.canvasHeight);
    c.canvas = XCreatePixmap(dpy, root, unsigned(c.canvasWidth), unsigned(c.canvasHeight),
                             unsigned(DefaultDepth(dpy, screen)));
    c.canvasPicture = XRenderCreatePicture(dpy, c.canvas, format, 0, nullptr);
    return true;
}

// Composes the monitor's rectangle from the windows' own contents, bottom to
// top, leaving out the given frames.
std::optional<NSError> compose(Connection& c, Rect r, const std::set<Window>& leftOut) {
    Display* dpy = c.dpy;
    int event, error_, major = 0, minor = 0;
    if (!XCompositeQueryExtension(dpy, &event, &error_) || !XCompositeQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 2) || !XRenderQueryExtension(dpy, &event, &error_))
        return error(6, "Windows can't be left out: the X server lacks the Composite extension.");
    Window root = DefaultRootWindow(dpy);
    if (!c.redirected) {
        // Kept for the life of the connection: undoing it would make every
        // window repaint. BadAccess means a compositing manager already
        // redirects them, which serves as well.
        x11::ErrorTrap trap(dpy);
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        trap.finish();
        c.redirected = true;
        // NOTE: parts of a window that were covered have no contents until
        // its client repaints them; give the clients a moment, once.
        usleep(150000);
    }
    if (!prepareCanvas(c, r.width, r.height)) return error(7, "The windows could not be composed.");

    x11::ErrorTrap trap(dpy);
    XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangle(dpy, PictOpSrc, c.canvasPicture, &black, 0, 0, unsigned(r.width), unsigned(r.height));
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {  // bottom to top
            if (leftOut.count(children[i])) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
            if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
            // The window's pixmap holds its border too, from its outer corner.
            int x = a.x - r.x, y = a.y - r.y;
            int w = a.width + 2 * a.border_width, h = a.height + 2 * a.border_width;
            if (x >= r.width || y >= r.height || x + w <= 0 || y + h <= 0) continue;
            XRenderPictFormat* format = XRenderFindVisualFormat(dpy, a.visual);
            if (!format) continue;
            Pixmap contents = XCompositeNameWindowPixmap(dpy, children[i]);
            Picture picture = XRenderCreatePicture(dpy, contents, format, 0, nullptr);
            bool alpha = format->type == PictTypeDirect && format->direct.alphaMask;
            XRenderComposite(dpy, alpha ? PictOpOver : PictOpSrc, picture, None, c.canvasPicture, 0, 0, 0, 0, x,
                             y, unsigned(w), unsigned(h));
            XFreePixmap(dpy, contents);
            XRenderFreePicture(dpy, picture);
        }
        if (children) XFree(children);
    }
    trap.finish();  // a window that vanished meanwhile is simply missing
    if (x11::lost()) return lostError();
    return std::nullopt;
}

// The current pointer image, placed relative to the monitor's corner.
struct Pointer {
    std::vector<uint32_t> argb;
    int width = 0, height = 0, x = 0, y = 0;
};

std::optional<Pointer> pointerImage(Connection& c, Rect r) {
    if (!c.hasFixes) return std::nullopt;
    XFixesCursorImage* cursor = XFixesGetCursorImage(c.dpy);
    if (!cursor) return std::nullopt;
    Pointer p;
    // Xlib hands the 32-bit ARGB values over in unsigned longs.
    p.argb.resize(size_t(cursor->width) * cursor->height);
    for (size_t i = 0; i < p.argb.size(); ++i) p.argb[i] = uint32_t(cursor->pixels[i]);
    p.width = cursor->width;
    p.height = cursor->height;
    p.x = cursor->x - cursor->xhot - r.x;
    p.y = cursor->y - cursor->yhot - r.y;
    XFree(cursor);
    return p;
}

// Draws the pointer at its hotspot onto image rows from … from + rows, which
// lie at `pixels`.
void drawPointer(const Pointer& p, uint8_t* pixels, size_t stride, int width, int from, int rows) {
    blendPremultiplied(pixels, width, rows, stride, p.argb.data(), p.width, p.height, p.x, p.y - from);
}

// Reads rows from … from + rows of a rectangle of a drawable into their place
// in the shared segment (prepared for the whole rectangle).
std::optional<NSError> grabRows(Connection& c, Drawable drawable, Rect r, int from, int rows) {
    Display* dpy = c.dpy;
    int screen = DefaultScreen(dpy);
    XImage* strip = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                                    &c.segment, unsigned(r.width), unsigned(rows));
    if (!strip) return error(5, "The screen could not be read.");
    strip->data = c.image->data + size_t(from) * size_t(c.image->bytes_per_line);
    x11::ErrorTrap trap(dpy);
    Bool done = XShmGetImage(dpy, drawable, strip, r.x, r.y + from, AllPlanes);
    bool read = trap.finish() == Success && done;
    bool usable = read && usableFormat(dpy, strip) && strip->bytes_per_line == c.image->bytes_per_line;
    strip->data = nullptr;
    XDestroyImage(strip);
    if (usable) return std::nullopt;
    if (x11::lost()) return lostError();
    return read ? error(4, "The screen's pixel format is not supported.") : error(5, "The screen could not be read.");
}

// The outcome of a capture in parts: not done when the shared segment can't
// be used, so the caller reads the rectangle whole (with its fallbacks).
struct Parts {
    bool done = false;
    std::optional<NSError> error;
};

// A large scaled capture in two parts: the upper rows are read and scaled on
// a second core while the server copies the lower rows, which this thread
// then scales.
Parts grabAndScale(Connection& c, Drawable drawable, Rect r, const Pointer* pointer, uint8_t* dst, int dw, int dh,
                   size_t dstStride) {
    if (!prepareShm(c, r.width, r.height)) return {};
    uint8_t* pixels = reinterpret_cast<uint8_t*>(c.image->data);
    const size_t stride = size_t(c.image->bytes_per_line);
    // The upper part is larger: its thread starts while the rest is read.
    const int top = std::max(1, r.height * 5 / 8);
    if (auto e = grabRows(c, drawable, r, 0, top)) {
        if (x11::lost()) return {true, e};
        return {};
    }
    if (pointer) drawPointer(*pointer, pixels, stride, r.width, 0, top);
    prepareScale(r.width, r.height, dw, dh);
    const int ready = scaledRowsWithin(r.height, dh, top);
    auto upper = [&] { scaleAreaAverageRows(pixels, r.width, r.height, stride, dst, dw, dh, dstStride, 0, ready); };
    std::thread worker;
    try {
        worker = std::thread(upper);
    } catch (const std::system_error&) {
        // No thread to be had: the upper rows after the rest are read.
    }
    auto failed = top < r.height ? grabRows(c, drawable, r, top, r.height - top) : std::nullopt;
    if (!failed) {
        if (pointer) drawPointer(*pointer, pixels + size_t(top) * stride, stride, r.width, top, r.height - top);
        scaleAreaAverageRows(pixels, r.width, r.height, stride, dst, dw, dh, dstStride, ready, dh);
    }
    if (worker.joinable())
        worker.join();
    else if (!failed)
        upper();
    return {true, failed};
}

// The pids of every client of the server that it can name (X-Resource).
std::vector<int32_t> clientPids(Display* dpy) {
    std::vector<int32_t> pids;
    int event, error_;
    if (!XResQueryExtension(dpy, &event, &error_)) return pids;
    XResClientIdSpec query{None, XRES_CLIENT_ID_PID_MASK};  // every client
    long count = 0;
    XResClientIdValue* values = nullptr;
    x11::ErrorTrap trap(dpy);
    if (XResQueryClientIds(dpy, 1, &query, &count, &values) == Success && values) {
        for (long i = 0; i < count; ++i) {
            pid_t pid = XResGetClientPid(&values[i]);
            if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
        XResClientIdsDestroy(count, values);
    }
    trap.finish();
    return pids;
}

}  // namespace

ShareableContentResult getShareableContent(bool, bool) {
    Display* dpy = x11::display();
    if (!dpy) return {std::nullopt, error(1, "The X display could not be opened.")};
    Connection* c = connection(dpy);
    if (!c) return {std::nullopt, error(1, "The X display could not be opened.")};
    Window root = DefaultRootWindow(dpy);

    std::vector<Rect> monitors;
    size_t primary = 0;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; info && i < count; ++i) {
        if (info[i].primary && !monitors.empty() && !info[primary].primary) primary = monitors.size();
        monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
    }
    if (info) XRRFreeMonitors(info);
    if (x11::lost()) return {std::nullopt, lostError()};
    if (monitors.empty()) {
        // No RandR: the whole screen is one display.
        int screen = DefaultScreen(dpy);
        monitors.push_back({0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)});
    }
    c->monitors = monitors;

    SCShareableContent content;
    const Rect& origin = monitors[primary];
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        // One point is one pixel here.
        content.displays.push_back({uint32_t(i), {double(m.x - origin.x), double(m.y - origin.y), double(m.width),
                                                  double(m.height)}, m.width, m.height});
    }
    for (int32_t pid : clientPids(dpy)) content.applications.push_back({pid});
    int32_t self = static_cast<int32_t>(::getpid());
    if (std::none_of(content.applications.begin(), content.applications.end(),
                     [&](const SCRunningApplication& a) { return a.processID == self; }))
        content.applications.push_back({self});
    if (x11::lost()) return {std::nullopt, lostError()};
    return {std::move(content), std::nullopt};
}

CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Display* dpy = x11::display();
    if (!dpy) return {nullptr, error(1, "The X display could not be opened.")};
    Connection* c = connection(dpy);
    if (!c || filter.display.displayID >= c->monitors.size()) return {nullptr, error(8, "The display is gone.")};
    Rect r = c->monitors[filter.display.displayID];
    if (r.width != filter.display.width || r.height != filter.display.height)
        return {nullptr, error(8, "The display is gone.")};
    int screen = DefaultScreen(dpy);
    if (r.x < 0 || r.y < 0 || r.x + r.width > DisplayWidth(dpy, screen) ||
        r.y + r.height > DisplayHeight(dpy, screen))
        return {nullptr, error(9, "The display lies outside the screen.")};
    if (config.width > r.width || config.height > r.height)
        return {nullptr, error(3, "The image can't be larger than the display.")};

    // Frames of excluded applications' windows on this monitor.
    std::set<Window> leftOut;
    int32_t self = static_cast<int32_t>(::getpid());
    std::set<int32_t> pids;
    for (const auto& app : filter.excludingApplications)
        if (app.processID != self) pids.insert(app.processID);
    if (!pids.empty()) {
        const CGRect& f = filter.display.frame;
        for (const auto& top : x11::topLevels(dpy)) {
            const CGRect& b = top.bounds;
            bool onMonitor = b.x < f.x + f.width && b.x + b.width > f.x && b.y < f.y + f.height &&
                             b.y + b.height > f.y;
            if (onMonitor && pids.count(top.pid)) leftOut.insert(top.frame);
        }
    }

    std::optional<NSError> failed;
    Drawable source = DefaultRootWindow(dpy);
    Rect area = r;
    if (!leftOut.empty()) {
        failed = compose(*c, r, leftOut);
        if (failed) return {nullptr, *failed};
        source = c->canvas;
        area = {0, 0, r.width, r.height};
    }
    std::optional<Pointer> pointer;
    if (config.showsCursor) pointer = pointerImage(*c, r);

    CGImageRef image(new CGImage{int(config.width), int(config.height), 0, nullptr});
    bool full = config.width == r.width && config.height == r.height;
    size_t stride = size_t(config.width) * 4;
    if (!full && int64_t(r.width) * r.height >= kLargeImage && std::thread::hardware_concurrency() > 1) {
        scaled.resize(stride * size_t(config.height));
        Parts parts = grabAndScale(*c, source, area, pointer ? &*pointer : nullptr, scaled.data(), image->width,
                                   image->height, stride);
        if (parts.done) {
            if (parts.error) return {nullptr, *parts.error};
            image->pixels = scaled.data();
            image->stride = stride;
            if (x11::lost()) return {nullptr, lostError()};
            return {std::move(image), std::nullopt};
        }
    }

    Grab g;
    failed = grab(*c, source, area, g);
    if (failed) {
        if (g.plain) XDestroyImage(g.plain);
        return {nullptr, *failed};
    }
    uint8_t* pixels = const_cast<uint8_t*>(g.pixels);
    if (pointer) drawPointer(*pointer, pixels, g.stride, r.width, 0, r.height);

    if (full && !g.plain) {
        image->pixels = g.pixels;
        image->stride = g.stride;
    } else {
        scaled.resize(stride * size_t(config.height));
        scaleAreaAverage(g.pixels, r.width, r.height, g.stride, scaled.data(), image->width, image->height, stride);
        image->pixels = scaled.data();
        image->stride = stride;
    }
    if (g.plain) XDestroyImage(g.plain);
    if (x11::lost()) return {nullptr, lostError()};
    return {std::move(image), std::nullopt};
}

std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}

}  // namespace platform
