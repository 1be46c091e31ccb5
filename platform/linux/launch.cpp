// Finding installed applications by desktop-file id or by name, and
// launching them through GIO.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <memory>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gio/gdesktopappinfo.h>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/linux.h"

namespace platform::linux_ops {

namespace {

// How long opening waits for the application to show a window (or to take
// its name on the session bus).
constexpr int OPEN_WAIT_MS = 5000;
constexpr int OPEN_POLL_MS = 25;

void pidCallback(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

NSError openError(const std::string& text) { return NSError{"deskhand.open", 1, text}; }

struct GListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
struct ConnectionUnref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// The session bus: GIO's shared connection, the one its launcher asks.
Connection sessionBus() { return Connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); }

// The bus name a D-Bus-activated entry's application takes: the file name
// without ".desktop", as GIO derives it; none for an ordinary entry.
std::optional<std::string> activationName(GDesktopAppInfo* info, const std::string& path) {
    if (!g_desktop_app_info_get_boolean(info, "DBusActivatable")) return std::nullopt;
    std::string name = path.substr(path.rfind('/') + 1);
    if (!name.ends_with(".desktop")) return std::nullopt;
    name.resize(name.size() - 8);
    if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) return std::nullopt;
    return name;
}

Variant busCall(GDBusConnection* bus, const char* method, GVariant* args, const char* replyType, int timeoutMs,
                GError** error) {
    return Variant(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(replyType),
                                               G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, error));
}

// Follows a D-Bus activation to the application's appearance: the bus
// starts the service (GIO's Activate call asked it to) and answers once
// the application owns its name, or reports that it could not start it.
// The owner's pid, or 0 when the application is still starting after the
// wait (as a launched program that runs the whole wait has opened); none
// when the bus reports a failure.
std::optional<int32_t> followActivation(GDBusConnection* bus, const std::string& name) {
    GError* error = nullptr;
    Variant started = busCall(bus, "StartServiceByName", g_variant_new("(su)", name.c_str(), 0u), "(u)",
                              OPEN_WAIT_MS, &error);
    if (!started) {
        bool stillStarting = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_clear_error(&error);
        if (stillStarting) return 0;
        return std::nullopt;
    }
    Variant pid = busCall(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)",
                          OPEN_WAIT_MS, &error);
    // The application may already have ended again: it did open.
    g_clear_error(&error);
    if (!pid) return 0;
    guint32 value = 0;
    g_variant_get(pid.get(), "(u)", &value);
    return value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

// Reaps a launched application whenever it ends, so it never lingers as a zombie.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::optional<std::string> URLForApplicationWithBundleIdentifier(const std::string& id) {
    // A desktop-file id, with or without its ".desktop".
    std::string desktopId = id.ends_with(".desktop") ? id : id + ".desktop";
    if (!lnx::plainId(desktopId)) return std::nullopt;
    lnx::AppInfo info(g_desktop_app_info_new(desktopId.c_str()));
    if (!info) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(info.get());
    if (!file) return std::nullopt;
    return std::string(file);
}

OpenApplicationResult openApplicationAtURL(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {std::nullopt, openError("bad path")};
    lnx::AppInfo info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) return {std::nullopt, openError("not a launchable desktop entry")};
    std::optional<std::string> busName = activationName(info.get(), path);
    Connection bus = busName ? sessionBus() : Connection();

    // The application gets none of our standard streams: it must never write
    // into the host's reply stream or hold its pipes open.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return {std::nullopt, openError("no /dev/null")};
    GPid pid = 0;
    GError* error = nullptr;
    // GIO parses the entry's Exec line into arguments and runs it without a shell.
    gboolean launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        info.get(), nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        nullptr, nullptr, pidCallback, &pid, devNull, devNull, devNull, &error);
    ::close(devNull);
    // A D-Bus-activated application starts through the bus: GIO reports no pid.
    if (launched && pid <= 0 && busName && bus) {
        std::optional<int32_t> owner = followActivation(bus.get(), *busName);
        if (!owner) return {std::nullopt, openError("the bus could not start the application")};
        NSRunningApplication app;
        app.processIdentifier = *owner;
        app.bundlePath = path;
        return {app, std::nullopt};
    }
    if (!launched || pid <= 0) {
        std::string text = error ? error->message : "launch failed";
        g_clear_error(&error);
        return {std::nullopt, openError(text)};
    }

    // Opened once a window of its own shows, or once it has run the whole
    // wait without failing. A failing exit status before that is a failure:
    // GIO's launcher exits 255 when the program can't be started.
    for (int waited = 0;; waited += OPEN_POLL_MS) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
            return {std::nullopt, openError("the application ended before it opened")};
        }
        if (done < 0 && errno != EINTR) break;  // not ours to wait for any more
        if (lnx::windowSystem().hasWindow(pid) || waited >= OPEN_WAIT_MS) {
            reapLater(pid);
            break;
        }
        platform::usleep(OPEN_POLL_MS * 1000);
    }
    NSRunningApplication app;
    app.processIdentifier = static_cast<int32_t>(pid);
    app.bundlePath = path;
    return {app, std::nullopt};
}

std::vector<InstalledApplication> installedApplications() {
    // GIO lists each desktop id once, from the folder that takes precedence;
    // the folders' order then decides between entries of the same name.
    const std::vector<std::string> folders = applicationFolders();
    struct Ranked {
        size_t folder;
        std::string id;
        InstalledApplication app;
    };
    std::vector<Ranked> ranked;
    std::unique_ptr<GList, GListFree> all(g_app_info_get_all());
    for (GList* item = all.get(); item; item = item->next) {
        if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
        auto* info = G_DESKTOP_APP_INFO(item->data);
        const char* file = g_desktop_app_info_get_filename(info);
        if (!file) continue;
        Ranked r{folders.size(), "", {file, {}}};
        for (size_t i = 0; i < folders.size(); ++i)
            if (r.app.path.starts_with(folders[i] + "/")) {
                r.folder = i;
                break;
            }
        if (const char* id = g_app_info_get_id(G_APP_INFO(info))) r.id = id;
        if (const char* localized = g_app_info_get_name(G_APP_INFO(info))) r.app.names.push_back(localized);
        std::unique_ptr<char, GFree> untranslated(g_desktop_app_info_get_string(info, "Name"));
        if (untranslated && (r.app.names.empty() || r.app.names[0] != untranslated.get()))
            r.app.names.push_back(untranslated.get());
        ranked.push_back(std::move(r));
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const Ranked& a, const Ranked& b) { return std::tie(a.folder, a.id) < std::tie(b.folder, b.id); });
    std::vector<InstalledApplication> apps;
    for (Ranked& r : ranked) apps.push_back(std::move(r.app));
    return apps;
}

}  // namespace platform::linux_ops
