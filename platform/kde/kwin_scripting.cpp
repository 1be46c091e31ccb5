// The agent's KWin scripts, over D-Bus: what no Wayland protocol tells a
// client (where the pointer is, where a window's surface is). Each script
// ends by calling the agent back on its own bus connection with its answer;
// a filter on that connection takes the call (no object needs exporting)
// and wakes the waiting thread.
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

constexpr const char* callbackPath = "/org/deskhand/Script";
constexpr const char* callbackMethod = "Report";
// A script runs within milliseconds; a KWin that takes this long is stuck.
constexpr std::chrono::milliseconds answerDeadline{1000};

// Takes a script's call on the bus's worker thread: (script name, answer).
GDBusMessage* takeReport(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_path(message), callbackPath) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), callbackMethod) != 0)
        return message;
    auto& a = **static_cast<std::shared_ptr<ScriptAnswers>*>(data);
    GVariant* body = g_dbus_message_get_body(message);
    const char* script = nullptr;
    const char* text = nullptr;
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) g_variant_get(body, "(&s&s)", &script, &text);
    {
        std::lock_guard lock(a.mutex);
        a.script = script ? script : "";
        if (text) a.text = text;
        else a.text.reset();
        ++a.count;
    }
    a.answered.notify_all();
    g_object_unref(message);
    return nullptr;
}

// A D-Bus method call to KWin's scripting; its reply, or null.
GVariant* scripting(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                                       parameters, reply, G_DBUS_CALL_FLAGS_NONE, int(answerDeadline.count()),
                                       nullptr, nullptr);
}

// The file of a script: written once per connection, naming the connection
// to call back.
std::optional<std::string> scriptFile(Connection& c, const std::string& name, const std::string& body) {
    ScriptWatch& w = c.scripts;
    if (auto known = w.files.find(name); known != w.files.end()) return known->second;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/deskhand-" + name + "-XXXXXX.js";
    int fd = ::mkstemps(path.data(), 3);
    if (fd < 0) return std::nullopt;
    std::string text = "(function () {\nlet answer = \"\";\n" + body + "\ncallDBus(\"" +
                       g_dbus_connection_get_unique_name(c.bus) + "\", \"" + callbackPath +
                       "\", \"org.deskhand.Script\", \"" + callbackMethod + "\", \"" + name + "\", answer);\n})();\n";
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    if (!w.bus) {
        w.bus = static_cast<GDBusConnection*>(g_object_ref(c.bus));
        w.filter = g_dbus_connection_add_filter(c.bus, takeReport, new std::shared_ptr<ScriptAnswers>(w.answers),
                                                [](gpointer data) { delete static_cast<std::shared_ptr<ScriptAnswers>*>(data); });
    }
    w.files[name] = path;
    return path;
}

}  // namespace

ScriptWatch::~ScriptWatch() {
    if (bus) {
        if (filter) g_dbus_connection_remove_filter(bus, filter);
        g_object_unref(bus);
    }
    for (const auto& [name, path] : files) ::unlink(path.c_str());
}

std::optional<std::string> runKWinScript(Connection& c, const std::string& name, const std::string& body) {
    if (!c.bus) return std::nullopt;
    auto file = scriptFile(c, name, body);
    if (!file) return std::nullopt;
    // KWin runs a loaded script once; it stays loaded until unloaded.
    std::string plugin = "deskhand-" + name + "-" + std::to_string(::getpid());
    if (GVariant* r = scripting(c.bus, "unloadScript", g_variant_new("(s)", plugin.c_str()), nullptr))
        g_variant_unref(r);
    GVariant* loaded = scripting(c.bus, "loadScript", g_variant_new("(ss)", file->c_str(), plugin.c_str()),
                                 G_VARIANT_TYPE("(i)"));
    if (!loaded) return std::nullopt;
    int32_t id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    if (id < 0) return std::nullopt;
    ScriptAnswers& a = *c.scripts.answers;
    uint64_t before;
    {
        std::lock_guard lock(a.mutex);
        before = a.count;
    }
    if (GVariant* r = scripting(c.bus, "start", nullptr, nullptr)) g_variant_unref(r);
    std::unique_lock lock(a.mutex);
    // A late answer of an earlier run is no answer to this one.
    a.answered.wait_for(lock, answerDeadline, [&] { return a.count != before && a.script == name; });
    if (a.count == before || a.script != name) return std::nullopt;
    return a.text;
}

std::optional<CGPoint> kwinPointer(Connection& c) {
    auto text = runKWinScript(c, "pointer", "answer = workspace.cursorPos.x + \" \" + workspace.cursorPos.y;");
    double x = 0, y = 0;
    if (!text || std::sscanf(text->c_str(), "%lf %lf", &x, &y) != 2) return std::nullopt;
    return CGPoint{x, y};
}

}  // namespace platform::kde
