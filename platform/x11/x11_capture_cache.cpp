// What a connection keeps for captures between requests.
#include <sys/shm.h>

#include <X11/extensions/Xfixes.h>

#include "platform/x11/x11_capture.h"

namespace x11 {

void CaptureCache::dropLocal() {
    if (image) {
        // Only the image header and the attachment are freed here; calling it twice is harmless,
        // since the fields are cleared.
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    segment = {};
    segmentSize = 0;
}

// The cache is built once per context, and XFixes is probed only then; a new connection gets a new
// context and so a fresh cache.
CaptureCache& captureCache(Context& context) {
    if (!context.capture) {
        context.capture = std::make_unique<CaptureCache>();
        context.capture->dpy = context.dpy;
        int event, error;
        context.capture->hasFixes = XFixesQueryExtension(context.dpy, &event, &error);
    }
    return *context.capture;
}

NSError captureError(int64_t code, std::string description) {
    return NSError{"x11", code, std::move(description)};
}

NSError lostError() { return captureError(10, "The connection to the X display was lost."); }

}  // namespace x11
