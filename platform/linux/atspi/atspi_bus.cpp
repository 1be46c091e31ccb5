// The accessibility bus: connecting under a budget, calls issued and waited
// for on a main context of our own.
//
// Every reply, signal and connection callback is dispatched on our own main
// context, which only runs while a lookup waits: nothing happens behind the
// request loop's back, and a lookup that gives up leaves its late replies to be
// dropped by the next one.
#include "platform/linux/atspi/atspi_bus.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "platform/linux/atspi/atspi_quiet.h"
#include "platform/linux/linux.h"

namespace platform::ax {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Replies that come after the waiter gave up are still collected, by the slot
// the callback owns a share of.
void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<Slot>*>(data);
    GError* error = nullptr;
    (*slot)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) && (*slot)->quiet)
            (*slot)->quiet->timedOut((*slot)->destination);
        (*slot)->unknownMethod = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
        g_error_free(error);
    }
    (*slot)->done = true;
    (*slot)->answered = Clock::now();
    delete slot;
}

// Makes our context the calling thread's default while it lives, so that
// GDBus delivers callbacks there.
class OnContext {
public:
    explicit OnContext(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
    ~OnContext() { g_main_context_pop_thread_default(context_); }
    OnContext(const OnContext&) = delete;
    OnContext& operator=(const OnContext&) = delete;

private:
    GMainContext* context_;
};

// A connection attempt's outcome, shared with its callback.
struct Connecting {
    GDBusConnection* connection = nullptr;
    bool done = false;
    ~Connecting() {
        if (connection) g_object_unref(connection);
    }
};

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<std::shared_ptr<Connecting>*>(data);
    (*state)->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
    (*state)->done = true;
    delete state;
}

}  // namespace

Bus::Bus() : context_(g_main_context_new()) {
    if (const char* path = std::getenv("DESKHAND_AX_TRACE"); path && *path) trace_.reset(std::fopen(path, "a"));
}

Bus::~Bus() {
    if (connection_) g_object_unref(connection_);
    g_main_context_unref(context_);
}

void Bus::beginLookup(const char* what) {
    if (lookups_++ > 0) return;
    began_ = Clock::now();
    deadline_ = began_ + lookupBudget;
    if (trace_) traced_ = what;
}

void Bus::endLookup() {
    if (lookups_ > 0 && --lookups_ == 0 && trace_) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_).count();
        std::fprintf(trace_.get(), "%s end@%lld\n", traced_.c_str(), static_cast<long long>(us));
        std::fflush(trace_.get());
    }
}

void Bus::mark(const char* what) {
    if (!trace_ || lookups_ == 0) return;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_).count();
    traced_ += " " + std::string(what) + "@" + std::to_string(us);
}

void Bus::traceWait(const std::vector<std::shared_ptr<Slot>>& slots) {
    if (!trace_ || lookups_ == 0) return;
    using std::chrono::microseconds;
    auto us = std::chrono::duration_cast<microseconds>(Clock::now() - began_).count();
    traced_ += " w" + std::to_string(slots.size()) + "@" + std::to_string(us) + "[";
    for (const auto& s : slots) {
        auto took = s->answered > s->issued ? std::chrono::duration_cast<microseconds>(s->answered - s->issued).count() : -1;
        traced_ += std::string(s->method) + ":" + std::to_string(took) + ",";
    }
    traced_ += "]";
}

milliseconds Bus::left() const {
    if (lookups_ == 0) return lookupBudget;
    return duration_cast<milliseconds>(deadline_ - Clock::now());
}

void Bus::call(const std::shared_ptr<Slot>& slot, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType, milliseconds timeout) {
    OnContext on(context_);
    g_dbus_connection_call(connection_, slot->destination.c_str(), path, interface, method, parameters,
                           replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<int>(timeout.count()), nullptr, onReply, new std::shared_ptr<Slot>(slot));
}

std::unique_ptr<Subscription> Bus::subscribe(const char* interface, const char* member, const char* arg0,
                                             GDBusSignalCallback callback, gpointer data) {
    OnContext on(context_);
    unsigned id = g_dbus_connection_signal_subscribe(connection_, nullptr, interface, member, nullptr, arg0,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
    return std::make_unique<Subscription>(connection_, id);
}

void Bus::dispatch() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
}

