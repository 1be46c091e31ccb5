// The accessibility bus as the lookups use it: one connection, a time budget
// per lookup, and the trace of what each lookup waited for. What is
// remembered about the applications on the bus lives in objects of its own
// (atspi_session.h).
//
// Nothing here knows about the window system: the desktop tells where the
// bus is (linux.h).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace platform::ax {

using Clock = std::chrono::steady_clock;

// How long one accessibility lookup may take in all, connecting included.
constexpr std::chrono::milliseconds lookupBudget{2000};
// How long one application may take to answer one call.
constexpr std::chrono::milliseconds callTimeout{1500};

class QuietList;

struct Object {
    std::string bus;
    std::string path;
    bool operator==(const Object&) const = default;
};

// One call's outcome; shared with the callback, which may come after the
// waiter gave up.
struct Slot {
    std::string destination;
    GVariant* reply = nullptr;
    bool done = false;
    bool unknownMethod = false;  // the object lacks the method or interface
    const char* method = "";     // for the trace
    Clock::time_point issued, answered;
    QuietList* quiet = nullptr;  // told when the call times out
    ~Slot() {
        if (reply) g_variant_unref(reply);
    }
};

// A signal subscription on a connection, for as long as it lives.
class Subscription {
public:
    Subscription(GDBusConnection* connection, unsigned id) : connection_(g_object_ref(connection)), id_(id) {}
    ~Subscription() {
        g_dbus_connection_signal_unsubscribe(connection_, id_);
        g_object_unref(connection_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    GDBusConnection* connection_;
    unsigned id_;
};

// The connection to the accessibility bus.
class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A lookup's budget: begun by the outermost lookup in progress, ended
    // with it. A request makes one lookup (the element at a point, or the
    // focused element, read with its record), so this is the request's
    // budget. Calls made outside any lookup get a budget of their own.
    void beginLookup(const char* what = "");
    void endLookup();
    // With DESKHAND_AX_TRACE naming a file, each lookup appends a line there:
    // what it was, its waits on the bus with the calls each carried and when
    // each ended, the marks it passed, and its time. For measuring only.
    bool tracing() const { return trace_ != nullptr; }
    void mark(const char* what);
    void traceWait(const std::vector<std::shared_ptr<Slot>>& slots);
    // Time left of the budget, none once spent.
    std::chrono::milliseconds left() const;
    bool spent() const { return left().count() <= 0; }

    // Connects when there is no connection (under the budget): none while
    // there is no bus, made when this call connected (everything learnt on
    // an earlier connection is stale then), kept otherwise.
    enum class Link { none, kept, made };
    Link connect();
    GDBusConnection* connection() const { return connection_; }
    GMainContext* context() const { return context_; }

    // Issues a call to slot->destination on our context; the slot gets its
    // outcome whenever it comes. A null reply type takes any reply.
    void call(const std::shared_ptr<Slot>& slot, const char* path, const char* interface, const char* method,
              GVariant* parameters, const char* replyType, std::chrono::milliseconds timeout);
    // Subscribes to a signal on the connection, delivered on our context.
    std::unique_ptr<Subscription> subscribe(const char* interface, const char* member, const char* arg0,
                                            GDBusSignalCallback callback, gpointer data);
    // Runs our context until done() holds or the deadline passes; true when
    // done.
    template <typename Done>
    bool waitUntil(Clock::time_point deadline, Done done);

    // Handles the signals and late replies that have arrived.
    void dispatch();

private:
    bool connectTo(const std::string& address, bool messageBus, GDBusConnection** into);
    std::string addressFromSession();
    void turnOnAccessibility();

    GMainContext* context_;
    GDBusConnection* connection_ = nullptr;
    int lookups_ = 0;
    Clock::time_point deadline_;
    Clock::time_point began_;
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, FileCloser> trace_;
    std::string traced_;
};

template <typename Done>
bool Bus::waitUntil(Clock::time_point deadline, Done done) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    while (!done()) {
        auto left = duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return done();
        bool expired = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(left));
        g_source_set_callback(
            timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
            &expired, nullptr);
        g_source_attach(timer, context_);
        while (!done() && !expired) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

// Starts a lookup's budget unless one is running, for as long as it lives.
class LookupScope {
public:
    explicit LookupScope(Bus& bus, const char* what = "") : bus_(bus) { bus_.beginLookup(what); }
    ~LookupScope() { bus_.endLookup(); }
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

private:
    Bus& bus_;
};

}  // namespace platform::ax
