/*
 * Builds a private KWin session for one test. A temporary home gets runtime, config and data
 * directories, a copied kwin_wayland and optional desktop files that grant the agent. The
 * constructor then starts a session dbus-daemon, optionally PipeWire and WirePlumber, and finally
 * KWin with Xwayland through start(), all against one 30-second deadline. env() derives each
 * client's environment from the stored paths, bus address and X display, so agent, run, spawn and
 * useInThisProcess all see the same session. restart kills only KWin and calls start again; the
 * destructor stops clients newest first, then KWin, WirePlumber, PipeWire and the bus.
 */
#include "support/kwin.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/sway.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

KWin::KWin(const Options& options) : options_(options), accessibility_(options.accessibility) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The mode 0700 keeps the runtime directory owner-only, as the XDG base directory rules ask of
    // a runtime directory.
    runtime_ = home_.path() + "/runtime";
    ::mkdir(runtime_.c_str(), 0700);
    // Errors go into ec and are not checked here.
    fs::create_directories(home_.path() + "/bin", ec);
    fs::create_directories(home_.path() + "/share/applications", ec);
    fs::create_directories(home_.path() + "/config", ec);
    // NOTE: the installed kwin_wayland carries a file capability some
    // machines refuse to exec; a copy has none, and must keep its name or
    // KWin doesn't load its own Qt platform plugin.
    std::string kwin = home_.path() + "/bin/kwin_wayland";
    fs::copy_file("/usr/bin/kwin_wayland", kwin, ec);
    // A failed copy ends the constructor before any process starts, with ok_ still false.
    if (ec) {
        ADD_FAILURE() << "can't copy kwin_wayland: " << ec.message();
        return;
    }
    ::chmod(kwin.c_str(), 0755);
    if (options.grant) {
        // The desktop file the agent is installed with, naming the agent
        // under test.
        std::string agent = fs::weakly_canonical(DESKHAND_BIN, ec);
        std::string entry = slurp(DESKHAND_SOURCE_DIR "/packaging/deskhand-kwin.desktop.in");
        // Every occurrence of each placeholder is replaced: one by the agent's resolved path, the
        // other by the name deskhand.
        for (auto [name, value] : {std::pair<std::string, std::string>{"@KWIN_AGENT_PATH@", agent}, {"@KWIN_AGENT@", "deskhand"}})
            for (size_t at; (at = entry.find(name)) != std::string::npos;) entry.replace(at, name.size(), value);
        home_.file("share/applications/deskhand-kwin.desktop", entry);
        for (size_t i = 0; i < options.alsoGrant.size(); ++i) {
            std::string also = entry;
            // Each extra grant is the agent's desktop file with every occurrence of the agent's
            // path replaced by alsoGrant[i], written as deskhand-kwin-0.desktop,
            // deskhand-kwin-1.desktop and so on.
            for (size_t at; (at = also.find(agent)) != std::string::npos;) also.replace(at, agent.size(), options.alsoGrant[i]);
            home_.file("share/applications/deskhand-kwin-" + std::to_string(i) + ".desktop", also);
        }
    }
    if (!options.layout.empty())
        home_.file("config/kxkbrc", "[Layout]\nLayoutList=" + options.layout + "\nUse=true\n");
    // The private share directory comes first, so its applications folder with the grant is
    // searched before the system ones.
    dataDirs_ = home_.path() + "/share:/usr/local/share:/usr/share";

    auto deadline = Clock::now() + std::chrono::seconds(30);
    // --print-address=1 writes the bus address to stdout; the first line read is stored as the
    // address.
    dbus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                             "--nopidfile", "--print-address=1"},
                                    Env{{"HOME", home_.path()}, {"XDG_RUNTIME_DIR", runtime_}});
    dbus_->closeStdin();
    auto address = dbus_->readLine(timeLeft(deadline));
    // With no line before the deadline or the end of output, ok_ stays false.
    if (!address) {
        ADD_FAILURE() << "dbus-daemon did not start: " << dbus_->stderrText();
        return;
    }
    busAddress_ = *address;

    // A PipeWire failure returns before KWin starts, leaving ok_ false.
    if (options.pipewire && !startPipeWire(deadline)) return;
    ok_ = start(deadline);
}

