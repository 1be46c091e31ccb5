// Independent witnesses of input on a private headless GNOME Shell: a GTK3
// window under Xwayland, full screen on one monitor, that logs what reaches
// it in root (global) coordinates (apps/x_witness.py); and xterm running
// `cat > file`.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/gnome_shell.h"
#include "support/sway.h"  // shellQuote

namespace gnome_witness {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class XWitness {
public:
    // mode: "pointer" (logs pointer and keys) or "text" (a text view);
    // backend: GDK's, "wayland" for a native client.
    XWitness(GnomeShell& shell, const std::string& title, int monitor, const std::string& mode = "pointer",
             const std::string& backend = "x11")
        : child_(shell.spawn("GDK_BACKEND=" + backend + " exec /usr/bin/python3 " DESKHAND_SOURCE_DIR
                             "/tests/gnome/apps/x_witness.py " + title + " " + std::to_string(monitor) + " " + mode)) {
        EXPECT_TRUE(waitForLine("ready", std::chrono::seconds(30))) << title << ": " << child_.stderrText();
    }

    pid_t pid() const { return child_.pid(); }

    // Reads lines until one satisfies `match` or the deadline passes; every
    // line read is kept.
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
    bool waitForLine(const std::string& exact, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        return waitFor([&](const std::string& l) { return l == exact; }, deadline);
    }
    // The lines read so far that start with `prefix`, in order.
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& l : lines_)
            if (l.starts_with(prefix)) found.push_back(l);
        return found;
    }
    std::string log() const {
        std::ostringstream s;
        for (const auto& l : lines_) s << l.substr(0, 200) << "\n";
        return s.str();
    }
    void clear() { lines_.clear(); }

private:
    Child& child_;
    std::vector<std::string> lines_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// xterm under Xwayland running `cat > file` without line editing or echo,
// so every typed byte reaches the file as it comes (Return as '\n').
class XtermCat {
public:
    XtermCat(GnomeShell& shell, const std::string& title) : file_(shell.scratch() + "/" + title + ".txt") {
        shell.spawn("exec xterm -u8 -title " + title + " -e sh -c " +
                    shellQuote("stty -icanon -echo; exec cat > " + file_));
        // Up once cat reads and xterm has the focus.
        auto end = Clock::now() + std::chrono::seconds(30);
        bool focused = false;
        while (Clock::now() < end) {
            if (std::ifstream(file_) &&
                shell.run("xdotool getactivewindow getwindowname 2>/dev/null", false) == title + "\n") {
                focused = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(focused) << "xterm did not come up focused";
    }

    // Types `probe` with `type` until some of it reaches the file: xterm has
    // the keyboard then (X's active window is set before the compositor's
    // keyboard focus arrives). What arrived is left out of the contents.
    void prime(const std::function<void(const std::string&)>& type) {
        auto end = Clock::now() + std::chrono::seconds(30);
        while (readFile(file_).empty() && Clock::now() < end) {
            type(".");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_FALSE(readFile(file_).empty()) << "nothing typed reached xterm";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        skip_ = readFile(file_).size();
    }

    // Waits until the file holds at least `bytes` bytes, or the deadline; its contents.
    std::string waitFor(size_t bytes, std::chrono::milliseconds deadline = std::chrono::seconds(60)) const {
        auto end = Clock::now() + deadline;
        std::string got;
        for (;;) {
            got = contents();
            if (got.size() >= bytes || Clock::now() > end) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::string contents() const { return readFile(file_).substr(std::min(skip_, readFile(file_).size())); }

private:
    std::string file_;
    size_t skip_ = 0;
};

}  // namespace gnome_witness
