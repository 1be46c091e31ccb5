// Displays and capture on Wayland.
//
// Displays are the compositor's outputs, placed by xdg-output. A capture
// copies the output through wlr-screencopy into a shared-memory buffer kept
// between requests (the pointer drawn in by the compositor when asked),
// scales it by the exact area average and encodes it with TurboJPEG.
//
// NOTE: this screencopy can't leave windows out. A capture that would have
// to (an excluded application shows a window on that display) answers
// unsupported, never an image with the window in it.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include "platform/common/image.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland.h"


namespace platform::wayland {

namespace {

// The compositor copies a frame in a few milliseconds; one that takes this
// long is stuck.
constexpr int copyDeadlineMs = 5000;

NSError error(int64_t code, std::string description) { return NSError{"wayland", code, std::move(description)}; }

// A shared-memory buffer the compositor copies into, reused while the size
// and format stay and the connection lasts.
struct ShmBuffer {
    wl_display* display = nullptr;  // the connection it belongs to
    uint64_t generation = 0;
    int fd = -1;
    void* data = MAP_FAILED;
    size_t size = 0;
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;
    uint32_t format = 0;
    int width = 0, height = 0, stride = 0;

    void reset() {
        if (buffer) wl_buffer_destroy(buffer);
        if (pool) wl_shm_pool_destroy(pool);
        if (data != MAP_FAILED) munmap(data, size);
        if (fd >= 0) ::close(fd);
        *this = ShmBuffer{};
    }
};

ShmBuffer shmBuffer;
std::vector<uint8_t> scaled;  // the scaled image, reused

// Makes the buffer fit; false when shared memory can't be had.
bool prepare(Context& c, uint32_t format, int width, int height, int stride) {
    ShmBuffer& b = shmBuffer;
    if (b.generation != connectionGeneration()) {
        // Its proxies died with their connection: only the local side is left.
        b.buffer = nullptr;
        b.pool = nullptr;
        b.reset();
    }
    if (b.buffer && b.format == format && b.width == width && b.height == height && b.stride == stride) return true;
    b.reset();
    b.generation = connectionGeneration();
    b.size = size_t(stride) * size_t(height);
    b.fd = memfd_create("deskhand-capture", MFD_CLOEXEC);
    if (b.fd < 0 || ftruncate(b.fd, off_t(b.size)) != 0) return b.reset(), false;
    b.data = mmap(nullptr, b.size, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd, 0);
    if (b.data == MAP_FAILED) return b.reset(), false;
    b.pool = wl_shm_create_pool(c.shm(), b.fd, int32_t(b.size));
    b.buffer = wl_shm_pool_create_buffer(b.pool, 0, width, height, stride, format);
    b.format = format;
    b.width = width;
    b.height = height;
    b.stride = stride;
    return true;
}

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

// Dispatches the connection until done() holds, the connection breaks or the
// deadline passes.
template <typename Done>
bool dispatchUntil(Context& c, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(copyDeadlineMs);
    wl_display* d = c.display();
    while (!done()) {
        if (wl_display_dispatch_pending(d) < 0) return false;
        if (done()) break;
        if (wl_display_flush(d) < 0 && errno != EAGAIN) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (wl_display_prepare_read(d) != 0) continue;
        pollfd p{wl_display_get_fd(d), POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r <= 0) {
            wl_display_cancel_read(d);
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        if (wl_display_read_events(d) < 0) return false;
    }
    return !c.broken();
}

// The display's output, by its registry name.
std::optional<Output> outputOf(Context& c, uint32_t displayID) {
    for (const Output& o : c.outputs())
        if (o.globalName == displayID && o.placed) return o;
    return std::nullopt;
}

bool overlaps(const CGRect& a, const CGRect& b) {
    return a.x < b.x + b.width && a.x + a.width > b.x && a.y < b.y + b.height && a.y + a.height > b.y;
}

}  // namespace

ShareableContentResult getShareableContent(bool, bool) {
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
    int32_t self = static_cast<int32_t>(::getpid());
    if (auto windows = swayWindows())
        for (const SwayWindow& w : *windows)
            if (w.pid > 0 && std::none_of(content.applications.begin(), content.applications.end(),
                                          [&](const SCRunningApplication& a) { return a.processID == w.pid; }))
                content.applications.push_back({w.pid});
    if (std::none_of(content.applications.begin(), content.applications.end(),
                     [&](const SCRunningApplication& a) { return a.processID == self; }))
        content.applications.push_back({self});
    return {std::move(content), std::nullopt};
}

CaptureResult captureImage(const SCContentFilter& filter, const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Context* c = context();
    if (!c) return {nullptr, error(1, "The Wayland compositor could not be reached.")};
    if (!c->canCapture()) return {nullptr, error(2, "The Wayland compositor offers no screen copy.")};
    auto output = outputOf(*c, filter.display.displayID);
    if (!output || output->width != filter.display.width || output->height != filter.display.height)
        return {nullptr, error(8, "The display is gone.")};
    if (config.width > output->width || config.height > output->height)
        return {nullptr, error(3, "The image can't be larger than the display.")};

    int32_t self = static_cast<int32_t>(::getpid());
    bool excluding = std::any_of(filter.excludingApplications.begin(), filter.excludingApplications.end(),
                                 [&](const SCRunningApplication& a) { return a.processID != self; });
    if (excluding) {
        // Unknown windows might be anywhere.
        auto windows = swayWindows();
        if (!windows) return {nullptr, std::nullopt, true};
        for (const SwayWindow& w : *windows)
            for (const SCRunningApplication& a : filter.excludingApplications)
                if (a.processID != self && w.pid == a.processID && overlaps(w.bounds, filter.display.frame))
                    return {nullptr, std::nullopt, true};
    }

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
    if (!dispatchUntil(*c, [&] { return f.described || f.failed; })) return c->broken() ? lost() : CaptureResult{nullptr, error(4, "The compositor didn't describe the frame in time.")};
    if (f.failed) return {nullptr, error(5, "The compositor could not copy the display.")};
    if (!f.offered || f.stride < f.width * 4)
        return {nullptr, error(6, "The compositor offers no image format the agent reads.")};
    if (!prepare(*c, f.format, f.width, f.height, f.stride))
        return {nullptr, error(7, "Shared memory for the image could not be had.")};
    zwlr_screencopy_frame_v1_copy(frame.get(), shmBuffer.buffer);
    if (!dispatchUntil(*c, [&] { return f.ready || f.failed; })) return c->broken() ? lost() : CaptureResult{nullptr, error(4, "The compositor didn't copy the display in time.")};
    if (f.failed) return {nullptr, error(5, "The compositor could not copy the display.")};

    auto* pixels = static_cast<uint8_t*>(shmBuffer.data);
    size_t stride = size_t(f.stride);
    if (f.yInvert)
        for (int top = 0, bottom = f.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(pixels + top * stride, pixels + top * stride + size_t(f.width) * 4, pixels + bottom * stride);

    if (config.width > f.width || config.height > f.height)
        return {nullptr, error(3, "The image can't be larger than the display.")};
    CGImageRef image(new CGImage);
    image->width = int(config.width);
    image->height = int(config.height);
    if (config.width == f.width && config.height == f.height) {
        image->pixels = pixels;
        image->stride = stride;
    } else {
        size_t dstStride = size_t(config.width) * 4;
        scaled.resize(dstStride * size_t(config.height));
        scaleAreaAverage(pixels, f.width, f.height, stride, scaled.data(), image->width, image->height, dstStride);
        image->pixels = scaled.data();
        image->stride = dstStride;
    }
    return {std::move(image), std::nullopt};
}

std::optional<std::vector<uint8_t>> jpeg(const CGImage& image, double quality) {
    return encodeJpeg(image.pixels, image.width, image.height, image.stride, quality);
}

}  // namespace platform::wayland
