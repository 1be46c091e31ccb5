// Reading the screen through MIT-SHM into a segment kept between requests,
// with a plain image as the fallback.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include "platform/x11/x11_capture.h"

namespace x11 {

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
bool prepareShm(CaptureCache& c, int w, int h) {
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
        c.dropLocal();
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
        ErrorTrap trap(dpy);
        XShmAttach(dpy, &c.segment);
        if (trap.finish() != Success) {
            // A server on another machine can't see our memory.
            c.dropLocal();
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

std::optional<NSError> grab(CaptureCache& c, Drawable drawable, Rect r, Grab& out) {
    Display* dpy = c.dpy;
    if (prepareShm(c, r.width, r.height)) {
        ErrorTrap trap(dpy);
        Bool done = XShmGetImage(dpy, drawable, c.image, r.x, r.y, AllPlanes);
        if (trap.finish() == Success && done) {
            if (!usableFormat(dpy, c.image)) return captureError(4, "The screen's pixel format is not supported.");
            out.pixels = reinterpret_cast<const uint8_t*>(c.image->data);
            out.stride = size_t(c.image->bytes_per_line);
            return std::nullopt;
        }
        if (lost()) return lostError();
    }
    ErrorTrap trap(dpy);
    XImage* image = XGetImage(dpy, drawable, r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
    if (trap.finish() != Success || !image) {
        if (image) XDestroyImage(image);
        if (lost()) return lostError();
        return captureError(5, "The screen could not be read.");
    }
    if (!usableFormat(dpy, image)) {
        XDestroyImage(image);
        return captureError(4, "The screen's pixel format is not supported.");
    }
    out.plain = image;
    out.pixels = reinterpret_cast<const uint8_t*>(image->data);
    out.stride = size_t(image->bytes_per_line);
    return std::nullopt;
}

// Reads rows from … from + rows of a rectangle of a drawable into their place
// in the shared segment (prepared for the whole rectangle).
std::optional<NSError> grabRows(CaptureCache& c, Drawable drawable, Rect r, int from, int rows) {
    Display* dpy = c.dpy;
    int screen = DefaultScreen(dpy);
    XImage* strip = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                                    &c.segment, unsigned(r.width), unsigned(rows));
    if (!strip) return captureError(5, "The screen could not be read.");
    strip->data = c.image->data + size_t(from) * size_t(c.image->bytes_per_line);
    ErrorTrap trap(dpy);
    Bool done = XShmGetImage(dpy, drawable, strip, r.x, r.y + from, AllPlanes);
    bool read = trap.finish() == Success && done;
    bool usable = read && usableFormat(dpy, strip) && strip->bytes_per_line == c.image->bytes_per_line;
    strip->data = nullptr;
    XDestroyImage(strip);
    if (usable) return std::nullopt;
    if (lost()) return lostError();
    return read ? captureError(4, "The screen's pixel format is not supported.") : captureError(5, "The screen could not be read.");
}

}  // namespace x11