// Opens a connection to the address without ever blocking past the budget: a
// bus that accepts the socket and then stops answering costs the budget, no
// more.
bool Bus::connectTo(const std::string& address, bool messageBus, GDBusConnection** into) {
    auto state = std::make_shared<Connecting>();
    GCancellable* cancellable = g_cancellable_new();
    {
        OnContext on(context_);
        auto flags = static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
            (messageBus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : 0));
        g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancellable, onConnected,
                                          new std::shared_ptr<Connecting>(state));
    }
    bool done = waitUntil(Clock::now() + std::max(left(), milliseconds(0)), [&] { return state->done; });
    if (!done) g_cancellable_cancel(cancellable);  // the callback frees what it made
    g_object_unref(cancellable);
    if (!done || !state->connection) return false;
    g_dbus_connection_set_exit_on_close(state->connection, FALSE);
    *into = state->connection;
    state->connection = nullptr;
    return true;
}

namespace {

// The session bus's address, or "".
std::string sessionAddress() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = session ? session : "";
    if (address.empty()) {
        // Where a per-user session bus listens when no address is given.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0)
            address = "unix:path=" + std::string(runtime) + "/bus";
    }
    return address;
}

// Turning the session's accessibility on, step by step as each reply comes;
// the session connection lives until the last step.
void closeSession(GDBusConnection* session) {
    g_dbus_connection_close(session, nullptr, nullptr, nullptr);
    g_object_unref(session);
}

void onStatusSet(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    closeSession(G_DBUS_CONNECTION(source));
}

void onStatusRead(GObject* source, GAsyncResult* result, gpointer) {
    auto* session = G_DBUS_CONNECTION(source);
    GVariant* reply = g_dbus_connection_call_finish(session, result, nullptr);
    bool enabled = true;  // a session without the status is left as it is
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        enabled = !value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    if (enabled) {
        closeSession(session);
        return;
    }
    g_dbus_connection_call(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(callTimeout.count()), nullptr,
                           onStatusSet, nullptr);
}

void onSessionForStatus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* session = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (!session) return;
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_dbus_connection_call(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(callTimeout.count()), nullptr,
                           onStatusRead, nullptr);
}

}  // namespace

// Browsers and Qt build their accessible trees only once the session says
// accessibility is on (as a screen reader turns it on): say so when it is
// off. Nothing waits for it; the steps run while later lookups wait, and a
// session bus that does not answer holds up nothing.
void Bus::turnOnAccessibility() {
    std::string address = sessionAddress();
    if (address.empty()) return;
    OnContext on(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, nullptr, onSessionForStatus, nullptr);
}

// The accessibility bus's address from the session bus (org.a11y.Bus), or "".
std::string Bus::addressFromSession() {
    std::string address = sessionAddress();
    if (address.empty()) return "";
    GDBusConnection* sessionBus = nullptr;
    if (!connectTo(address, true, &sessionBus)) return "";
    auto slot = std::make_shared<Slot>();
    {
        OnContext on(context_);
        slot->destination = "org.a11y.Bus";
        g_dbus_connection_call(sessionBus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                               static_cast<int>(std::min(callTimeout, std::max(left(), milliseconds(1))).count()),
                               nullptr, onReply, new std::shared_ptr<Slot>(slot));
    }
    waitUntil(Clock::now() + std::max(left(), milliseconds(0)) + milliseconds(50), [&] { return slot->done; });
    g_dbus_connection_close(sessionBus, nullptr, nullptr, nullptr);
    g_object_unref(sessionBus);
    if (!slot->reply) return "";
    const gchar* found = nullptr;
    g_variant_get(slot->reply, "(&s)", &found);
    return found ? found : "";
}

Bus::Link Bus::connect() {
    if (connection_ && g_dbus_connection_is_closed(connection_)) g_clear_object(&connection_);
    if (connection_) return Link::kept;
    if (spent()) return Link::none;
    std::string address = lnx::windowSystem().accessibilityBus();
    if (address.empty()) address = addressFromSession();
    if (address.empty() || spent()) return Link::none;
    GDBusConnection* made = nullptr;
    if (!connectTo(address, true, &made)) return Link::none;
    connection_ = made;
    turnOnAccessibility();
    return Link::made;
}

}  // namespace platform::ax
