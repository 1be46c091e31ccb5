#include "screencast_grab.h"

#include <algorithm>
#include <cmath>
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

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

Variant call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
             GVariant* args, std::string* why, const char* destination = "org.gnome.Mutter.ScreenCast") {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path.c_str(), interface, method,
                                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply && why) *why = std::string(method) + ": " + error->message;
    g_clear_error(&error);
    return Variant(reply);
}

void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                   gpointer node) {
    g_variant_get(parameters, "(u)", static_cast<uint32_t*>(node));
}

// A connection of its own to the session bus, or null with the reason.
GDBusConnection* connect(std::string* why) {
    GError* error = nullptr;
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

// The logical monitors: connector, frame in the layout's units, scale.
std::vector<platform::gnome::Stream> logicalMonitors(GDBusConnection* bus, std::string* why) {
    Variant state = call(bus, "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "GetCurrentState",
                         nullptr, why, "org.gnome.Mutter.DisplayConfig");
    std::vector<platform::gnome::Stream> found;
    if (!state) return found;
    Variant monitors(g_variant_get_child_value(state.get(), 1));
    Variant logical(g_variant_get_child_value(state.get(), 2));
    Variant properties(g_variant_get_child_value(state.get(), 3));
    uint32_t layoutMode = 1;
    g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode);
    // The current mode's pixel size of a connector.
    auto modeOf = [&](const char* connector, int& width, int& height) {
        for (gsize i = 0; i < g_variant_n_children(monitors.get()); ++i) {
            Variant monitor(g_variant_get_child_value(monitors.get(), i));
            const char* name = nullptr;
            Variant spec(g_variant_get_child_value(monitor.get(), 0));
            g_variant_get_child(spec.get(), 0, "&s", &name);
            if (std::string(name) != connector) continue;
            Variant modes(g_variant_get_child_value(monitor.get(), 1));
            for (gsize m = 0; m < g_variant_n_children(modes.get()); ++m) {
                Variant mode(g_variant_get_child_value(modes.get(), m));
                Variant props(g_variant_get_child_value(mode.get(), 6));
                gboolean current = false;
                if (g_variant_lookup(props.get(), "is-current", "b", &current) && current) {
                    g_variant_get_child(mode.get(), 1, "i", &width);
                    g_variant_get_child(mode.get(), 2, "i", &height);
                }
            }
        }
    };
    for (gsize i = 0; i < g_variant_n_children(logical.get()); ++i) {
        Variant entry(g_variant_get_child_value(logical.get(), i));
        int x = 0, y = 0;
        double scale = 1;
        g_variant_get_child(entry.get(), 0, "i", &x);
        g_variant_get_child(entry.get(), 1, "i", &y);
        g_variant_get_child(entry.get(), 2, "d", &scale);
        Variant members(g_variant_get_child_value(entry.get(), 5));
        Variant first(g_variant_get_child_value(members.get(), 0));
        const char* connector = nullptr;
        g_variant_get_child(first.get(), 0, "&s", &connector);
        int width = 0, height = 0;
        modeOf(connector, width, height);
        // layout-mode 1: logical points; 2: pixels.
        double w = layoutMode == 1 ? std::round(width / scale) : width;
        double h = layoutMode == 1 ? std::round(height / scale) : height;
        found.push_back({connector, "", 0, {double(x), double(y), w, h}, scale});
    }
    return found;
}

}  // namespace

MonitorSession::MonitorSession() {
    bus_ = connect(&why_);
    if (!bus_) return;
    main_ = g_main_context_new();
    g_main_context_push_thread_default(main_);
    std::vector<platform::gnome::Stream> monitors = logicalMonitors(bus_, &why_);
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    Variant reply = call(bus_, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                         g_variant_new("(a{sv})", &none), &why_);
    std::vector<uint32_t> nodes(monitors.size(), 0);
    std::vector<guint> subscriptions;
    if (reply) {
        const char* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        session_ = path;
        for (size_t i = 0; i < monitors.size(); ++i) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(1));
            Variant stream = call(bus_, session_, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                                  g_variant_new("(sa{sv})", monitors[i].connector.c_str(), &options), &why_);
            if (!stream) break;
            g_variant_get(stream.get(), "(&o)", &path);
            monitors[i].path = path;
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, onStreamAdded, &nodes[i], nullptr));
        }
        if (subscriptions.size() == monitors.size() &&
            call(bus_, session_, "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, &why_)) {
            gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
            while (std::count(nodes.begin(), nodes.end(), 0u) > 0 && g_get_monotonic_time() < deadline)
                g_main_context_iteration(main_, true);
            for (size_t i = 0; i < monitors.size(); ++i) monitors[i].node = nodes[i];
            if (std::count(nodes.begin(), nodes.end(), 0u) == 0) streams_ = monitors;
            else why_ = "no PipeWire node for every stream";
        }
    }
    for (guint s : subscriptions) g_dbus_connection_signal_unsubscribe(bus_, s);
    g_main_context_pop_thread_default(main_);
}

MonitorSession::~MonitorSession() {
    if (!bus_) return;
    g_main_context_push_thread_default(main_);
    if (!session_.empty()) call(bus_, session_, "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    while (g_main_context_iteration(main_, false)) {
    }
    g_main_context_pop_thread_default(main_);
    g_main_context_unref(main_);
}

Rgb screenCastGrab(const std::string& connector, int width, int height, std::string* why) {
    // A connection of its own: the session ends when it closes.
    std::unique_ptr<GDBusConnection, Unref> bus(connect(why));
    if (!bus) return {};
    GMainContext* main = g_main_context_new();
    g_main_context_push_thread_default(main);

    Rgb image;
    uint32_t node = 0;
    guint subscription = 0;
    std::string session;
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
    g_variant_get(reply.get(), "(&o)", &path);
    session = path;

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(1));  // embedded
    reply = call(bus.get(), session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", connector.c_str(), &options), why);
    if (!reply) return done();
    g_variant_get(reply.get(), "(&o)", &path);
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
    if (status != 0 || bytes.size() != row * size_t(height)) {
        if (why) *why = "gst-launch gave " + std::to_string(bytes.size()) + " bytes, status " + std::to_string(status);
        return done();
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes.begin() + std::ptrdiff_t(row * y), size_t(width) * 3, image.pixels.begin() + std::ptrdiff_t(size_t(y) * width * 3));
    return done();
}

}  // namespace gnome_witness
