// A private headless sway for one test: its own unprivileged user (sway
// refuses to run as root), its own runtime directory, outputs placed side by
// side, and the clients the test starts as that user. Everything is stopped
// when the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

struct SwayOutput {
    int width, height, x, y;  // the mode in pixels; the place in the layout
    int scale = 1;            // the layout size is the mode divided by it
};

class Sway {
public:
    struct Options {
        // HEADLESS-1, HEADLESS-2 …: two outputs of different sizes side by side.
        std::vector<SwayOutput> outputs = {{1280, 720, 0, 0}, {1024, 768, 1280, 0}};
        bool xwayland = false;
        std::string config = "";  // more configuration lines
        // A session bus of the user's (the accessibility bus starts from
        // it), and clients with the accessibility bridge on.
        bool dbus = false;
    };

    // The user clients and the compositor run as.
    static constexpr const char* user = "deskhand-test";

    Sway() : Sway(Options{}) {}
    explicit Sway(const Options& options);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // False when the compositor could not be started (the test should fail).
    bool ok() const { return ok_; }
    // The compositor's Wayland socket and IPC socket, as absolute paths.
    const std::string& socket() const { return socket_; }
    const std::string& swaysock() const { return swaysock_; }
    // Xwayland's display (":N"), when started with xwayland.
    const std::string& xDisplay() const { return xDisplay_; }
    // A directory the test's user and the test can both write.
    std::string scratch() const { return home_.path(); }

    // The environment of a client: the runtime directory, the Wayland
    // display, SWAYSOCK, HOME, PATH; DISPLAY too with Xwayland.
    Env env() const;
    // Points this process at the compositor (WAYLAND_DISPLAY as an absolute
    // path, SWAYSOCK): for backend tests that call the backend directly.
    void useInThisProcess() const;

    // Starts the agent as the user, in this session (the user's session bus
    // and accessibility bus are for the user alone), with `extra` on top of
    // the client environment.
    std::unique_ptr<Child> agent(const Env& extra = {}) const;

    // Runs a shell command as the user to completion; its stdout.
    std::string run(const std::string& command, bool mustSucceed = true) const;
    // Starts a shell command as the user; stopped with the compositor.
    Child& spawn(const std::string& command);
    // swaymsg -t TYPE [PAYLOAD], parsed.
    nlohmann::json msg(const std::string& type, const std::string& payload = {}) const;
    // A sway command; fails the test when sway refuses it.
    void command(const std::string& command) const;

    // Waits until a visible window whose title is `title` is in the tree; that
    // node, or none when the deadline passed.
    std::optional<nlohmann::json> waitForWindow(const std::string& title,
                                                std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    // Waits until the window titled `title` is focused; false at the deadline.
    bool waitForFocus(const std::string& title, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    // Ends the compositor now (SIGKILL), leaving the clients to their fate.
    void kill();

private:
    TempDir home_;
    std::string runtime_, socket_, swaysock_, xDisplay_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::unique_ptr<Child> sway_;
    std::unique_ptr<Child> dbus_;
    std::string busAddress_;
    std::vector<std::unique_ptr<Child>> clients_;
    bool ok_ = false;
};

// Every node of a sway tree, depth first, that satisfies pred.
std::vector<nlohmann::json> swayNodes(const nlohmann::json& tree,
                                      const std::function<bool(const nlohmann::json&)>& pred);

// Single-quotes a string for /bin/sh.
std::string shellQuote(const std::string& s);

}  // namespace testing_support
