// Witnesses for the GNOME window and element tests: the GTK 3 form
// (apps/shell_form.py) under Wayland or Xwayland, and the shown windows as
// the deskhand shell extension reports them (apps/shell_windows.py).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/gnome_shell.h"

namespace shell_witness {

using namespace testing_support;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

inline Box boxOf(const Json& r) { return {r[0], r[1], r[2], r[3]}; }

// The shown windows, front to back, as the extension reports them: each
// with pid, frame, client, buffer (stage coordinates), focused, x11 …, and
// the stage's origin; or {"error": NAME}.
inline Json shownWindows(const GnomeShell& shell, const std::string& token = "") {
    std::string out = shell.run("/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/gnome/apps/shell_windows.py " + token);
    return Json::parse(out, nullptr, false);
}

// The window of a process, from the front; null when it shows none.
inline Json windowOf(const Json& shown, pid_t pid) {
    if (shown.contains("windows"))
        for (const Json& w : shown["windows"])
            if (w["pid"] == pid) return w;
    return nullptr;
}

// The GTK 3 form with its accessibility bridge on, under Wayland or (with
// x11) Xwayland. Its widgets are told in its window's own coordinates.
class Form {
public:
    // An X11 client asks to be placed at `at` (root coordinates). Without
    // listed, the form is not waited for in the shell's list (there may be
    // no extension to list it).
    Form(GnomeShell& shell, const std::string& title, int width, int height, bool x11 = false,
         std::optional<std::pair<int, int>> at = std::nullopt, bool listed = true)
        : shell_(shell),
          child_(shell.spawn(std::string("exec env -u NO_AT_BRIDGE ") + (x11 ? "GDK_BACKEND=x11 " : "GDK_BACKEND=wayland WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-wayland-deskhand} ") +
                             "/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/gnome/apps/shell_form.py '" + title +
                             "' " + std::to_string(width) + " " + std::to_string(height) +
                             (at ? " " + std::to_string(at->first) + " " + std::to_string(at->second) : ""))),
          x11_(x11) {
        auto end = Clock::now() + std::chrono::seconds(30);
        while (auto line = child_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
            lines_ += *line + "\n";
            std::istringstream in(*line);
            std::string word, name;
            Box b;
            if (in >> word >> name >> b.x >> b.y >> b.w >> b.h && word == "geometry") widgets_[name] = b;
            std::istringstream sized(*line);
            int w, h;
            if (sized >> word && word == "size" && sized >> w >> h) size_ = {w, h};
            if (*line == "ready") break;
        }
        EXPECT_EQ(widgets_.size(), 3u) << title << ": " << lines_ << child_.stderrText();
        if (!listed) return;
        // Shown once the shell lists it.
        auto shownBy = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < shownBy && window().is_null())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(window().is_null()) << title << " never showed in the shell";
    }

    pid_t pid() const { return child_.pid(); }
    // Its window as the shell shows it now.
    Json window() const { return windowOf(shownWindows(shell_), pid()); }
    // Its frame in the global space (the primary monitor's top-left at 0,0).
    Box frame() const {
        Json shown = shownWindows(shell_);
        Json w = windowOf(shown, pid());
        if (w.is_null()) return {};
        Box f = boxOf(w["frame"]);
        return {f.x - int(shown["origin"][0]), f.y - int(shown["origin"][1]), f.w, f.h};
    }
    // A widget in the global space: where the form says it lies in its
    // window, from where mutter has that window (a Wayland client's surface
    // is its buffer, shadow included, in units of the surface's scale; an
    // X11 client's window is its client rectangle inside mutter's frame).
    Box widget(const std::string& name) const {
        Json shown = shownWindows(shell_);
        Json w = windowOf(shown, pid());
        auto found = widgets_.find(name);
        if (w.is_null() || found == widgets_.end()) return {};
        Box base = boxOf(x11_ ? w["client"] : w["buffer"]);
        double s = scaleIn(w);
        Box b = found->second;
        return {int(b.x * s) + base.x - int(shown["origin"][0]), int(b.y * s) + base.y - int(shown["origin"][1]),
                int(b.w * s), int(b.h * s)};
    }
    // Stage units per unit of the form's own coordinates: its buffer's
    // width over its own (1 for an X11 client: Xwayland's root is the stage).
    double surfaceScale() const { return scaleIn(window()); }
    // A global point in the form's own coordinates, as mutter has the form now.
    std::pair<double, double> local(int x, int y) const {
        Json shown = shownWindows(shell_);
        Json w = windowOf(shown, pid());
        if (w.is_null()) return {-1, -1};
        Box base = boxOf(x11_ ? w["client"] : w["buffer"]);
        double s = scaleIn(w);
        return {(x + int(shown["origin"][0]) - base.x) / s, (y + int(shown["origin"][1]) - base.y) / s};
    }
    // The next "press X Y" line's point; none by the deadline.
    std::optional<std::pair<double, double>> nextPress(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        auto end = Clock::now() + deadline;
        while (auto line = child_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::max(end - Clock::now(), Clock::duration(std::chrono::milliseconds(1)))))) {
            lines_ += *line + "\n";
            std::istringstream in(*line);
            std::string word;
            double x, y;
            if (in >> word >> x >> y && word == "press") return std::pair{x, y};
        }
        return std::nullopt;
    }
    // Waits for a line the form prints, keeping what it read.
    bool waitForLine(const std::string& wanted, std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        auto end = Clock::now() + deadline;
        while (auto line = child_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::max(end - Clock::now(), Clock::duration(std::chrono::milliseconds(1)))))) {
            lines_ += *line + "\n";
            if (*line == wanted) return true;
        }
        return false;
    }
    const std::string& log() const { return lines_; }

private:
    double scaleIn(const Json& w) const {
        if (x11_ || w.is_null() || size_.first <= 0) return 1;
        return double(boxOf(w["buffer"]).w) / size_.first;
    }

    GnomeShell& shell_;
    Child& child_;
    bool x11_;
    std::pair<int, int> size_;  // the form's own size ("size" line)
    std::map<std::string, Box> widgets_;
    std::string lines_;
};

}  // namespace shell_witness
