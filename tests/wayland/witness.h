// Independent witnesses of input on a private headless sway: a GTK3 window
// under Wayland that logs what reaches it (apps/gtk_witness.py), placed as a
// floating window where the test wants it.
#pragma once

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sway.h"

namespace wayland_witness {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class GtkWitness {
public:
    // mode: "pointer" (logs pointer and keys), "text" (a text view) or
    // "form" (widgets for the accessibility tests). `environment`: shell
    // assignments to run it with ("GDK_BACKEND=x11 " for Xwayland).
    GtkWitness(Sway& sway, const std::string& title, const std::string& mode, int x, int y, int width, int height,
               const std::string& environment = "")
        : sway_(sway), title_(title),
          child_(sway.spawn(environment + "exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/wayland/apps/gtk_witness.py " +
                            shellQuote(title) + " " + mode + " " + std::to_string(width) + " " +
                            std::to_string(height))) {
        EXPECT_TRUE(waitFor([](const std::string& l) { return l == "ready"; })) << child_.stderrText();
        auto node = sway.waitForWindow(title);
        EXPECT_TRUE(node) << title << " never showed in the tree";
        // Floating at its place and size, focused; asked again each second
        // until the tree says so (a busy client may answer a request late).
        std::string place = "[title=\"^" + title + "$\"] floating enable, resize set " + std::to_string(width) +
                            " " + std::to_string(height) + ", move absolute position " + std::to_string(x) + " " +
                            std::to_string(y) + ", focus";
        auto end = Clock::now() + std::chrono::seconds(20);
        auto asked = Clock::time_point{};
        for (;;) {
            if (Clock::now() - asked > std::chrono::seconds(1)) {
                sway.command(place);
                asked = Clock::now();
            }
            auto n = sway.waitForWindow(title);
            if (n && (*n)["rect"]["x"] == x && (*n)["rect"]["y"] == y && (*n)["rect"]["width"] == width &&
                (*n)["rect"]["height"] == height) {
                node_ = *n;
                break;
            }
            if (Clock::now() > end) {
                ADD_FAILURE() << title << " did not move to " << x << "," << y << " at " << width << "x" << height
                              << ": " << (n ? (*n)["rect"].dump() : "gone");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(sway.waitForFocus(title));
    }

    // The window's surface origin in the layout.
    int left() const { return node_.is_object() ? int(node_["rect"]["x"]) + int(node_["window_rect"]["x"]) : 0; }
    int top() const { return node_.is_object() ? int(node_["rect"]["y"]) + int(node_["window_rect"]["y"]) : 0; }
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

    const std::vector<std::string>& lines() const { return lines_; }
    std::string errors() { return child_.stderrText(); }
    std::string log() const {
        std::ostringstream s;
        for (const auto& l : lines_) s << l.substr(0, 200) << "\n";
        return s.str();
    }
    // Forgets the lines read so far.
    void clear() { lines_.clear(); }

private:
    Sway& sway_;
    std::string title_;
    Child& child_;
    nlohmann::json node_;
    std::vector<std::string> lines_;
};

}  // namespace wayland_witness
