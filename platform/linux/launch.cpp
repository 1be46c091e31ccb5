// Finding installed applications by desktop-file id and launching them
// through GIO.
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>

#include "platform/linux/desktop_entries.h"
#include "platform/linux/linux.h"

namespace platform::linux_ops {

namespace {

// How long opening waits for the application to show a window.
constexpr int OPEN_WAIT_MS = 5000;
constexpr int OPEN_POLL_MS = 25;

void pidCallback(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

NSError openError(const std::string& text) { return NSError{"deskhand.open", 1, text}; }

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

}  // namespace platform::linux_ops
