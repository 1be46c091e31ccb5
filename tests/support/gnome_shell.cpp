/*
 * Runs a headless GNOME Shell session through a helper script and launches clients inside it. The
 * constructor passes monitor, scaling and layout options to the script. It also makes the
 * session's first command print chosen environment variables and then "ready". Those NAME=value
 * lines become env_, which agent, run, spawn and call replay through env -i. The destructor stops
 * spawned clients newest first, then closes the harness's stdin so the session command ends.
 * restart sends the harness SIGHUP and reads the new X display from a marker file.
 */
#include "support/gnome_shell.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// What the session's first command reports before it waits on its stdin.
constexpr const char* sessionVariables[] = {
    "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
    "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE", "GSETTINGS_BACKEND", "LANG", "NO_AT_BRIDGE", "PATH"};

// Single-quotes a string for sh; each embedded quote becomes '\'' so "it's" turns into 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Default stream formatting drops trailing zeros: 1.5 gives "1.5" and 2 gives "2".
std::string formatScale(double scale) {
    std::ostringstream out;
    out << scale;
    return out.str();
}

// argv that runs a shell command with exactly this environment.
std::vector<std::string> withEnv(const Env& env, const std::vector<std::string>& command) {
    // env -i starts from an empty environment, so a variable that env lacks or holds as nullopt is
    // absent for the command.
    std::vector<std::string> argv = {"/usr/bin/env", "-i"};
    for (const auto& [name, value] : env)
        if (value) argv.push_back(name + "=" + *value);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

GnomeShell::GnomeShell(const Options& options) {
    std::vector<std::string> argv = {"/bin/bash", DESKHAND_SOURCE_DIR "/tools/gnome-headless.sh"};
    for (const GnomeMonitor& m : options.monitors) {
        std::string size = std::to_string(m.width) + "x" + std::to_string(m.height);
        if (m.scale != 1) size += "@" + formatScale(m.scale);
        argv.insert(argv.end(), {"--monitor", size});
    }
    if (options.fractional) argv.push_back("--fractional");
    if (!options.layout.empty()) argv.insert(argv.end(), {"--layout", options.layout});
    std::string report;
    // Every listed variable is printed, an unset one as NAME= with nothing after it.
    for (const char* name : sessionVariables) report += std::string("printf '%s=%s\\n' ") + name + " \"$" + name + "\"; ";
    // exec cat keeps the session command alive until the harness's stdin is closed in the
    // destructor.
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", report + "echo ready; exec cat >/dev/null"});
    harness_ = std::make_unique<Child>(argv);

    auto deadline = Clock::now() + std::chrono::seconds(90);
    for (;;) {
        // One 90-second deadline covers every read until "ready".
        auto line = harness_->readLine(timeLeft(deadline));
        if (!line) {
            ADD_FAILURE() << "the headless GNOME Shell did not come up: " << harness_->stderrText();
            return;
        }
        if (*line == "ready") break;
        auto eq = line->find('=');
        // Lines with nothing after "=" and lines with no "=" at all are skipped, so variables the
        // session left unset stay out of env_.
        if (eq != std::string::npos && eq + 1 < line->size()) env_[line->substr(0, eq)] = line->substr(eq + 1);
    }
    // ok_ is set only after "ready"; on failure env_ may hold only the lines read so far.
    ok_ = true;
}

GnomeShell::~GnomeShell() {
    // Newest client first: SIGTERM, then SIGKILL when wait reports no exit within 5 s.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        (*it)->kill(SIGTERM);
        if ((*it)->wait(std::chrono::seconds(5)) < 0) (*it)->kill(SIGKILL);
    }
    clients_.clear();
    if (harness_) {
        // The session's command ends with its stdin; the harness stops the rest.
        harness_->closeStdin();
        // If the harness has not exited 30 s after its stdin closes, it gets SIGTERM, and SIGKILL
        // after 10 more seconds.
        if (harness_->wait(std::chrono::seconds(30)) < 0) {
            harness_->kill(SIGTERM);
            if (harness_->wait(std::chrono::seconds(10)) < 0) harness_->kill(SIGKILL);
        }
    }
}

std::string GnomeShell::xDisplay() const {
    auto it = env_.find("DISPLAY");
    // Empty when the session did not report DISPLAY.
    return it != env_.end() && it->second ? *it->second : std::string();
}

std::string GnomeShell::scratch() const {
    auto it = env_.find("HOME");
    return it != env_.end() && it->second ? *it->second : std::string();
}

Env GnomeShell::env() const { return env_; }

void GnomeShell::useInThisProcess() const {
    for (const auto& [name, value] : env_)
        if (value && name != "PATH") ::setenv(name.c_str(), value->c_str(), 1);
}

std::unique_ptr<Child> GnomeShell::agent(const Env& extra) const {
    Env env = env_;
    // Entries in extra replace the session's; a nullopt there drops the variable, because withEnv
    // skips it.
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Child>(withEnv(env, {DESKHAND_BIN}));
}

std::string GnomeShell::run(const std::string& command, bool mustSucceed) const {
    std::string line;
    // The env -i argv is joined into one command line, each argument quoted, for
    // testing_support::run.
    for (const std::string& arg : withEnv(env_, {"/bin/sh", "-c", command})) line += quote(arg) + " ";
    return testing_support::run(line, {}, mustSucceed);
}

Child& GnomeShell::spawn(const std::string& command) {
    clients_.push_back(std::make_unique<Child>(withEnv(env_, {"/bin/sh", "-c", command})));
    // Clients get a closed stdin; clients_ owns each Child until the destructor, so the returned
    // reference lasts as long as the shell object.
    clients_.back()->closeStdin();
    return *clients_.back();
}

std::string GnomeShell::call(const std::string& dest, const std::string& path, const std::string& method,
                             const std::string& args) const {
    // args is inserted unquoted, so the caller writes it in gdbus syntax; stderr is discarded, and
    // a failing call does not fail the test.
    return run("gdbus call --session --dest " + quote(dest) + " --object-path " + quote(path) + " --method " +
                   quote(method) + " " + args + " 2>/dev/null",
               false);
}

bool GnomeShell::restart() {
    if (!ok_) return false;
    // The marker is removed first so a display written before the restart is not read back.
    std::string marker = *env_["XDG_RUNTIME_DIR"] + "/x-display";
    std::filesystem::remove(marker);
    harness_->kill(SIGHUP);
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms for up to 60 s until the marker holds both lines; a file with only one
    // line so far is read again.
    while (Clock::now() < deadline) {
        // Xwayland's display and authority file, both new.
        std::istringstream lines(slurp(marker));
        std::string display, authority;
        if (std::getline(lines, display) && std::getline(lines, authority)) {
            env_["DISPLAY"] = display;
            env_["XAUTHORITY"] = authority;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "gnome-shell did not come back: " << harness_->stderrText();
    return false;
}

}  // namespace testing_support