bool KWin::startPipeWire(std::chrono::steady_clock::time_point deadline) {
    // PipeWire's copy of the client environment has DISPLAY and WAYLAND_DISPLAY set to nullopt;
    // the bus, HOME and runtime directory stay.
    Env session = env();
    session["DISPLAY"] = std::nullopt;
    session["WAYLAND_DISPLAY"] = std::nullopt;
    pipewire_ = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "exec pipewire >/dev/null 2>&1"}, session);
    pipewire_->closeStdin();
    // Polls until the pipewire-0 socket appears. Each wait doubles as a 20 ms pause, and a
    // non-negative result means PipeWire exited, which fails at once.
    while (!std::filesystem::exists(runtime_ + "/pipewire-0")) {
        if (Clock::now() > deadline || pipewire_->wait(std::chrono::milliseconds(20)) >= 0) {
            ADD_FAILURE() << "pipewire did not start";
            return false;
        }
    }
    // WirePlumber is started without waiting for it.
    wireplumber_ = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "exec wireplumber >/dev/null 2>&1"},
                                           session);
    wireplumber_->closeStdin();
    return true;
}

bool KWin::start(std::chrono::steady_clock::time_point deadline) {
    const Options& options = options_;
    // KWin starts the command once Xwayland is up, with DISPLAY set.
    std::string displayFile = home_.path() + "/display";
    ::unlink(displayFile.c_str());
    // Cleared so env() leaves DISPLAY out while KWin starts; the new value is stored only once the
    // file holds a full line.
    xDisplay_.clear();
    Env env = this->env();
    env["DISPLAY"] = std::nullopt;
    env["KWIN_COMPOSE"] = "O2";  // the screenshot service needs OpenGL (llvmpipe)
    std::ostringstream scale;
    // Default stream formatting: 1 gives "1" and 1.5 gives "1.5".
    scale << options.scale;
    std::string scaleText = scale.str();
    // Its log goes to a file: a pipe nobody reads would stop it once full.
    std::string command = "exec " + shellQuote(home_.path() + "/bin/kwin_wayland") + " --virtual --width " + std::to_string(options.width) +
                          " --height " + std::to_string(options.height) + " --output-count " +
                          std::to_string(options.outputs) + " --scale " + scaleText +
                          " --socket kwin-test --xwayland --no-lockscreen " +
                          shellQuote("sh -c 'echo $DISPLAY > " + displayFile + "'") + " >>" +
                          shellQuote(home_.path() + "/kwin.log") + " 2>&1";
    // shellQuote keeps /bin/sh from expanding $DISPLAY, so the value comes from the environment
    // KWin gives its startup command.
    kwin_ = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", command}, env);
    kwin_->closeStdin();
    for (;;) {
        std::string display = slurp(displayFile);
        // Only text ending in a newline counts, so a half-written file is read again on the next
        // pass; ":1\n" in the file makes xDisplay_ ":1".
        if (!display.empty() && display.back() == '\n') {
            xDisplay_ = display.substr(0, display.size() - 1);
            break;
        }
        // Each wait is a 20 ms pause; a non-negative result means KWin exited, and KWin's log is
        // attached to the failure.
        if (Clock::now() > deadline || kwin_->wait(std::chrono::milliseconds(20)) >= 0) {
            ADD_FAILURE() << "KWin did not come up: " << log();
            return false;
        }
    }
    return true;
}

bool KWin::restart() {
    kill();
    // The socket KWin leaves behind would keep the new one from taking it.
    ::unlink((runtime_ + "/kwin-test").c_str());
    ::unlink((runtime_ + "/kwin-test.lock").c_str());
    // A fresh 30-second deadline; the bus, PipeWire and WirePlumber from the first start are kept.
    ok_ = start(Clock::now() + std::chrono::seconds(30));
    return ok_;
}

