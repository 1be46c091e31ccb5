// The screen source of wlroots compositors: displays and capture.
//
// Displays are the compositor's outputs, placed by xdg-output. A capture
// copies the output through wlr-screencopy into a shared-memory buffer kept
// with the connection (the pointer drawn in by the compositor when asked)
// and scales it by the exact area average. The copy is compared row by row
// with the last one: only rows that changed are scaled and encoded again.
//
// NOTE: this screencopy can't leave windows out. A capture that would have
// to (an excluded application shows a window on that display) answers
// unsupported, never an image with the window in it.
#include <algorithm>
#include <cstring>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include "platform/common/image.h"
#include "platform/linux/screen_source.h"
#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/wlr_backend.h"

namespace platform::wayland {

namespace {

// The compositor copies a frame in a few milliseconds; one that takes this
// long is stuck.
constexpr std::chrono::milliseconds copyDeadline{5000};

NSError error(int64_t code, std::string description) { return NSError{"wayland", code, std::move(description)}; }

// What the compositor tells about one frame.
struct Frame {
    bool offered = false;  // an shm format we read was offered
    uint32_t format = 0;
    int width = 0, height = 0, stride = 0;
    bool described = false;  // buffer_done, or the first buffer event before version 3
    bool yInvert = false;
    bool ready = false, failed = false;
};

void onBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width, uint32_t height,
              uint32_t stride) {
    auto* f = static_cast<Frame*>(data);
    // 32-bit B, G, R, X in memory: what the scaler and encoder read.
    if (!f->offered && (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888)) {
        f->offered = true;
        f->format = format;
        f->width = int(width);
        f->height = int(height);
        f->stride = int(stride);
    }
    if (zwlr_screencopy_frame_v1_get_version(frame) < 3) f->described = true;
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) { static_cast<Frame*>(data)->ready = true; }
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->described = true; }
const zwlr_screencopy_frame_v1_listener frameListener = {onBuffer, onFlags, onReady, onFailed,
                                                         onDamage, onDmabuf, onBufferDone};

// The display's output, by its registry name.
std::optional<Output> outputOf(Context& c, uint32_t displayID) {
    for (const Output& o : c.outputs())
        if (o.globalName == displayID && o.placed) return o;
    return std::nullopt;
}

ShareableContentResult content(const lnx::WindowSystem& windows) {
    Context* c = context();
    if (!c) return {std::nullopt, error(1, "The Wayland compositor could not be reached.")};
    if (!c->roundtrip()) {
        disconnect();
        return {std::nullopt, error(10, "The connection to the Wayland compositor was lost.")};
    }
    SCShareableContent content;
    for (const Output& o : c->outputs()) {
        if (!o.placed || o.width <= 0 || o.height <= 0) continue;
        content.displays.push_back({o.globalName, {double(o.x), double(o.y), double(o.width), double(o.height)},
                                    o.width, o.height});
    }
    content.applications = lnx::windowOwners(windows);
    return {std::move(content), std::nullopt};
}

