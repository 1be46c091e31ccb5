// Median latency of app_at and element_at with twenty windows open, on a
// private X server with a window manager (and, for elements, a session bus
// and twenty GTK windows). Target: under 5 ms each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/gtk_form.h"
#include "support/xserver.h"

using namespace testing_support;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// element_at over the buttons of twenty GTK windows.
void elementAt() {
    XServer x({.width = 1920, .height = 1080, .windowManager = true, .dbus = true});
    if (!x.ok()) return;
    std::vector<Box> buttons;
    for (int i = 0; i < 20; ++i) buttons.push_back(startGtkForm(x, "form-" + std::to_string(i)).widgets["button"]);
    auto agent = x.agent();
    std::vector<double> times;
    int found = 0;
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        const Box& b = buttons[i % buttons.size()];
        auto start = std::chrono::steady_clock::now();
        Json reply = agent->request({{"op", "element_at"}, {"x", b.cx()}, {"y", b.cy()}});
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply["element"].is_object() && reply["element"].value("role", "") == "AXButton") ++found;
    }
    std::printf("element_at over a button (20 GTK windows): median %.3f ms, p90 %.3f ms (%d of %d found a button)\n",
                median(times), percentile(times, 0.9), found, rounds);
    agent->closeStdin();
    agent->wait();
}

}  // namespace

int main() {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    if (!x.ok()) return 1;
    // Twenty overlapping terminals across the screen.
    const int windows = 20;
    for (int i = 0; i < windows; ++i)
        x.spawn("exec xterm -T bench-" + std::to_string(i) + " -geometry 30x8+" + std::to_string(40 + i * 55) + "+" +
                std::to_string(40 + (i % 5) * 120));
    // Found by name is not yet shown: wait until each is viewable.
    for (int i = 0; i < windows; ++i)
        x.run("xdotool search --sync --onlyvisible --name '^bench-" + std::to_string(i) + "$'");

    auto agent = x.agent();
    const int rounds = 400;
    std::vector<double> over, bare;
    int found = 0;
    for (int i = 0; i < rounds; ++i) {
        // Over a window (a different one each time), and over the bare desktop.
        int wx = 60 + (i % windows) * 55, wy = 60 + ((i % windows) % 5) * 120;
        for (auto [px, py, into] : {std::tuple{wx, wy, &over}, std::tuple{1270, 790, &bare}}) {
            auto start = std::chrono::steady_clock::now();
            Json reply = agent->request({{"op", "app_at"}, {"x", px}, {"y", py}});
            into->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (into == &over && reply["app"].is_object()) ++found;
        }
    }
    std::printf("app_at over a window (%d windows): median %.3f ms, p90 %.3f ms (%d of %d found an owner)\n",
                windows, median(over), percentile(over, 0.9), found, rounds);
    std::printf("app_at over the bare desktop:        median %.3f ms, p90 %.3f ms\n", median(bare),
                percentile(bare, 0.9));
    agent->closeStdin();
    agent->wait();
    elementAt();
}
