// Capture on X11, shared by its parts: what a connection keeps for it
// (x11_capture_cache.cpp), shared memory (x11_shm.cpp), composition
// (x11_compose.cpp), the pointer image (x11_pointer_image.cpp), pipelined
// scaling (x11_scale.cpp), the display list (x11_displays.cpp) and the
// capture itself (x11_capture.cpp).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/common/frame_cache.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace x11 {

using platform::NSError;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// What one connection keeps between captures; dropped with the connection.
struct CaptureCache {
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
    std::vector<uint8_t> scaled;  // the scaled image, reused
    // What changed on the root since the last capture (DAMAGE), and the last
    // frame: the segment then holds that frame's monitor without the pointer.
    bool damageTried = false;
    Damage damage = None;
    XserverRegion damaged = None;
    platform::FrameCache frames;
    // False: every capture reads, scales and encodes everything (the
    // benchmark's baseline).
    bool keepFrames = true;

    // Frees what lives in this process; the server's side goes with the
    // connection (a segment marked for removal vanishes once nobody is
    // attached). Safe on a broken connection.
    void dropLocal();
};

// The capture cache of a connection, made on first use.
CaptureCache& captureCache(Context& context);

NSError captureError(int64_t code, std::string description);
NSError lostError();

// ---- Shared memory (x11_shm.cpp) ------------------------------------------------

// 32 bits a pixel, B G R X in memory: what the scaler and encoder take.
bool usableFormat(Display* dpy, const XImage* image);
// A segment large enough for w × h pixels, and an image header of that size
// over it. False when MIT-SHM can't be used.
bool prepareShm(CaptureCache& c, int w, int h);

// Reads a rectangle of a drawable into memory: the shared segment, or a plain
// image as a fallback. The pixels and their stride, or an error.
struct Grab {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    XImage* plain = nullptr;  // owned when the fallback was used
};
std::optional<NSError> grab(CaptureCache& c, Drawable drawable, Rect r, Grab& out);
// Reads rows from … from + rows of a rectangle of a drawable into their place
// in the shared segment (prepared for the whole rectangle).
std::optional<NSError> grabRows(CaptureCache& c, Drawable drawable, Rect r, int from, int rows);

// ---- Damage (x11_damage.cpp) -------------------------------------------------------

// The rows of the rectangle that changed since the last call, merged, in
// rows from its top; none when that can't be told (the first call, no
// DAMAGE extension, too many pieces): then everything counts as changed.
std::optional<std::vector<platform::RowSpan>> takeDamage(CaptureCache& c, Rect r);

// ---- Composition (x11_compose.cpp) ---------------------------------------------

// Composes the monitor's rectangle from the windows' own contents, bottom to
// top, leaving out the given frames, into the cache's canvas.
std::optional<NSError> compose(CaptureCache& c, Rect r, const std::set<Window>& leftOut);

// ---- The pointer (x11_pointer_image.cpp) -----------------------------------------

// The current pointer image, placed relative to the monitor's corner.
using Pointer = platform::PointerImage;
std::optional<Pointer> pointerImage(CaptureCache& c, Rect r);
// Draws the pointer at its hotspot onto image rows from … from + rows, which
// lie at `pixels`.
void drawPointer(const Pointer& p, uint8_t* pixels, size_t stride, int width, int from, int rows);

// ---- Pipelined scaling (x11_scale.cpp) -------------------------------------------

// The outcome of a capture in parts: not done when the shared segment can't
// be used, so the caller reads the rectangle whole (with its fallbacks).
struct Parts {
    bool done = false;
    std::optional<NSError> error;
};
// A large scaled capture in two parts: the upper rows are read and scaled on
// a second core while the server copies the lower rows, which this thread
// then scales.
Parts grabAndScale(CaptureCache& c, Drawable drawable, Rect r, const Pointer* pointer, uint8_t* dst, int dw, int dh,
                   size_t dstStride);

}  // namespace x11

namespace platform::x11_ops {

// The screen source's rows: reading the screen at all (x11_state.cpp), the
// display list (x11_displays.cpp), the capture (x11_capture.cpp).
bool CGPreflightScreenCaptureAccess();
ShareableContentResult getShareableContent(const lnx::WindowSystem& windows);
CaptureResult captureImage(const lnx::WindowSystem& windows, const SCContentFilter& filter,
                           const SCStreamConfiguration& config);

}  // namespace platform::x11_ops