// The image of a whole copy through the connection's kept frame: only rows
// that differ from the last copy's are scaled and encoded again. The copy
// holds the pointer when the compositor drew it, so no pointer is drawn here.
CaptureResult keptImage(Context& c, uint32_t display, const uint8_t* pixels, int width, int height, size_t stride,
                        const SCStreamConfiguration& config) {
    FrameCache& frames = c.frames;
    const FrameCache::Key key{display, width, height, int(config.width), int(config.height)};
    const size_t row = size_t(width) * 4;
    bool kept = frames.begin(key) && c.lastCopy.size() == row * size_t(height);
    if (kept) {
        std::vector<RowSpan> changed;
        for (int y = 0; y < height; ++y) {
            const uint8_t* now = pixels + size_t(y) * stride;
            uint8_t* before = c.lastCopy.data() + size_t(y) * row;
            if (std::memcmp(now, before, row) == 0) continue;
            std::memcpy(before, now, row);
            if (!changed.empty() && changed.back().to == y)
                changed.back().to = y + 1;
            else
                changed.push_back({y, y + 1});
        }
        frames.update(pixels, stride, changed);
    } else {
        c.lastCopy.resize(row * size_t(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(c.lastCopy.data() + size_t(y) * row, pixels + size_t(y) * stride, row);
        frames.updateAll(pixels, stride);
    }
    frames.drawPointer(pixels, stride, std::nullopt);
    CGImageRef image(new CGImage);
    image->width = key.width;
    image->height = key.height;
    image->stride = frames.stride();
    image->pixels = frames.frame();
    image->encode = [&frames](double quality) { return frames.encode(quality); };
    return {std::move(image), std::nullopt};
}

CaptureResult capture(const lnx::WindowSystem& windows, const SCContentFilter& filter,
                      const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Context* c = context();
    if (!c) return {nullptr, error(1, "The Wayland compositor could not be reached.")};
    if (!c->canCapture()) return {nullptr, error(2, "The Wayland compositor offers no screen copy.")};
    auto output = outputOf(*c, filter.display.displayID);
    if (!output || output->width != filter.display.width || output->height != filter.display.height)
        return {nullptr, error(8, "The display is gone.")};
    if (config.width > output->width || config.height > output->height)
        return {nullptr, error(3, "The image can't be larger than the display.")};

    if (lnx::cannotLeaveOut(screencopy, windows, filter)) return {nullptr, std::nullopt, true};

    Frame f;
    Owned<zwlr_screencopy_frame_v1> frame{
        zwlr_screencopy_manager_v1_capture_output(c->screencopy(), config.showsCursor ? 1 : 0, output->output),
        zwlr_screencopy_frame_v1_destroy};
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &frameListener, &f);
    auto lost = [&]() -> CaptureResult {
        frame.reset();
        disconnect();
        return {nullptr, error(10, "The connection to the Wayland compositor was lost.")};
    };
    if (!c->dispatchUntil([&] { return f.described || f.failed; }, copyDeadline))
        return c->broken() ? lost() : CaptureResult{nullptr, error(4, "The compositor didn't describe the frame in time.")};
    if (f.failed) return {nullptr, error(5, "The compositor could not copy the display.")};
    if (!f.offered || f.stride < f.width * 4)
        return {nullptr, error(6, "The compositor offers no image format the agent reads.")};
    if (!c->captureBuffer.prepare(c->shm(), f.format, f.width, f.height, f.stride))
        return {nullptr, error(7, "Shared memory for the image could not be had.")};
    zwlr_screencopy_frame_v1_copy(frame.get(), c->captureBuffer.buffer());
    if (!c->dispatchUntil([&] { return f.ready || f.failed; }, copyDeadline))
        return c->broken() ? lost() : CaptureResult{nullptr, error(4, "The compositor didn't copy the display in time.")};
    if (f.failed) return {nullptr, error(5, "The compositor could not copy the display.")};

    uint8_t* pixels = c->captureBuffer.data();
    size_t stride = size_t(f.stride);
    if (f.yInvert)
        for (int top = 0, bottom = f.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels + top * stride, pixels + top * stride + size_t(f.width) * 4, pixels + bottom * stride);

    if (config.width > f.width || config.height > f.height)
        return {nullptr, error(3, "The image can't be larger than the display.")};
    return keptImage(*c, output->globalName, pixels, f.width, f.height, stride, config);
}

}  // namespace

// Capture: screencopy and the outputs' places are there.
bool CGPreflightScreenCaptureAccess() {
    Context* c = context();
    return c && c->canCapture();
}

const lnx::ScreenSource screencopy{
    .granted = CGPreflightScreenCaptureAccess,
    .content = content,
    .capture = capture,
    .leavesApplicationsOut = false,
};

}  // namespace platform::wayland
