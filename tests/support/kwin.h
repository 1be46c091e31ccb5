// A private virtual KWin for one test: its own runtime directory, session
// bus, home and configuration; KWin's virtual outputs side by side with
// Xwayland; and the desktop file that grants the agent KWin's privileged
// interfaces. Everything is stopped when the object goes. Runs as root with
// no display.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

class KWin {
public:
    struct Options {
        // Outputs of this size, side by side from 0,0 (KWin's virtual
        // outputs all have one size).
        int width = 1280, height = 720, outputs = 2;
        // Every output's scale: its size in the layout is the size above.
        double scale = 1;
        // The agent gets the desktop file that grants it fake input, window
        // management, the screencast and ScreenShot2.
        bool grant = true;
        // Other executables granted the same (benchmarks calling KWin in
        // process).
        std::vector<std::string> alsoGrant = {};
        // The keyboard layout KWin gives the seat (kxkbrc), empty: its default.
        std::string layout = "";
        // Clients with the accessibility bridge on.
        bool accessibility = false;
        // PipeWire and WirePlumber in the session (KWin's screencast needs
        // them).
        bool pipewire = true;
    };

    KWin() : KWin(Options{}) {}
    explicit KWin(const Options& options);
    ~KWin();
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;

    // False when KWin could not be started (the test should fail).
    bool ok() const { return ok_; }
    // Xwayland's display (":N").
    const std::string& xDisplay() const { return xDisplay_; }
    // A directory the test may write.
    std::string scratch() const { return home_.path(); }
    // What KWin wrote so far.
    std::string log() const;

    // The environment of a client: the runtime directory, the Wayland and
    // X displays, the session bus, HOME, PATH, XDG_CURRENT_DESKTOP=KDE.
    Env env() const;
    // Points this process at the compositor and its bus: for tests that
    // call the backend directly (the test executable is then granted, not
    // the agent).
    void useInThisProcess() const;

    // Starts the agent in this session with `extra` on top of the client
    // environment.
    std::unique_ptr<Child> agent(const Env& extra = {}) const;
    // Runs a shell command in the session to completion; its stdout.
    std::string run(const std::string& command, bool mustSucceed = true) const;
    // Starts a shell command in the session; stopped with the compositor.
    Child& spawn(const std::string& command);
    // Runs a KWin script (JavaScript) once, through KWin's scripting over
    // D-Bus; false when KWin refused it.
    bool runScript(const std::string& javascript) const;
    // Waits until an X window titled `title` is mapped under Xwayland; its
    // id, or empty at the deadline.
    std::string waitForXWindow(const std::string& title,
                               std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

    // Ends KWin now (SIGKILL), leaving the clients to their fate.
    void kill();
    // Ends KWin now and starts a new one on the same socket and session bus
    // (its Wayland clients are lost with it, its Xwayland may have another
    // display); false when it doesn't come up, as ok() tells after.
    bool restart();

private:
    bool startPipeWire(std::chrono::steady_clock::time_point deadline);
    bool start(std::chrono::steady_clock::time_point deadline);

    Options options_;
    TempDir home_;
    std::string runtime_, xDisplay_, busAddress_, dataDirs_;
    std::unique_ptr<Child> dbus_;
    // PipeWire and its session manager, as a Plasma session has them: KWin's
    // screencast streams go through them.
    std::unique_ptr<Child> pipewire_, wireplumber_;
    std::unique_ptr<Child> kwin_;
    std::vector<std::unique_ptr<Child>> clients_;
    bool accessibility_ = false;
    bool ok_ = false;
};

}  // namespace testing_support
