// Windows executables under Wine for one test: a private Wine prefix over
// the one the whole run shares (booted once, under the build folder), its
// own wineserver, optionally a private X server for its windows, and the
// programs the test starts with pipes on their standard streams. Everything
// is stopped, the wineserver included, when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

namespace testing_support {

class Wine {
public:
    struct Options {
        // A private Xvfb for the programs' windows (and Wine's desktop
        // process); without one they run with no display at all.
        bool display = true;
        int width = 1280;
        int height = 800;
    };

    Wine() : Wine(Options{}) {}
    explicit Wine(const Options& options);
    ~Wine();
    Wine(const Wine&) = delete;
    Wine& operator=(const Wine&) = delete;

    // False when the prefix or the X server could not be made (the test
    // should fail).
    bool ok() const { return ok_; }
    // WINEPREFIX of this test.
    const std::string& prefix() const { return prefix_; }
    // The X server, or null without a display.
    const XServer* display() const { return x_.get(); }
    // The environment of a Windows program here: the prefix, Wine kept
    // quiet and from fetching or installing anything, the display.
    Env env() const;

    // Starts a Windows executable (a path on this machine) with pipes on
    // its standard streams; ended with the object if still running.
    std::unique_ptr<Child> start(const std::string& exe, const std::vector<std::string>& args = {},
                                 const Env& extra = {}) const;

    // The Windows path Wine gives a path on this machine (Z:\…).
    static std::string windowsPath(const std::string& path);

private:
    bool ok_ = false;
    std::unique_ptr<XServer> x_;
    std::string prefix_;
};

// True when Wine is installed (/usr/bin/wine).
bool wineInstalled();

// The prefix the run shares, booted (wineboot -i) on first use under an
// exclusive lock, so test processes side by side boot it once; empty and a
// test failure when booting fails.
std::string sharedWinePrefix();

}  // namespace testing_support
