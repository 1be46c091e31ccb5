/*
 * Runs a headless sway compositor as a dedicated unprivileged user in a fresh temporary home. The
 * constructor waits until sway's sockets and outputs are ready, and optionally for Xwayland and a
 * session dbus-daemon; ok() is true only when every requested part came up. Every process started
 * as the user goes through asUser, which switches identity with setpriv and replaces the whole
 * environment with env(), so env() depends on the sockets, display and bus address the constructor
 * found. Queries go through swaymsg on the IPC socket, parsed with exceptions off. The destructor
 * stops clients newest first, then the bus, then the compositor.
 */
#include "support/sway.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Creates the test user once; false when it can't be had.
bool ensureUser(uid_t& uid, gid_t& gid) {
    passwd* pw = getpwnam(Sway::user);
    if (!pw) {
        // Two tests may race to create it: whoever loses finds it made.
        std::system((std::string("useradd --system --user-group --no-create-home --home-dir /nonexistent "
                                 "--shell /usr/sbin/nologin ") + Sway::user + " >/dev/null 2>&1").c_str());
        // The useradd result is ignored; success is judged only by whether the user exists
        // afterwards.
        pw = getpwnam(Sway::user);
    }
    if (!pw) return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    // Returns the whole file, or an empty string when it cannot be opened.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// argv that runs a shell command as the user with exactly this environment.
std::vector<std::string> asUser(uid_t uid, gid_t gid, const Env& env, const std::string& command);

}  // namespace

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<nlohmann::json> swayNodes(const nlohmann::json& tree,
                                      const std::function<bool(const nlohmann::json&)>& pred) {
    std::vector<nlohmann::json> found;
    // A std::function so the lambda can call itself. The root is tested too, and tiled children
    // are visited before floating ones; pred sees every node, outputs and workspaces included, and
    // must tell windows apart itself.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (pred(node)) found.push_back(node);
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key]) walk(child);
    };
    walk(tree);
    return found;
}

