// The monitors as mutter's DisplayConfig lays them out.
#include "platform/gnome/gnome_monitors.h"

#include <cmath>
#include <memory>

#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"

namespace platform::gnome {

namespace {

constexpr const char* displayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr int callTimeout = 5000;  // ms

// The layout changed, or DisplayConfig's owner did: the one kept is stale.
void onLayoutChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     gpointer data) {
    static_cast<Context*>(data)->layout.reset();
}

// The current mode's size of a connector in pixels, from GetCurrentState's
// physical monitors; false when it has none.
bool modeSize(GVariant* physical, const std::string& connector, int& width, int& height) {
    for (gsize i = 0; i < g_variant_n_children(physical); ++i) {
        VariantPtr monitor(g_variant_get_child_value(physical, i));
        const char* name = nullptr;
        g_variant_get_child(monitor.get(), 0, "(&ssss)", &name, nullptr, nullptr, nullptr);
        if (connector != name) continue;
        VariantPtr modes(g_variant_get_child_value(monitor.get(), 1));
        for (gsize m = 0; m < g_variant_n_children(modes.get()); ++m) {
            VariantPtr mode(g_variant_get_child_value(modes.get(), m));
            VariantPtr props(g_variant_get_child_value(mode.get(), 6));
            gboolean current = false;
            g_variant_lookup(props.get(), "is-current", "b", &current);
            if (!current) continue;
            g_variant_get_child(mode.get(), 1, "i", &width);
            g_variant_get_child(mode.get(), 2, "i", &height);
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<Monitor> monitorsFromState(GVariant* state) {
    VariantPtr physical(g_variant_get_child_value(state, 1));
    VariantPtr logical(g_variant_get_child_value(state, 2));
    VariantPtr properties(g_variant_get_child_value(state, 3));
    // 1: logical (sizes in points), 2: physical (in pixels); mutter's default
    // is physical unless the framebuffers are scaled.
    guint32 layoutMode = 2;
    g_variant_lookup(properties.get(), "layout-mode", "u", &layoutMode);

    std::vector<Monitor> result;
    for (gsize i = 0; i < g_variant_n_children(logical.get()); ++i) {
        VariantPtr entry(g_variant_get_child_value(logical.get(), i));
        gint32 x, y;
        gdouble scale;
        guint32 transform;
        g_variant_get_child(entry.get(), 0, "i", &x);
        g_variant_get_child(entry.get(), 1, "i", &y);
        g_variant_get_child(entry.get(), 2, "d", &scale);
        g_variant_get_child(entry.get(), 3, "u", &transform);
        VariantPtr connectors(g_variant_get_child_value(entry.get(), 5));
        if (g_variant_n_children(connectors.get()) == 0) continue;
        const char* connector = nullptr;
        g_variant_get_child(connectors.get(), 0, "(&sss&s)", &connector, nullptr, nullptr, nullptr);
        int width = 0, height = 0;
        if (!modeSize(physical.get(), connector, width, height)) continue;
        // A quarter or three-quarter turn (and their flips) swaps the sides.
        if (transform % 2 == 1) std::swap(width, height);
        bool points = layoutMode == 1;
        double perPoint = points ? scale : 1;
        result.push_back({connector,
                          CGRect{double(x), double(y), std::round(width / perPoint), std::round(height / perPoint)},
                          perPoint, points ? 1 : scale});
    }
    return result;
}

std::vector<Monitor> monitors(GDBusConnection* bus, std::string& error) {
    GError* e = nullptr;
    VariantPtr state(g_dbus_connection_call_sync(
        bus, displayConfigName, "/org/gnome/Mutter/DisplayConfig", displayConfigName, "GetCurrentState", nullptr,
        G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        callTimeout, nullptr, &e));
    if (!state) {
        error = std::string(displayConfigName) + ".GetCurrentState: " + (e ? e->message : "no reply");
        g_clear_error(&e);
        return {};
    }
    std::vector<Monitor> result = monitorsFromState(state.get());
    if (result.empty()) error = "DisplayConfig lists no monitor";
    return result;
}

std::vector<Monitor> currentMonitors(Context& c) {
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    if (!c.layoutWatches[0]) {
        g_main_context_push_thread_default(c.signals);
        c.layoutWatches[0] = g_dbus_connection_signal_subscribe(
            c.bus.get(), nullptr, displayConfigName, "MonitorsChanged", "/org/gnome/Mutter/DisplayConfig", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onLayoutChanged, &c, nullptr);
        c.layoutWatches[1] = g_dbus_connection_signal_subscribe(
            c.bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            displayConfigName, G_DBUS_SIGNAL_FLAGS_NONE, onLayoutChanged, &c, nullptr);
        g_main_context_pop_thread_default(c.signals);
    }
    pump(c);
    if (c.layout) return *c.layout;
    std::string error;
    std::vector<Monitor> read = monitors(c.bus.get(), error);
    if (!read.empty()) c.layout = read;
    return read;
}

}  // namespace platform::gnome
