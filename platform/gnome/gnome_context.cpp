// The context: one connection to the session bus and what the agent holds
// on it.
#include "platform/gnome/gnome_context.h"

namespace platform::gnome {

Context* context() {
    static std::unique_ptr<Context> current;
    if (!current) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            g_clear_error(&error);
            return nullptr;
        }
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection) {
            g_clear_error(&error);
            return nullptr;
        }
        g_dbus_connection_set_exit_on_close(connection, false);
        current = std::make_unique<Context>();
        current->bus.reset(connection);
    }
    return current.get();
}

GDBusConnection* bus(Context& context) { return context.bus.get(); }

std::vector<Stream> streams(Context& context) { return context.streams; }

}  // namespace platform::gnome
