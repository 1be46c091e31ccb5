#include "support/wine.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Wine never asks to download Mono or Gecko, an unimplemented call never
// starts a debugger that waits for ever, and nothing is written into the
// home folder's menus.
const Env quietWine = {
    {"WINEDEBUG", "-all"},
    {"WINEDLLOVERRIDES", "mscoree=;mshtml=;winedbg.exe=d;winemenubuilder.exe=d"},
    {"WINEARCH", "win64"},
};

Env withPrefix(const std::string& prefix, Env env = quietWine) {
    env["WINEPREFIX"] = prefix;
    return env;
}

// Runs a Wine tool to its end within the limit; its exit status, or -1.
int runTool(const std::vector<std::string>& argv, const Env& env, std::chrono::seconds limit) {
    Child tool(argv, env);
    tool.closeStdin();
    tool.drainStdout(limit);
    int status = tool.wait(limit);
    if (status < 0) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << " still running after "
                                  << limit.count() << " s";
    return status;
}

// Ends the prefix's wineserver and every program of it, and waits until it
// has gone (and written the registry back).
void stopServer(const std::string& prefix) {
    runTool({"/usr/bin/wineserver", "-k"}, withPrefix(prefix), std::chrono::seconds(30));
    runTool({"/usr/bin/wineserver", "-w"}, withPrefix(prefix), std::chrono::seconds(30));
}

// An exclusive lock on a file for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

bool wineInstalled() { return ::access("/usr/bin/wine", X_OK) == 0; }

std::string sharedWinePrefix() {
    const std::string prefix = DESKHAND_WINE_PREFIX;
    const std::string booted = prefix + "/.deskhand-booted";
    fs::create_directories(fs::path(prefix).parent_path());
    FileLock lock(prefix + ".lock");
    if (fs::exists(booted)) return prefix;
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
    // 4-10 s alone; far longer on a loaded machine.
    if (runTool({"/usr/bin/wine", "wineboot", "-i"}, withPrefix(prefix), std::chrono::seconds(300)) != 0) {
        ADD_FAILURE() << "wineboot -i failed in " << prefix;
        return "";
    }
    stopServer(prefix);
    std::ofstream(booted) << "";
    return prefix;
}

Wine::Wine(const Options& options) {
    std::string shared = sharedWinePrefix();
    if (shared.empty()) return;
    // A prefix of its own, so that it gets a wineserver of its own (one
    // serves each prefix): the registry copied, drive C shared with the
    // booted prefix, the drive letters as Wine made them.
    char pattern[] = "/tmp/deskhand-wine-XXXXXX";
    if (!::mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    prefix_ = pattern;
    std::error_code error;
    for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
        fs::copy_file(shared + "/" + file, prefix_ + "/" + file, error);
    fs::create_directory_symlink(shared + "/drive_c", prefix_ + "/drive_c", error);
    fs::copy(shared + "/dosdevices", prefix_ + "/dosdevices", fs::copy_options::copy_symlinks, error);
    if (error) {
        ADD_FAILURE() << "can't make a Wine prefix in " << prefix_ << ": " << error.message();
        return;
    }
    if (options.display) {
        XServer::Options x;
        x.width = options.width;
        x.height = options.height;
        x_ = std::make_unique<XServer>(x);
        if (!x_->ok()) return;
    }
    ok_ = true;
}

Wine::~Wine() {
    if (prefix_.empty()) return;
    if (ok_) stopServer(prefix_);
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
    x_.reset();
}

Env Wine::env() const {
    Env env = x_ ? x_->env() : Env{{"DISPLAY", std::nullopt}};
    env["WAYLAND_DISPLAY"] = std::nullopt;
    for (const auto& [name, value] : withPrefix(prefix_)) env[name] = value;
    return env;
}

std::unique_ptr<Child> Wine::start(const std::string& exe, const std::vector<std::string>& args,
                                   const Env& extra) const {
    std::vector<std::string> argv = {"/usr/bin/wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    Env all = env();
    for (const auto& [name, value] : extra) all[name] = value;
    return std::make_unique<Child>(argv, all);
}

std::string Wine::windowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

}  // namespace testing_support
