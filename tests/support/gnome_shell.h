// A private headless GNOME Shell for one test, through tools/gnome-headless.sh:
// its own runtime directory, HOME, session and system buses, PipeWire,
// virtual monitors side by side and Xwayland. Clients and the agent run as
// root in its environment. Everything is stopped when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

struct GnomeMonitor {
    int width, height;  // the mode in pixels
    double scale = 1;   // the nearest scale mutter offers for the mode
};

class GnomeShell {
public:
    struct Options {
        // Meta-0, Meta-1 …: laid out left to right in this order.
        std::vector<GnomeMonitor> monitors = {{1280, 720}, {1024, 768}};
        // The layout in logical points (scale-monitor-framebuffer), with
        // fractional scales; without it a scaled monitor is laid out in pixels.
        bool fractional = false;
        // The keyboard's XKB layout ("de", "fr+azerty"); empty: us.
        std::string layout = "";
    };

    GnomeShell() : GnomeShell(Options{}) {}
    explicit GnomeShell(const Options& options);
    ~GnomeShell();
    GnomeShell(const GnomeShell&) = delete;
    GnomeShell& operator=(const GnomeShell&) = delete;

    // False when the shell could not be started (the test should fail).
    bool ok() const { return ok_; }
    // Xwayland's display (":N").
    std::string xDisplay() const;
    // A directory the test and its clients can write (the session's HOME).
    std::string scratch() const;

    // The session's environment: WAYLAND_DISPLAY, DISPLAY, XAUTHORITY, the
    // buses, XDG_RUNTIME_DIR, HOME, XDG_CURRENT_DESKTOP=GNOME, PATH, LANG.
    Env env() const;
    // Points this process at the session: for tests that call the backend
    // directly.
    void useInThisProcess() const;

    // Starts the agent in the session with `extra` on top of its environment.
    std::unique_ptr<Child> agent(const Env& extra = {}) const;
    // Runs a shell command in the session to completion; its stdout.
    std::string run(const std::string& command, bool mustSucceed = true) const;
    // Starts a shell command in the session; stopped with the shell.
    Child& spawn(const std::string& command);
    // gdbus call on the session bus; its output, empty when the call failed.
    std::string call(const std::string& dest, const std::string& path, const std::string& method,
                     const std::string& args = "") const;

    // Stops gnome-shell and starts a new one on the same buses (a compositor
    // restart); false when the new one did not come up.
    bool restart();

private:
    std::unique_ptr<Child> harness_;
    Env env_;
    std::vector<std::unique_ptr<Child>> clients_;
    bool ok_ = false;
};

}  // namespace testing_support