Sway::Sway(const Options& options) {
    // On failure ok_ stays false and the sockets, display and bus address stay empty.
    if (!ensureUser(uid_, gid_)) {
        ADD_FAILURE() << "the user " << user << " could not be created";
        return;
    }
    // The user owns the scratch directory; its runtime directory is private.
    runtime_ = home_.path() + "/runtime";
    ::mkdir(runtime_.c_str(), 0700);
    // mkdtemp made the home 0700 and owned by the test process; handing it and the runtime
    // directory to the user needs privilege to chown.
    if (::chown(home_.path().c_str(), uid_, gid_) != 0 || ::chown(runtime_.c_str(), uid_, gid_) != 0) {
        ADD_FAILURE() << "can't hand " << home_.path() << " to " << user;
        return;
    }
    ::chmod(home_.path().c_str(), 0755);

    std::string config = "default_border none\ndefault_floating_border none\nfocus_follows_mouse no\n"
                         "mouse_warping none\nfocus_on_window_activation focus\n";
    // The GTK witnesses map floating at their own size: a tiled size asked of
    // them first, committed late by a busy client, would stick once placed.
    config += "for_window [app_id=\"^gtk_witness\\.py$\"] floating enable\n"
              "for_window [class=\"^Gtk_witness\\.py$\"] floating enable\n";
    config += options.xwayland ? "xwayland force\n" : "xwayland disable\n";
    // The config addresses outputs as HEADLESS-1, HEADLESS-2 … in the order of options.outputs,
    // e.g. {1280, 720, 0, 0} gives "output HEADLESS-1 mode 1280x720 position 0 0 scale 1".
    for (size_t i = 0; i < options.outputs.size(); ++i) {
        const SwayOutput& o = options.outputs[i];
        config += "output HEADLESS-" + std::to_string(i + 1) + " mode " + std::to_string(o.width) + "x" +
                  std::to_string(o.height) + " position " + std::to_string(o.x) + " " + std::to_string(o.y) +
                  " scale " + std::to_string(o.scale) + "\n";
    }
    // Extra lines from the test are appended last.
    config += options.config + "\n";
    // Tell the test the X display once Xwayland is up.
    if (options.xwayland) config += "exec echo $DISPLAY > " + home_.path() + "/xdisplay\n";
    home_.file("config", config);

    // setpriv switches to the user's uid, gid and groups; env -i starts from an empty environment,
    // so sway sees only the listed variables. The WLR_ variables select the headless backend, no
    // input devices, the pixman renderer and one output per entry.
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--init-groups", "/usr/bin/env", "-i",
                                     "HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime_, "PATH=/usr/bin:/bin",
                                     "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                     "WLR_HEADLESS_OUTPUTS=" + std::to_string(options.outputs.size()),
                                     "/usr/bin/sway", "-c", home_.path() + "/config"};
    sway_ = std::make_unique<Child>(argv);
    sway_->closeStdin();

    // Up once both sockets exist and sway reports every output in its place.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "sway did not come up in 30 s: " << sway_->stderrText();
            return;
        }
        std::error_code ec;
        // The error_code form does not throw; while the runtime directory cannot be listed or is
        // empty, the loop keeps trying until the deadline. The .lock file lies next to the Wayland
        // socket and is skipped.
        for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
            std::string name = entry.path().filename();
            if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) swaysock_ = entry.path();
            if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = entry.path();
        }
        if (!swaysock_.empty() && !socket_.empty()) {
            // sway may not answer yet: the command may fail without failing the test, and
            // unparsable output becomes a discarded value that is not an array, so placed stays 0.
            auto outputs = nlohmann::json::parse(
                testing_support::run("swaymsg -s " + shellQuote(swaysock_) + " -r -t get_outputs 2>/dev/null", {}, false),
                nullptr, false);
            // Counts requested outputs found with the right name, position and layout size. The
            // size is the mode divided by the scale in integers, so 2560x1440 at scale 2 must show
            // as 1280x720.
            size_t placed = 0;
            if (outputs.is_array())
                for (size_t i = 0; i < options.outputs.size(); ++i)
                    for (const auto& o : outputs)
                        if (o.value("name", "") == "HEADLESS-" + std::to_string(i + 1) &&
                            o["rect"].value("x", -1) == options.outputs[i].x &&
                            o["rect"].value("y", -1) == options.outputs[i].y &&
                            o["rect"].value("width", -1) == options.outputs[i].width / options.outputs[i].scale &&
                            o["rect"].value("height", -1) == options.outputs[i].height / options.outputs[i].scale)
                            ++placed;
            if (placed == options.outputs.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Xwayland shares the same 30 s deadline. The file counts only once it ends in LF, so a
    // half-written display is not taken.
    if (options.xwayland) {
        for (;;) {
            std::string display = slurp(home_.path() + "/xdisplay");
            if (!display.empty() && display.back() == '\n') {
                xDisplay_ = display.substr(0, display.size() - 1);
                break;
            }
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "Xwayland did not come up: " << sway_->stderrText();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Started with env() before busAddress_ is set; --print-address=1 prints the address on
    // stdout, and its first line is awaited within the time left.
    if (options.dbus) {
        dbus_ = std::make_unique<Child>(asUser(uid_, gid_, env(),
                                               "exec dbus-daemon --session --nofork --nopidfile --print-address=1"));
        dbus_->closeStdin();
        auto address = dbus_->readLine(timeLeft(deadline));
        if (!address) {
            ADD_FAILURE() << "dbus-daemon did not start: " << dbus_->stderrText();
            return;
        }
        busAddress_ = *address;
    }
    ok_ = true;
}

// Each client gets SIGTERM, then SIGKILL if it has not exited within 5 s; its Child destructor
// reaps it. home_ is declared first, so it is destroyed last, after every process here has been
// stopped.
Sway::~Sway() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        (*it)->kill(SIGTERM);
        if ((*it)->wait(std::chrono::seconds(5)) < 0) (*it)->kill(SIGKILL);
    }
    clients_.clear();
    if (dbus_) {
        dbus_->kill(SIGTERM);
        if (dbus_->wait(std::chrono::seconds(5)) < 0) dbus_->kill(SIGKILL);
    }
    if (sway_) {
        sway_->kill(SIGTERM);
        if (sway_->wait(std::chrono::seconds(10)) < 0) sway_->kill(SIGKILL);
    }
    // What the user's processes left in the scratch directory goes with it;
    // root removes it whoever owns the files.
}

// Only the compositor is killed and reaped; resetting sway_ makes the destructor skip it.
void Sway::kill() {
    if (!sway_) return;
    sway_->kill(SIGKILL);
    sway_->wait(std::chrono::seconds(10));
    sway_.reset();
}

// NO_AT_BRIDGE=1 by default; when a session bus exists, it is unset so clients start the
// accessibility bridge. An unset entry never reaches the client, because asUser passes only names
// with a value and env -i starts empty.
Env Sway::env() const {
    Env env{{"HOME", home_.path()}, {"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_},
            {"SWAYSOCK", swaysock_}, {"PATH", "/usr/bin:/bin"}, {"NO_AT_BRIDGE", "1"}, {"LANG", "C.UTF-8"}};
    if (!xDisplay_.empty()) env["DISPLAY"] = xDisplay_;
    if (!busAddress_.empty()) {
        env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
        env["NO_AT_BRIDGE"] = std::nullopt;
    }
    return env;
}

// Existing values are overwritten; XDG_RUNTIME_DIR is not needed here because both sockets are
// absolute paths.
void Sway::useInThisProcess() const {
    ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    ::setenv("SWAYSOCK", swaysock_.c_str(), 1);
}

namespace {

std::vector<std::string> asUser(uid_t uid, gid_t gid, const Env& env, const std::string& command) {
    // Entries without a value are left out, and env -i drops everything else, so the command sees
    // exactly env.
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid), "--init-groups", "/usr/bin/env", "-i"};
    for (const auto& [name, value] : env)
        if (value) argv.push_back(name + "=" + *value);
    argv.insert(argv.end(), {"/bin/sh", "-c", command});
    return argv;
}

}  // namespace

