// The agent's RemoteDesktop session and its linked ScreenCast session: one
// monitor stream each, cursor embedded, held for the agent's life and made
// again after mutter closed it or restarted.
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/gnome_monitors.h"

namespace platform::gnome {

namespace {

constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";
constexpr int callTimeout = 5000;  // ms
// How long the streams' PipeWire nodes may take after Start.
constexpr auto streamsDeadline = std::chrono::seconds(5);
// How long the session's first events take to settle (six times what was
// measured to be enough).
constexpr auto firstEventSettle = std::chrono::milliseconds(300);

// A method call's reply, or none with the error's text in `error`.
VariantPtr call(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
                const char* method, GVariant* args, const char* replyType, std::string& error) {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, args,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeout, nullptr, &e);
    if (!reply) {
        error = std::string(interface) + "." + method + ": " + (e ? e->message : "no reply");
        g_clear_error(&e);
    }
    return VariantPtr(reply);
}

Session* live(Context& c) {
    pump(c);
    return c.session && !c.session->closed ? c.session.get() : nullptr;
}

void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
    static_cast<Session*>(data)->closed = true;
}

void onStreamAdded(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* args,
                   gpointer data) {
    auto* s = static_cast<Session*>(data);
    guint32 node = 0;
    g_variant_get(args, "(u)", &node);
    for (Stream& stream : s->streams)
        if (stream.path == path) stream.node = node;
}

// mutter's name changed hands: it went away or another one started.
void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                    gpointer data) {
    auto* c = static_cast<Context*>(data);
    const char *name, *before, *after;
    g_variant_get(args, "(&s&s&s)", &name, &before, &after);
    if (c->session && c->session->owner != after) c->session->closed = true;
}

// Subscribes to a signal, delivered through the context's main context.
guint subscribe(Context& c, const char* sender, const char* interface, const char* member, const char* path,
                const char* arg0, GDBusSignalCallback callback, gpointer data) {
    g_main_context_push_thread_default(c.signals);
    guint id = g_dbus_connection_signal_subscribe(c.bus.get(), sender, interface, member, path, arg0,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
    g_main_context_pop_thread_default(c.signals);
    return id;
}

// Makes and starts a session; null with c.error set when mutter refuses.
std::unique_ptr<Session> makeSession(Context& c) {
    GDBusConnection* bus = c.bus.get();
    std::string& error = c.error;
    error.clear();
    if (!c.ownerWatch)
        c.ownerWatch = subscribe(c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                 "/org/freedesktop/DBus", remoteDesktopName, onOwnerChanged, &c);
    auto s = std::make_unique<Session>(c);
    VariantPtr owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetNameOwner", g_variant_new("(s)", remoteDesktopName), "(s)", error);
    if (!owner) {
        error = "mutter's RemoteDesktop is not on the session bus (not a GNOME session?)";
        return nullptr;
    }
    const char* unique = nullptr;
    g_variant_get(owner.get(), "(&s)", &unique);
    s->owner = unique;
    // The session goes with mutter: calls go to the name it had.
    std::string to = s->owner;

    VariantPtr made = call(bus, to.c_str(), "/org/gnome/Mutter/RemoteDesktop", remoteDesktopName, "CreateSession",
                           nullptr, "(o)", error);
    if (!made) return nullptr;
    const char* path = nullptr;
    g_variant_get(made.get(), "(&o)", &path);
    s->remoteDesktop = path;
    s->subscriptions.push_back(subscribe(c, to.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Closed",
                                         s->remoteDesktop.c_str(), nullptr, onClosed, s.get()));

    VariantPtr id = call(bus, to.c_str(), s->remoteDesktop, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)", error);
    if (!id) return nullptr;
    VariantPtr idValue(g_variant_get_child_value(id.get(), 0));
    VariantPtr sessionId(g_variant_get_variant(idValue.get()));

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_ref(sessionId.get()));
    VariantPtr cast = call(bus, screenCastName, "/org/gnome/Mutter/ScreenCast", screenCastName, "CreateSession",
                           g_variant_new("(a{sv})", &options), "(o)", error);
    if (!cast) return nullptr;
    g_variant_get(cast.get(), "(&o)", &path);
    s->screenCast = path;

    for (const Monitor& m : monitors(bus, error)) {
        GVariantBuilder record;
        g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
        // The pointer drawn into the frames (1: embedded).
        g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(1));
        VariantPtr stream = call(bus, screenCastName, s->screenCast, "org.gnome.Mutter.ScreenCast.Session",
                                 "RecordMonitor", g_variant_new("(sa{sv})", m.connector.c_str(), &record), "(o)",
                                 error);
        if (!stream) return nullptr;
        g_variant_get(stream.get(), "(&o)", &path);
        s->streams.push_back({m.connector, path, 0, m.frame, m.scale});
        s->subscriptions.push_back(subscribe(c, to.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
                                             "PipeWireStreamAdded", path, nullptr, onStreamAdded, s.get()));
    }
    if (s->streams.empty()) return nullptr;

    if (!call(bus, to.c_str(), s->remoteDesktop, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr,
              nullptr, error))
        return nullptr;
    s->started = true;

    // Every stream's node, announced once the session started.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
    g_source_attach(tick, c.signals);
    auto deadline = std::chrono::steady_clock::now() + streamsDeadline;
    auto waiting = [&] {
        for (const Stream& stream : s->streams)
            if (!stream.node) return true;
        return false;
    };
    while (waiting() && !s->closed && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(c.signals, true);
    g_source_destroy(tick);
    g_source_unref(tick);
    if (s->closed || waiting()) {
        error = s->closed ? "mutter closed the new RemoteDesktop session"
                          : "mutter announced no PipeWire stream for the session's monitors";
        return nullptr;
    }

    // WORKAROUND: mutter 43 drops the first event of a new session's
    // keyboard and pointer, and keys that follow the first one within a few
    // tens of milliseconds (measured: a key right after a Shift press and
    // release lost, 50 ms later kept; motion after a motion by nothing kept).
    // A Shift press and release and a motion by nothing go first, answered,
    // then a settling pause: once per session.
    notify(*s, "NotifyKeyboardKeycode", g_variant_new("(ub)", 42u, true));
    notify(*s, "NotifyKeyboardKeycode", g_variant_new("(ub)", 42u, false));
    notify(*s, "NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
    if (!roundtrip(*s)) {
        error = "mutter stopped answering the new RemoteDesktop session";
        return nullptr;
    }
    std::this_thread::sleep_for(firstEventSettle);
    return s;
}

}  // namespace

Session::~Session() {
    GDBusConnection* bus = context.bus.get();
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    if (!closed && !remoteDesktop.empty())
        g_dbus_connection_call(bus, owner.c_str(), remoteDesktop.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                               "Stop", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeout, nullptr,
                               nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

Session* session(Context& c) {
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    if (Session* s = live(c)) return s;
    c.session.reset();
    c.session = makeSession(c);
    return c.session.get();
}

void dropSession(Context& c) {
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    c.session.reset();
}

void notify(Session& s, const char* method, GVariant* args) {
    g_dbus_connection_call(s.context.bus.get(), s.owner.c_str(), s.remoteDesktop.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeout, nullptr, nullptr, nullptr);
}

bool roundtrip(Session& s) {
    std::string error;
    bool answered = call(s.context.bus.get(), s.owner.c_str(), "/org/gnome/Mutter/RemoteDesktop",
                         "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, error) != nullptr;
    if (!answered) s.closed = true;
    pump(s.context);
    return !s.closed;
}

}  // namespace platform::gnome
