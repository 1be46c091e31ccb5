// An independent witness of input on a private virtual KWin: a GTK3 window
// under Xwayland that logs what reaches it (tests/wayland/apps/gtk_witness.py).
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/kwin.h"
#include "support/sway.h"

namespace kde_witness {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// A GTK3 window under Xwayland that logs what reaches it
// (tests/wayland/apps/gtk_witness.py), moved where the test wants it.
class Witness {
public:
    // mode: "pointer" (logs pointer and keys), "form" (widgets for the
    // accessibility tests) or "form-csd" (the same with GTK's own
    // decorations and shadow).
    // native: a Wayland client, placed by a KWin script (that KWin does as
    // it is told shows only in what the window sees); else under Xwayland.
    Witness(KWin& kwin, const std::string& title, int x, int y, int width, int height,
            const std::string& mode = "pointer", bool native = false)
        : child_(kwin.spawn(std::string(native ? "" : "GDK_BACKEND=x11 ") + "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR
                            "/tests/wayland/apps/gtk_witness.py " +
                            shellQuote(title) + " " + mode + " " + std::to_string(width) + " " + std::to_string(height))),
          title_(title),
          native_(native) {
        EXPECT_TRUE(waitFor([](const std::string& l) { return l == "ready"; })) << child_.stderrText();
        if (!native) {
            window_ = kwin.waitForXWindow(title);
            EXPECT_FALSE(window_.empty()) << title << " never mapped";
        }
        place(kwin, x, y);
    }

    // Moves the window's frame to x,y in the layout: a native window by a
    // KWin script (done in KWin's own time), an Xwayland one asked again
    // each second until X says it is there.
    void place(KWin& kwin, int x, int y) {
        if (native_) {
            EXPECT_TRUE(kwin.runScript("for (const w of workspace.clientList()) if (w.caption == \"" + title_ +
                                       "\") { let g = w.frameGeometry; g.x = " + std::to_string(x) + "; g.y = " +
                                       std::to_string(y) + "; w.frameGeometry = g; workspace.activeClient = w; }"));
            left_ = x;
            top_ = y;
            return;
        }
        auto end = Clock::now() + std::chrono::seconds(20);
        auto asked = Clock::time_point{};
        for (;;) {
            if (Clock::now() - asked > std::chrono::seconds(1)) {
                kwin.run("xdotool windowmove " + window_ + " " + std::to_string(x) + " " + std::to_string(y) +
                             " windowactivate " + window_,
                         false);
                asked = Clock::now();
            }
            std::string geometry = kwin.run("xdotool getwindowgeometry --shell " + window_, false);
            if (geometry.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
                geometry.find("Y=" + std::to_string(y) + "\n") != std::string::npos) {
                left_ = x;
                top_ = y;
                break;
            }
            if (Clock::now() > end) {
                ADD_FAILURE() << title_ << " did not move to " << x << "," << y << ": " << geometry;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    int left() const { return left_; }
    int top() const { return top_; }
    pid_t pid() const { return child_.pid(); }
    const std::string& window() const { return window_; }

    bool waitFor(const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        auto end = Clock::now() + deadline;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            auto line = child_.readLine(left);
            if (!line) return false;
            lines_.push_back(*line);
            if (match(*line)) return true;
        }
    }
    bool waitForLine(const std::string& exact) {
        return waitFor([&](const std::string& l) { return l == exact; });
    }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string log() const {
        std::string text;
        for (const auto& l : lines_) text += l.substr(0, 200) + "\n";
        return text;
    }
    // Ends the window's program.
    void close() { child_.kill(SIGTERM); }
    // Forgets the lines read so far.
    void clear() { lines_.clear(); }

private:
    Child& child_;
    std::string title_;
    bool native_ = false;
    std::string window_;
    std::vector<std::string> lines_;
    int left_ = 0, top_ = 0;
};

}  // namespace kde_witness
