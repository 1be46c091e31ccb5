// The pointer image (XFixes), drawn into captures.
#include <X11/extensions/Xfixes.h>

#include "platform/common/image.h"
#include "platform/x11/x11_capture.h"

namespace x11 {

std::optional<Pointer> pointerImage(CaptureCache& c, Rect r) {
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

void drawPointer(const Pointer& p, uint8_t* pixels, size_t stride, int width, int from, int rows) {
    platform::blendPremultiplied(pixels, width, rows, stride, p.argb.data(), p.width, p.height, p.x, p.y - from);
}

}  // namespace x11
