// Where the pointer is, from KWin's scripting over D-Bus: no Wayland
// protocol tells a client. A one-line script reads workspace.cursorPos and
// calls the agent back on its own bus connection; a filter on that
// connection takes the call (no object needs exporting) and wakes the
// waiting thread.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/kde/kde.h"

namespace platform::kde {

namespace {

constexpr const char* callbackPath = "/org/deskhand/Pointer";
constexpr const char* callbackMethod = "Report";
// A script runs within milliseconds; a KWin that takes this long is stuck.
constexpr std::chrono::milliseconds answerDeadline{1000};

// Takes the script's call on the bus's worker thread.
GDBusMessage* takeReport(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(message), callbackPath) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), callbackMethod) != 0)
        return message;
    auto& w = **static_cast<std::shared_ptr<PointerAnswers>*>(data);
    GVariant* body = g_dbus_message_get_body(message);
    const char* text = nullptr;
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) g_variant_get(body, "(&s)", &text);
    double x = 0, y = 0;
    {
        std::lock_guard lock(w.mutex);
        if (text && std::sscanf(text, "%lf %lf", &x, &y) == 2) w.last = CGPoint{x, y};
        ++w.count;
    }
    w.answered.notify_all();
    g_object_unref(message);
    return nullptr;
}

// A D-Bus method call to KWin's scripting; its reply, or null.
GVariant* scripting(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                                       parameters, reply, G_DBUS_CALL_FLAGS_NONE, int(answerDeadline.count()),
                                       nullptr, nullptr);
}

}  // namespace

PointerWatch::~PointerWatch() {
    if (bus) {
        if (filter) g_dbus_connection_remove_filter(bus, filter);
        g_object_unref(bus);
    }
    if (!script.empty()) ::unlink(script.c_str());
}

std::optional<CGPoint> kwinPointer(Connection& c) {
    if (!c.bus) return std::nullopt;
    PointerWatch& w = c.pointerWatch;
    if (w.script.empty()) {
        // The script, naming this connection as the one to call back.
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/deskhand-pointer-XXXXXX.js";
        int fd = ::mkstemps(path.data(), 3);
        if (fd < 0) return std::nullopt;
        std::string text = std::string("callDBus(\"") + g_dbus_connection_get_unique_name(c.bus) + "\", \"" +
                           callbackPath + "\", \"org.deskhand.Pointer\", \"" + callbackMethod +
                           "\", workspace.cursorPos.x + \" \" + workspace.cursorPos.y);\n";
        bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        if (!written) {
            ::unlink(path.c_str());
            return std::nullopt;
        }
        w.script = path;
        w.bus = static_cast<GDBusConnection*>(g_object_ref(c.bus));
        w.filter = g_dbus_connection_add_filter(c.bus, takeReport, new std::shared_ptr<PointerAnswers>(w.answers),
                                                [](gpointer data) { delete static_cast<std::shared_ptr<PointerAnswers>*>(data); });
    }
    std::string plugin = "deskhand-pointer-" + std::to_string(::getpid());
    if (GVariant* r = scripting(c.bus, "unloadScript", g_variant_new("(s)", plugin.c_str()), nullptr))
        g_variant_unref(r);
    GVariant* loaded = scripting(c.bus, "loadScript", g_variant_new("(ss)", w.script.c_str(), plugin.c_str()),
                                 G_VARIANT_TYPE("(i)"));
    if (!loaded) return std::nullopt;
    int32_t id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    if (id < 0) return std::nullopt;
    PointerAnswers& a = *w.answers;
    uint64_t before;
    {
        std::lock_guard lock(a.mutex);
        before = a.count;
        a.last.reset();
    }
    if (GVariant* r = scripting(c.bus, "start", nullptr, nullptr)) g_variant_unref(r);
    std::unique_lock lock(a.mutex);
    a.answered.wait_for(lock, answerDeadline, [&] { return a.count != before; });
    return a.last;
}

}  // namespace platform::kde
