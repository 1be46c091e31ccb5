// The screen source of GNOME: displays and capture from mutter's ScreenCast.
//
// Displays are the monitors of the session's ScreenCast streams, in
// DisplayConfig's order, framed in the global space of points. A capture
// reads the latest frame of the monitor's resident PipeWire stream and
// scales it by the exact area average. The session records with the pointer
// embedded, so mutter has drawn it into every frame.
//
// NOTE: a monitor's stream can't leave windows out. A capture that would
// have to (an excluded application shows a window on that display) answers
// unsupported, never an image with the window in it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/common/image.h"
#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/screen_frames.h"
#include "platform/linux/screen_source.h"

namespace platform::gnome {

namespace {

// A new stream's first frame comes in about 0.2 s; one that takes this long
// won't come.
constexpr std::chrono::milliseconds firstFrameDeadline{5000};

NSError error(int64_t code, std::string description) { return NSError{"gnome", code, std::move(description)}; }

// A display's id: its connector's name hashed (FNV-1a), so it survives the
// session restarting with new streams. Never 0.
uint32_t displayID(const std::string& connector) {
    uint32_t hash = 2166136261u;
    for (unsigned char ch : connector) hash = (hash ^ ch) * 16777619u;
    return hash ? hash : 1;
}

SCDisplay displayOf(const Stream& s) {
    return {displayID(s.connector), s.frame, int64_t(std::llround(s.frame.width)), int64_t(std::llround(s.frame.height))};
}

// True when ScreenCast answers on the session bus.
bool screenCastAnswers(Context& c) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(c), "org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Mutter.ScreenCast", "Version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

bool granted() {
    Context* c = context();
    return c && screenCastAnswers(*c);
}

ShareableContentResult content(const lnx::WindowSystem& windows) {
    Context* c = context();
    if (!c) return {std::nullopt, error(1, "The GNOME session could not be reached.")};
    SCShareableContent content;
    for (const Stream& s : streams(*c))
        if (s.frame.width > 0 && s.frame.height > 0) content.displays.push_back(displayOf(s));
    content.applications = lnx::windowOwners(windows);
    return {std::move(content), std::nullopt};
}

// Swaps the first and third byte of every pixel: R, G, B, X to B, G, R, X.
void swapRedBlue(uint8_t* pixels, int width, int height, size_t stride) {
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + size_t(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) std::swap(p[0], p[2]);
    }
}

CaptureResult capture(const lnx::WindowSystem& windows, const SCContentFilter& filter,
                      const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Context* c = context();
    if (!c) return {nullptr, error(1, "The GNOME session could not be reached.")};
    std::lock_guard<std::recursive_mutex> hold(c->lock);
    std::vector<Stream> all = streams(*c);
    auto stream = std::find_if(all.begin(), all.end(), [&](const Stream& s) {
        SCDisplay d = displayOf(s);
        return d.displayID == filter.display.displayID && d.width == filter.display.width &&
               d.height == filter.display.height;
    });
    if (stream == all.end()) return {nullptr, error(8, "The display is gone.")};
    if (config.width > filter.display.width || config.height > filter.display.height)
        return {nullptr, error(3, "The image can't be larger than the display.")};

    if (lnx::cannotLeaveOut(screenCast, windows, filter)) return {nullptr, std::nullopt, true};

    ScreenFrames& frames = screenFrames(*c);
    std::vector<uint32_t> nodes;
    for (const Stream& s : all) nodes.push_back(s.node);
    frames.pipewire.keepOnly(nodes);

    // A frame smaller than the image: mutter records fewer pixels than the
    // monitor has points (never seen); the scaler can't enlarge.
    bool tooSmall = false;
    int width = int(config.width), height = int(config.height);
    size_t stride = size_t(width) * 4;
    auto failure = frames.pipewire.withFrame(stream->node, firstFrameDeadline, [&](const lnx::Frame& f) {
        if (f.width < width || f.height < height) {
            tooSmall = true;
            return;
        }
        frames.image.resize(stride * size_t(height));
        if (f.width == width && f.height == height) {
            for (int y = 0; y < height; ++y)
                std::memcpy(frames.image.data() + size_t(y) * stride, f.pixels + size_t(y) * f.stride, stride);
        } else {
            scaleAreaAverage(f.pixels, f.width, f.height, f.stride, frames.image.data(), width, height, stride);
        }
        if (f.redFirst) swapRedBlue(frames.image.data(), width, height, stride);
    });
    if (failure) return {nullptr, error(10 + failure->code, failure->description)};
    if (tooSmall) return {nullptr, error(3, "The image can't be larger than the display's frame.")};

    CGImageRef image(new CGImage);
    image->width = width;
    image->height = height;
    image->pixels = frames.image.data();
    image->stride = stride;
    return {std::move(image), std::nullopt};
}

}  // namespace

ScreenFrames& screenFrames(Context& context) {
    if (!context.frames) context.frames = std::make_shared<ScreenFrames>();
    return *context.frames;
}

const lnx::ScreenSource screenCast{
    .granted = granted,
    .content = content,
    .capture = capture,
    .leavesApplicationsOut = false,
};

}  // namespace platform::gnome
