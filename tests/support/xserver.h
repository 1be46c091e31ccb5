// A private X server for one test: Xvfb on a display number it picks itself,
// optionally a window manager (openbox) and a D-Bus session bus, and the
// clients the test starts. Everything is stopped when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

struct Monitor {
    std::string name;
    int x, y, width, height;
    bool primary = false;
};

class XServer {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        bool windowManager = false;
        bool dbus = false;
        // XDG_DATA_DIRS of the session bus: where it finds the services it
        // starts on demand. Empty: the inherited one.
        std::string busDataDirs = {};
    };

    XServer() : XServer(Options{}) {}
    explicit XServer(const Options& options);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when the server could not be started (the test should fail).
    bool ok() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }
    // The environment of a client of this server: DISPLAY, the session bus,
    // the accessibility bridge on.
    Env env() const;

    // Runs a command to completion with the client environment; its stdout.
    std::string run(const std::string& command, bool mustSucceed = true) const;
    // Starts a client in the background; stopped with the server.
    Child& spawn(const std::string& command);
    // The session bus daemon's process, or -1 without one.
    pid_t busPid() const;
    // Starts the session's accessibility bus and waits until the root window
    // tells its address (toolkits that look only there, like Qt, need it
    // before they start); false when it does not appear.
    bool startAccessibilityBus() const;
    // Stops the session bus, as when a desktop session ends under its clients.
    void stopBus();
    // Starts the agent on this server.
    std::unique_ptr<Child> agent() const;

    // Replaces the monitors by these (xrandr --setmonitor); the screen must
    // already be large enough to hold them.
    void setMonitors(const std::vector<Monitor>& monitors);

    // Waits until a top-level window whose WM_NAME matches appears; its id
    // (0 on timeout).
    unsigned long waitForWindow(const std::string& name, int timeoutMs = 20000) const;

private:
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> dbus_;
    std::string busAddress_;
    std::vector<std::unique_ptr<Child>> clients_;
    std::string display_;
};

}  // namespace testing_support
