// The screen source of KWin: its outputs as displays, and KWin's ScreenShot2
// D-Bus service for the image (granted to the executables a desktop file
// names with X-KDE-DBUS-Restricted-Interfaces).
//
// CaptureScreen answers with the image's size, stride and format, then
// writes the pixels into the pipe it was given; the pointer drawn in when
// asked. The image is scaled by the exact area average.
//
// NOTE: ScreenShot2 can't leave windows out. A capture that would have to
// answers unsupported, never an image with the window in it.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "platform/common/image.h"
#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

// KWin takes a screen in under 200 ms the first time; one that takes this
// long is stuck.
constexpr int captureTimeoutMs = 10000;

// QImage formats with 32 bits a pixel, B G R A in memory on little-endian
// machines: RGB32, ARGB32, ARGB32_Premultiplied.
bool readable(uint32_t qimageFormat) { return qimageFormat >= 4 && qimageFormat <= 6; }

NSError error(int64_t code, std::string description) { return NSError{"kde", code, std::move(description)}; }

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until end of file into `into`; false on a failure or timeout.
bool readAll(int fd, std::vector<uint8_t>& into, size_t expected) {
    into.resize(expected);
    size_t got = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, captureTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (got == into.size()) into.resize(into.size() + 4096);
        ssize_t n = ::read(fd, into.data() + got, into.size() - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    into.resize(got);
    return true;
}

// The xdg-output of a display, by its registry name.
std::optional<wayland::Output> outputOf(wayland::Context& c, uint32_t displayID) {
    for (const wayland::Output& o : c.outputs())
        if (o.globalName == displayID && o.placed) return o;
    return std::nullopt;
}

ShareableContentResult content(const lnx::WindowSystem& windows) {
    Connection* k = connection();
    if (!k) return {std::nullopt, error(1, "KWin could not be reached.")};
    if (!k->context.roundtrip()) {
        wayland::disconnect();
        return {std::nullopt, error(10, "The connection to KWin was lost.")};
    }
    SCShareableContent content;
    for (const wayland::Output& o : k->context.outputs()) {
        if (!o.placed || o.width <= 0 || o.height <= 0) continue;
        content.displays.push_back({o.globalName, {double(o.x), double(o.y), double(o.width), double(o.height)},
                                    o.width, o.height});
    }
    content.applications = lnx::windowOwners(windows);
    return {std::move(content), std::nullopt};
}

// A uint member of CaptureScreen's results, or 0.
uint32_t member(GVariant* results, const char* name) {
    uint32_t value = 0;
    g_variant_lookup(results, name, "u", &value);
    return value;
}

CaptureResult capture(const lnx::WindowSystem& windows, const SCContentFilter& filter,
                      const SCStreamConfiguration& config) {
    if (auto e = imageSizeError(config.width, config.height)) return {nullptr, *e};
    Connection* k = connection();
    if (!k) return {nullptr, error(1, "KWin could not be reached.")};
    if (!k->bus) return {nullptr, error(2, "The session bus could not be reached.")};
    auto output = outputOf(k->context, filter.display.displayID);
    if (!output || output->width != filter.display.width || output->height != filter.display.height)
        return {nullptr, error(8, "The display is gone.")};
    if (config.width > output->width || config.height > output->height)
        return {nullptr, error(3, "The image can't be larger than the display.")};
    if (lnx::cannotLeaveOut(screenshot2, windows, filter)) return {nullptr, std::nullopt, true};

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {nullptr, error(7, "A pipe for the image could not be had.")};
    FileDescriptor readEnd{ends[0]}, writeEnd{ends[1]};
    // A larger pipe: fewer wake-ups for KWin's writer and for us.
    ::fcntl(readEnd.fd, F_SETPIPE_SZ, 1 << 20);
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, writeEnd.fd, nullptr);
    ::close(writeEnd.fd);
    writeEnd.fd = -1;  // the list holds a copy; ours goes so the pipe ends when KWin's does

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(config.showsCursor));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(false));
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        k->bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen",
        g_variant_new("(sa{sv}h)", output->name.c_str(), &options, 0), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, captureTimeoutMs, fds, nullptr, nullptr, &failure);
    g_object_unref(fds);
    if (!reply) {
        std::string why = failure ? failure->message : "no reply";
        bool denied = failure && g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
        if (failure) g_error_free(failure);
        return {nullptr, error(denied ? 9 : 5, (denied ? "KWin refused the screenshot: " : "KWin could not take the screenshot: ") + why)};
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    uint32_t width = member(results, "width"), height = member(results, "height");
    uint32_t stride = member(results, "stride"), format = member(results, "format");
    g_variant_unref(results);
    g_variant_unref(reply);
    if (!readable(format) || width == 0 || height == 0 || stride < width * 4)
        return {nullptr, error(6, "KWin gave the image in a format the agent doesn't read.")};
    size_t size = size_t(stride) * height;
    if (!readAll(readEnd.fd, k->shot, size) || k->shot.size() < size)
        return {nullptr, error(4, "KWin didn't hand over the whole image.")};

    if (config.width > width || config.height > height)
        return {nullptr, error(3, "The image can't be larger than the display.")};
    CGImageRef image(new CGImage);
    image->width = int(config.width);
    image->height = int(config.height);
    if (config.width == width && config.height == height) {
        image->pixels = k->shot.data();
        image->stride = stride;
    } else {
        size_t dstStride = size_t(config.width) * 4;
        k->scaled.resize(dstStride * size_t(config.height));
        scaleAreaAverage(k->shot.data(), int(width), int(height), stride, k->scaled.data(), image->width,
                         image->height, dstStride);
        image->pixels = k->scaled.data();
        image->stride = dstStride;
    }
    return {std::move(image), std::nullopt};
}

}  // namespace

// KWin names no way to ask whether it would grant ScreenShot2: the agent can
// read the screen when the service is on the bus; a refusal shows at capture.
bool CGPreflightScreenCaptureAccess() {
    Connection* k = connection();
    if (!k || !k->bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(k->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

const lnx::ScreenSource screenshot2{
    .granted = CGPreflightScreenCaptureAccess,
    .content = content,
    .capture = capture,
    .leavesApplicationsOut = false,
};

}  // namespace platform::kde