KWin::~KWin() {
    // Clients go first, newest first, each given 5 s after SIGTERM before SIGKILL.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        (*it)->kill(SIGTERM);
        if ((*it)->wait(std::chrono::seconds(5)) < 0) (*it)->kill(SIGKILL);
    }
    clients_.clear();
    // Then KWin, WirePlumber, PipeWire and the bus, in that order, each given 10 s; empty pointers
    // are skipped, such as KWin after kill() or services that never started.
    for (auto* child : {&kwin_, &wireplumber_, &pipewire_, &dbus_}) {
        if (!*child) continue;
        (*child)->kill(SIGTERM);
        if ((*child)->wait(std::chrono::seconds(10)) < 0) (*child)->kill(SIGKILL);
    }
}

void KWin::kill() {
    if (!kwin_) return;
    kwin_->kill(SIGKILL);
    // KWin is waited on before the pointer is dropped, so restart unlinks the socket only after
    // the process has had up to 10 s to go.
    kwin_->wait(std::chrono::seconds(10));
    kwin_.reset();
}

std::string KWin::log() const { return slurp(home_.path() + "/kwin.log"); }

Env KWin::env() const {
    // NO_AT_BRIDGE is "1" unless accessibility was asked for, in which case it is nullopt.
    Env env{{"HOME", home_.path()},
            {"XDG_RUNTIME_DIR", runtime_},
            {"XDG_CONFIG_HOME", home_.path() + "/config"},
            {"XDG_DATA_DIRS", dataDirs_},
            {"XDG_CURRENT_DESKTOP", "KDE"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"WAYLAND_DISPLAY", "kwin-test"},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"NO_AT_BRIDGE", accessibility_ ? std::nullopt : std::optional<std::string>("1")}};
    // DISPLAY appears only after start has read Xwayland's display.
    if (!xDisplay_.empty()) env["DISPLAY"] = xDisplay_;
    return env;
}

void KWin::useInThisProcess() const {
    for (const auto& [name, value] : env()) {
        // Unlike GnomeShell::useInThisProcess, this unsets nullopt entries and also overwrites
        // PATH.
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

std::unique_ptr<Child> KWin::agent(const Env& extra) const {
    Env env = this->env();
    // Entries in extra override the client environment one by one.
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN}, env);
}

std::string KWin::run(const std::string& command, bool mustSucceed) const {
    return testing_support::run(command, env(), mustSucceed);
}

Child& KWin::spawn(const std::string& command) {
    // Each client stays in clients_ until destruction; kill() and restart() leave clients running.
    clients_.push_back(std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", command}, env()));
    clients_.back()->closeStdin();
    return *clients_.back();
}

bool KWin::runScript(const std::string& javascript) const {
    // The counter is shared by every KWin in the process, so each script gets a new name:
    // deskhand-test-1, deskhand-test-2 and so on.
    static int scripts = 0;
    std::string name = "deskhand-test-" + std::to_string(++scripts);
    std::string path = home_.file(name + ".js", javascript);
    std::string id = run("gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
                         "org.kde.kwin.Scripting.loadScript " + shellQuote(path) + " " + name, false);
    // An answer containing "(-1", or no output at all, counts as refused.
    if (id.find("(-1") != std::string::npos || id.empty()) return false;
    // Scripting.start is called without arguments, and its output is ignored.
    run("gdbus call --session --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.start", false);
    return true;
}

std::string KWin::waitForXWindow(const std::string& title, std::chrono::milliseconds deadline) const {
    auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        std::string id = run("xdotool search --onlyvisible --name " + shellQuote("^" + title + "$") +
                                 " 2>/dev/null | head -n1",
                             false);
        // head -n1 keeps the first id, and the substr drops its trailing newline.
        if (!id.empty()) return id.substr(0, id.find('\n'));
        // Polls every 20 ms until the deadline, then returns empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace testing_support
