// Desktop entries (the XDG application files) and the processes behind
// windows, for the workspace operations on Linux.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <memory>
#include <vector>

#include <gio/gdesktopappinfo.h>

#include "platform/platform.h"

namespace lnx {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

// True when a desktop id can name an entry: no path, no NUL.
bool plainId(const std::string& id);

// What the system says about one running process.
struct Process {
    std::string name;        // the process name; longer than the kernel's 15 bytes when argv[0] tells
    std::string executable;  // the program file, when readable
    std::string argv0;
};

// The live (not zombie) process with that id, or none.
std::optional<Process> process(pid_t pid);

// A desktop entry: the application's name, its desktop-file id and file.
struct DesktopEntry {
    std::string name;
    std::string id;  // with ".desktop"; empty when the file lies outside the application folders
    std::string path;
};

// The entry of a running process: the one it was launched from, else one that
// names its windows' class (StartupWMClass or the id), else one whose
// program is the process's. wmClasses: class and instance names of its windows.
std::optional<DesktopEntry> desktopEntryFor(pid_t pid, const Process& process,
                                            const std::vector<std::string>& wmClasses);

// The record of a running process: its desktop entry's name, id and file
// where one is found, else the process's own name and program. wmClasses:
// class and instance names of its windows. None when no such process runs.
std::optional<platform::NSRunningApplication> runningApplication(int32_t pid,
                                                                 const std::vector<std::string>& wmClasses);

}  // namespace lnx