std::string Sway::run(const std::string& command, bool mustSucceed) const {
    std::string line;
    // Each argument is quoted on its own so the outer /bin/sh rebuilds the same argv; the empty
    // Env given to run does not matter because env -i clears it.
    for (const std::string& arg : asUser(uid_, gid_, env(), command)) line += shellQuote(arg) + " ";
    return testing_support::run(line, {}, mustSucceed);
}

std::unique_ptr<Child> Sway::agent(const Env& extra) const {
    Env env = this->env();
    // extra overrides the client environment name by name; an unset value there removes the
    // variable. exec replaces the shell so signals reach the agent, and stdin stays open for
    // requests.
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Child>(asUser(uid_, gid_, env, "exec " + shellQuote(DESKHAND_BIN)));
}

Child& Sway::spawn(const std::string& command) {
    // Each client is held through a unique_ptr, so the returned reference stays valid as clients_
    // grows, until the Sway object is destroyed.
    clients_.push_back(std::make_unique<Child>(asUser(uid_, gid_, env(), command)));
    clients_.back()->closeStdin();
    return *clients_.back();
}

nlohmann::json Sway::msg(const std::string& type, const std::string& payload) const {
    // An empty payload adds no argument. A failed or unreachable swaymsg yields a discarded value
    // rather than a test failure.
    std::string out = testing_support::run("swaymsg -s " + shellQuote(swaysock_) + " -r -t " + type +
                                               (payload.empty() ? "" : " " + shellQuote(payload)),
                                           {}, false);
    return nlohmann::json::parse(out, nullptr, false);
}

void Sway::command(const std::string& command) const {
    auto reply = msg("command", command);
    // swaymsg replies with one entry per command, so "a; b" where b fails counts as refused; an
    // empty or non-array reply fails too. EXPECT_TRUE lets the test continue.
    bool success = reply.is_array() && !reply.empty();
    if (success)
        for (const auto& r : reply) success = success && r.value("success", false);
    EXPECT_TRUE(success) << command << " → " << reply.dump();
}

std::optional<nlohmann::json> Sway::waitForWindow(const std::string& title, std::chrono::milliseconds deadline) const {
    auto end = Clock::now() + deadline;
    // The clock is checked first, so a zero deadline returns none without asking sway; polls every
    // 20 ms.
    while (Clock::now() < end) {
        auto tree = msg("get_tree");
        if (tree.is_object()) {
            auto found = swayNodes(tree, [&](const nlohmann::json& n) {
                // Containers without a title carry a non-string name, so the type is checked
                // first; the window must also be visible, and the first match in depth-first order
                // is returned.
                return n.value("name", nlohmann::json()).is_string() && n["name"] == title && n.value("visible", false);
            });
            if (!found.empty()) return found.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool Sway::waitForFocus(const std::string& title, std::chrono::milliseconds deadline) const {
    auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        auto tree = msg("get_tree");
        if (tree.is_object() && !swayNodes(tree, [&](const nlohmann::json& n) {
                                    // A node whose name is not that string never matches, so
                                    // focused workspaces and containers are ignored.
                                    return n.value("focused", false) && n.value("name", nlohmann::json()) == title;
                                }).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace testing_support
