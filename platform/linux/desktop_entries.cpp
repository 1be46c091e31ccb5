// Desktop entries through GIO, and the processes behind windows.
#include "platform/linux/desktop_entries.h"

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


namespace lnx {

namespace {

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

}  // namespace

bool plainId(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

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

std::optional<platform::NSRunningApplication> runningApplication(int32_t pid,
                                                                 const std::vector<std::string>& wmClasses) {
    auto process = lnx::process(pid);
    if (!process) return std::nullopt;
    platform::NSRunningApplication app;
    app.processIdentifier = pid;
    if (auto entry = desktopEntryFor(pid, *process, wmClasses)) {
        if (!entry->name.empty()) app.localizedName = entry->name;
        if (entry->id.ends_with(".desktop")) app.bundleIdentifier = entry->id.substr(0, entry->id.size() - 8);
        if (!entry->path.empty()) app.bundlePath = entry->path;
    }
    if (!app.localizedName && !process->name.empty()) app.localizedName = process->name;
    if (!app.bundlePath && !process->executable.empty()) app.bundlePath = process->executable;
    return app;
}

}  // namespace lnx
