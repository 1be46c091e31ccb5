// Files, the home directory and the application folders on Linux.
#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace platform::linux_ops {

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

}  // namespace platform::linux_ops
