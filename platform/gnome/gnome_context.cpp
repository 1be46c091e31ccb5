// The context: one private connection to the session bus, for the agent's
// life, and what the agent holds on it.
#include "platform/gnome/gnome_context.h"

#include <cstdlib>

#include "platform/gnome/gnome_input.h"

namespace platform::gnome {

namespace {

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the runtime
// directory's socket. Never one started for the asking (GIO would launch a
// bus of its own on an X display).
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS) ? "unix:path=" + socket : std::string();
}

// A private connection to the session bus: its signals go to the context's
// own main context, never to whatever the default one is.
GDBusConnection* connectBus() {
    std::string address = sessionBusAddress();
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, false);
    return connection;
}

}  // namespace

Context::Context() : signals(g_main_context_new()) {}

Context::~Context() {
    session.reset();
    if (ownerWatch) g_dbus_connection_signal_unsubscribe(bus.get(), ownerWatch);
    for (guint id : layoutWatches)
        if (id) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    bus.reset();
    pump(*this);
    g_main_context_unref(signals);
}

void pump(Context& context) {
    while (g_main_context_iteration(context.signals, false)) {
    }
}

Context* context() {
    // Never destroyed: capture threads and the restorer may outlive main.
    static Context* current = nullptr;
    static std::mutex made;
    std::lock_guard<std::mutex> guard(made);
    if (current && !g_dbus_connection_is_closed(current->bus.get())) return current;
    GDBusConnection* connection = connectBus();
    if (!connection) return nullptr;
    if (!current) current = new Context();
    std::lock_guard<std::recursive_mutex> hold(current->lock);
    // The bus itself went (the user's session ended): nothing of the old one
    // is left.
    current->session.reset();
    if (current->ownerWatch) g_dbus_connection_signal_unsubscribe(current->bus.get(), current->ownerWatch);
    current->ownerWatch = 0;
    for (guint& id : current->layoutWatches) {
        if (id) g_dbus_connection_signal_unsubscribe(current->bus.get(), id);
        id = 0;
    }
    current->layout.reset();
    current->bus.reset(connection);
    return current;
}

GDBusConnection* bus(Context& context) { return context.bus.get(); }

std::vector<Stream> streams(Context& context) {
    std::lock_guard<std::recursive_mutex> hold(context.lock);
    Session* s = session(context);
    return s ? s->streams : std::vector<Stream>();
}

}  // namespace platform::gnome
