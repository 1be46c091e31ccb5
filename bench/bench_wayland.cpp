// The Wayland backend on a private headless sway, side by side with the
// usual tools in one run:
//   typing: 5,000 mixed characters by the backend (16 UTF-16 units a key
//     event, 12 ms after each, as the agent paces them) and by wtype, each
//     into its own foot running `cat > file`: characters delivered, time;
//   screenshot of a 1920×1080 output: grim to PPM and to PNG (a process per
//     picture, as a host would run it), against the backend's own pipeline
//     in process (screencopy, scale to 1280 wide, JPEG): the floor; and
//     the whole agent's screenshot request, from request line to reply
//     line, for the same output, width and quality.
// Targets: every character delivered; the pipeline ≥ 5× faster than grim's
// PNG; the agent's request within 1.5× of the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"
#include "support/sway.h"
#include "wayland/typing.h"

using namespace testing_support;
using namespace wayland_witness;
namespace wl = platform::wayland;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Code points of a UTF-8 text.
size_t characters(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void typing(Sway& sway) {
    std::u32string text = mixedText(5000);
    std::string want = utf8(text);
    std::u16string units = utf16(text);
    {
        FootCat foot(sway, "bench-agent");
        auto start = Clock::now();
        for (size_t at = 0, n = 0; at < units.size(); at += n) {
            n = std::min<size_t>(16, units.size() - at);
            if (n == 16 && units[at + 15] >= 0xD800 && units[at + 15] <= 0xDBFF) n = 15;
            for (bool down : {true, false}) {
                auto event = wl::CGEventCreateKeyboardEvent(nullptr, 0, down);
                platform::CGEventKeyboardSetUnicodeString(*event, units.data() + at, n);
                wl::CGEventPost(platform::kCGHIDEventTap, *event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
        double posted = since(start);
        std::string got = foot.waitFor(want.size(), std::chrono::seconds(60));
        double arrived = since(start);
        std::printf("typing, backend: %zu of %zu characters, %s, posted in %.2f s, arrived in %.2f s\n",
                    characters(got), text.size(), got == want ? "exact" : "NOT exact", posted, arrived);
    }
    {
        FootCat foot(sway, "bench-wtype");
        std::string file = sway.scratch() + "/bench-text.txt";
        std::ofstream(file, std::ios::binary) << want;
        auto start = Clock::now();
        sway.run("wtype -  < " + file, false);
        double posted = since(start);
        std::string got = foot.waitFor(want.size(), std::chrono::seconds(60));
        std::printf("typing, wtype:   %zu of %zu characters, %s, ran %.2f s\n", characters(got), text.size(),
                    got == want ? "exact" : "NOT exact", posted);
    }
}

void screenshot(Sway& sway) {
    sway.spawn("exec foot --title=busy sh -c 'ls -lR /usr/include | head -300; sleep 600'");
    sway.waitForWindow("busy");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int rounds = 15;
    for (const char* format : {"ppm", "png"}) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            auto start = Clock::now();
            sway.run(std::string("grim -t ") + format + " -o HEADLESS-1 " + sway.scratch() + "/shot." + format);
            times.push_back(since(start) * 1000);
        }
        std::printf("screenshot, grim to %s: median %.1f ms\n", format, median(times));
    }
    auto content = wl::getShareableContent(false, true);
    if (!content.content || content.content->displays.empty()) {
        std::printf("screenshot, backend: no display\n");
        return;
    }
    platform::SCDisplay d = content.content->displays[0];
    std::vector<double> copy, full;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto raw = wl::captureImage({d, {}}, {d.width, d.height, true});
        copy.push_back(since(start) * 1000);
        start = Clock::now();
        auto image = wl::captureImage({d, {}}, {1280, 720, true});
        auto jpeg = image.image ? wl::jpeg(*image.image, 0.8) : std::nullopt;
        full.push_back(since(start) * 1000);
        if (!jpeg) std::printf("screenshot, backend: failed\n");
    }
    std::printf("screenshot, backend screencopy of %lldx%lld: median %.1f ms\n", (long long)d.width,
                (long long)d.height, median(copy));
    double floor = median(full);
    std::printf("screenshot, backend screencopy + scale to 1280 + JPEG: median %.1f ms\n", floor);

    // The agent, as a host runs it in this session.
    Child agent({DESKHAND_BIN}, {{"WAYLAND_DISPLAY", sway.socket()}, {"SWAYSOCK", sway.swaysock()},
                                 {"DISPLAY", std::nullopt}, {"DESKHAND_BACKEND", std::nullopt}});
    const nlohmann::json request = {{"op", "screenshot"}, {"display", 0}, {"max_width", 1280}, {"quality", 0.8}};
    agent.request(request);  // the first one connects and sets up
    std::vector<double> whole;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto reply = agent.request(request);
        whole.push_back(since(start) * 1000);
        if (reply.value("width", 0) != 1280) std::printf("screenshot, agent: failed: %.200s\n", reply.dump().c_str());
    }
    double agentTime = median(whole);
    std::printf("screenshot, agent request to reply: median %.1f ms, %.2f× the floor (target ≤ 1.5×)\n", agentTime,
                agentTime / floor);
}

}  // namespace

// Both parts, or the one named: bench_wayland [typing|screenshot].
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    Sway sway(Sway::Options{{{1920, 1080, 0, 0}}});
    if (!sway.ok()) return 1;
    sway.useInThisProcess();
    if (only.empty() || only == "typing") typing(sway);
    if (only.empty() || only == "screenshot") screenshot(sway);
    wl::disconnect();
    return 0;
}
