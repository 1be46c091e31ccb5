/*
 * Takes one frame of a monitor through mutter's ScreenCast D-Bus interface on a private
 * session-bus connection. It creates a session, records the named connector with the pointer
 * embedded, starts it, and waits on a private main context for the stream's PipeWire node id.
 * gst-launch then reads one buffer from that node into a temporary file, and its padded rows are
 * copied into a tightly packed Rgb. Every exit after the context push goes through one cleanup,
 * which stops the session, unsubscribes, closes the connection and releases the context.
 */
#include "screencast_grab.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gnome_witness {

namespace {

// Deleter that unrefs the connection on every return path.
struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Uses a 10 second timeout. On failure it returns null and, if why is given, sets it to the method
// name and GLib's message; floating args are consumed by the call either way.
Variant call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
             GVariant* args, std::string* why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.ScreenCast", path.c_str(), interface, method,
                                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply && why) *why = std::string(method) + ": " + error->message;
    g_clear_error(&error);
    return Variant(reply);
}

// Writes the stream's node id into the uint32 that node points at; a nonzero value ends the wait
// loop in screenCastGrab.
void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                   gpointer node) {
    g_variant_get(parameters, "(u)", static_cast<uint32_t*>(node));
}

// A connection of its own to the session bus, or null with the reason.
GDBusConnection* connect(std::string* why) {
    GError* error = nullptr;
    // Opens a fresh, unshared connection rather than the shared bus, so that closing it in done
    // ends the ScreenCast session too.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
    g_free(address);
    if (!bus && why) *why = error->message;
    g_clear_error(&error);
    return bus;
}

}  // namespace

Rgb screenCastGrab(const std::string& connector, int width, int height, std::string* why) {
    // A connection of its own: the session ends when it closes.
    std::unique_ptr<GDBusConnection, Unref> bus(connect(why));
    if (!bus) return {};
    // Signal callbacks dispatch in the context that is thread-default when subscribing, so the
    // handler runs only while this function iterates main.
    GMainContext* main = g_main_context_new();
    g_main_context_push_thread_default(main);

    Rgb image;
    uint32_t node = 0;
    guint subscription = 0;
    std::string session;
    // Cleanup undoes the setup in reverse, then drains pending sources before popping and freeing
    // the context. The image stays empty unless every row was filled.
    auto done = [&] {
        if (!session.empty())
            call(bus.get(), session, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr);
        if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        while (g_main_context_iteration(main, false)) {
        }
        g_main_context_pop_thread_default(main);
        g_main_context_unref(main);
        return image;
    };

    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    Variant reply = call(bus.get(), "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                         g_variant_new("(a{sv})", &none), why);
    if (!reply) return done();
    const char* path = nullptr;
    // The path is borrowed from reply, so it is copied into session before reply is reassigned.
    g_variant_get(reply.get(), "(&o)", &path);
    session = path;

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(1));  // embedded
    reply = call(bus.get(), session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", connector.c_str(), &options), why);
    if (!reply) return done();
    g_variant_get(reply.get(), "(&o)", &path);
    // Subscribed before Start so that the PipeWireStreamAdded signal which Start triggers cannot
    // be missed.
    subscription = g_dbus_connection_signal_subscribe(bus.get(), nullptr, "org.gnome.Mutter.ScreenCast.Stream",
                                                      "PipeWireStreamAdded", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      onStreamAdded, &node, nullptr);
    if (!call(bus.get(), session, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, why)) return done();
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!node && g_get_monotonic_time() < deadline) g_main_context_iteration(main, true);
    if (!node) {
        if (why) *why = "no PipeWire node";
        return done();
    }

    // mkstemp only reserves a unique name; filesink overwrites the file.
    char file[] = "/tmp/deskhand-grab-XXXXXX";
    int fd = mkstemp(file);
    if (fd < 0) return done();
    close(fd);
    std::string command = "timeout 20 gst-launch-1.0 -q pipewiresrc path=" + std::to_string(node) +
                          " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB ! filesink location=" + file;
    int status = std::system(command.c_str());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    unlink(file);
    // videoconvert pads RGB rows to four bytes.
    size_t row = (size_t(width) * 3 + 3) / 4 * 4;
    // A file of any other size, such as a monitor whose pixel size differs from width and height,
    // is refused rather than misread.
    if (status != 0 || bytes.size() != row * size_t(height)) {
        if (why) *why = "gst-launch gave " + std::to_string(bytes.size()) + " bytes, status " + std::to_string(status);
        return done();
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 3);
    // Copies each row without its padding.
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes.begin() + std::ptrdiff_t(row * y), size_t(width) * 3, image.pixels.begin() + std::ptrdiff_t(size_t(y) * width * 3));
    return done();
}

}  // namespace gnome_witness
