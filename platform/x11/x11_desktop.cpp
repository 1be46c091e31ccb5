// Desktop entries through GIO, application folders, files and processes on
// Linux.
#include "platform/x11/x11_desktop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>

#include "platform/x11/x11.h"

namespace x11 {

namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GString_ = std::unique_ptr<char, GFree>;

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<DesktopEntry> entry(GDesktopAppInfo* info) {
    if (!info) return std::nullopt;
    DesktopEntry e;
    if (const char* name = g_app_info_get_name(G_APP_INFO(info))) e.name = name;
    if (const char* id = g_app_info_get_id(G_APP_INFO(info))) e.id = id;
    if (const char* file = g_desktop_app_info_get_filename(info)) e.path = file;
    return e;
}

// The desktop file GIO launched the process from: GIO puts it in the
// environment together with the pid of the process it started, which tells
// the launched process from its children.
std::optional<DesktopEntry> launchedFrom(pid_t pid) {
    std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::string file, launchedPid;
    for (size_t start = 0; start < environ.size();) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        std::string_view var(environ.data() + start, end - start);
        if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = var.substr(26);
        else if (var.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launchedPid = var.substr(30);
        start = end + 1;
    }
    if (file.empty() || launchedPid != std::to_string(pid)) return std::nullopt;
    AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    return entry(info.get());
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// True when a desktop id can name an entry: no path, no NUL.
bool plainId(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

}  // namespace

std::optional<Process> process(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    // "pid (comm) S ...": the state follows the last parenthesis; Z and X are gone.
    std::string stat = readFile(dir + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
    char state = stat[paren + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;

    Process p;
    p.name = readFile(dir + "/comm");
    if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    char link[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) p.executable.assign(link, static_cast<size_t>(n));
    std::string cmdline = readFile(dir + "/cmdline");
    p.argv0 = cmdline.substr(0, cmdline.find('\0'));
    // The kernel keeps 15 bytes of the name: take the whole one from the
    // program when it starts the same way.
    if (p.name.size() == 15) {
        for (const std::string& longer : {basename(p.argv0), basename(p.executable)})
            if (longer.size() > p.name.size() && longer.starts_with(p.name)) {
                p.name = longer;
                break;
            }
    }
    return p;
}

std::optional<DesktopEntry> desktopEntryFor(pid_t pid, const Process& process,
                                            const std::vector<std::string>& wmClasses) {
    if (auto launched = launchedFrom(pid)) return launched;

    // An entry whose id is the window class, as many applications install.
    for (const std::string& wmClass : wmClasses) {
        for (const std::string& id : {wmClass + ".desktop", lower(wmClass) + ".desktop"}) {
            if (!plainId(id)) continue;
            AppInfo info(g_desktop_app_info_new(id.c_str()));
            if (info) return entry(info.get());
        }
    }

    // Otherwise the entries that GIO's search index relates to the class or
    // the program (by name, program or keyword), each then checked exactly:
    // first for its declared window class, then for its program. Reading
    // every entry instead costs ~9 ms with 200 entries installed.
    const std::string argv0 = basename(process.argv0);
    std::vector<std::string> terms = wmClasses;
    terms.push_back(argv0);
    terms.push_back(process.name);
    std::vector<std::string> ids;
    for (const std::string& term : terms) {
        if (term.empty()) continue;
        gchar*** groups = g_desktop_app_info_search(term.c_str());
        for (gchar*** group = groups; group && *group; ++group) {
            for (gchar** id = *group; *id; ++id)
                if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
            g_strfreev(*group);
        }
        g_free(groups);
    }
    std::optional<DesktopEntry> byClass, byProgram;
    for (const std::string& id : ids) {
        AppInfo info(g_desktop_app_info_new(id.c_str()));
        if (!info) continue;
        if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(info.get()))
            if (std::find(wmClasses.begin(), wmClasses.end(), wmClass) != wmClasses.end()) return entry(info.get());
        if (byProgram) continue;
        // The program as invoked, not the file a symlink or interpreter resolves to.
        GString_ tryExec(g_desktop_app_info_get_string(info.get(), "TryExec"));
        const char* exec = g_app_info_get_executable(G_APP_INFO(info.get()));
        for (const char* program : {exec, static_cast<const char*>(tryExec.get())}) {
            if (!program || !*program) continue;
            std::string base = basename(program);
            if (base == argv0 || base == process.name) byProgram = entry(info.get());
        }
    }
    return byProgram;
}

}  // namespace x11

namespace platform {

namespace {

// How long opening waits for the application to show a window.
constexpr int OPEN_WAIT_MS = 5000;
constexpr int OPEN_POLL_MS = 25;

void pidCallback(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

NSError openError(const std::string& text) { return NSError{"deskhand.open", 1, text}; }

bool hasWindow(pid_t pid) {
    Display* dpy = x11::display();
    if (!dpy) return false;
    for (const auto& top : x11::topLevels(dpy))
        if (top.pid == pid) return true;
    return false;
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
    if (!x11::plainId(desktopId)) return std::nullopt;
    x11::AppInfo info(g_desktop_app_info_new(desktopId.c_str()));
    if (!info) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(info.get());
    if (!file) return std::nullopt;
    return std::string(file);
}

OpenApplicationResult openApplicationAtURL(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {std::nullopt, openError("bad path")};
    x11::AppInfo info(g_desktop_app_info_new_from_filename(path.c_str()));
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
        if (hasWindow(pid) || waited >= OPEN_WAIT_MS) {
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

bool fileExistsAtPath(const std::string& path) {
    // A NUL would end the path early and test another file.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string NSHomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry, *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

std::vector<std::string> applicationFolders() {
    // The XDG data directories in precedence order, each with "applications";
    // relative entries are invalid and skipped.
    std::vector<std::string> bases;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') bases.push_back(dataHome);
    else if (std::string home = NSHomeDirectory(); !home.empty()) bases.push_back(home + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share/:/usr/share/";
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && dir[0] == '/') bases.push_back(dir);
        start = colon + 1;
    }
    std::vector<std::string> folders;
    for (std::string base : bases) {
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string folder = (base == "/" ? "" : base) + "/applications";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    return folders;
}

std::string applicationSuffix() { return ".desktop"; }

}  // namespace platform
