// GNOME screenshots on a private headless GNOME Shell with one 1920×1080
// monitor, side by side in one run:
//   the backend's resident stream in process: the first capture (the stream
//     starts and waits for its first frame), then the latest frame at full
//     size, and scaled to 1280 wide + JPEG (the floor);
//   the whole agent's screenshot request, from request line to reply line,
//     for the same width and quality;
//   a one-shot ScreenCast grab: a session of its own and gst-launch's
//     pipewiresrc, as a tool without a resident stream would do it;
//   GNOME Shell's own Screenshot call (answered only to GNOME's own tools).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "gnome/screencast_grab.h"
#include "platform/common/image.h"
#include "platform/gnome/gnome.h"
#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"
#include "support/gnome_shell.h"

using namespace testing_support;
namespace gn = platform::gnome;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const int rounds = 15;

double backend(GnomeShell& shell) {
    auto content = gn::screenCast.content(lnx::noDesktopWindows);
    if (!content.content || content.content->displays.empty()) {
        std::printf("screenshot, backend: no display\n");
        return 0;
    }
    platform::SCDisplay d = content.content->displays[0];
    auto start = Clock::now();
    auto first = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {d.width, d.height, true});
    std::printf("screenshot, backend first capture (stream start + first frame): %.1f ms%s\n", ms(start),
                first.image ? "" : " FAILED");
    std::vector<double> copy, full;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        auto raw = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {d.width, d.height, true});
        copy.push_back(ms(start));
        start = Clock::now();
        auto image = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {1280, 720, true});
        auto jpeg = image.image ? platform::encodeJpeg(image.image->pixels, image.image->width, image.image->height,
                                                      image.image->stride, 0.8)
                                : std::nullopt;
        full.push_back(ms(start));
        if (!jpeg) std::printf("screenshot, backend: failed\n");
    }
    std::printf("screenshot, backend latest frame copied at %lldx%lld: median %.2f ms\n", (long long)d.width,
                (long long)d.height, median(copy));
    double floor = median(full);
    std::printf("screenshot, backend latest frame + scale to 1280 + JPEG: median %.1f ms\n", floor);
    return floor;
}

void agent(GnomeShell& shell, double floor) {
    auto agent = shell.agent();
    const nlohmann::json request = {{"op", "screenshot"}, {"display", 0}, {"max_width", 1280}, {"quality", 0.8}};
    auto start = Clock::now();
    auto first = agent->request(request);
    std::printf("screenshot, agent first request (session + stream start): %.1f ms%s\n", ms(start),
                first.value("width", 0) == 1280 ? "" : (" FAILED: " + first.dump().substr(0, 200)).c_str());
    std::vector<double> whole;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        auto reply = agent->request(request);
        whole.push_back(ms(start));
        if (reply.value("width", 0) != 1280) std::printf("screenshot, agent: failed: %.200s\n", reply.dump().c_str());
    }
    double agentTime = median(whole);
    std::printf("screenshot, agent request to reply: median %.1f ms, %.2f× the floor\n", agentTime,
                floor > 0 ? agentTime / floor : 0.0);
}

void oneShot() {
    std::vector<double> times;
    std::string why;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto image = gnome_witness::screenCastGrab("Meta-0", 1920, 1080, &why);
        times.push_back(ms(start));
        if (image.pixels.empty()) {
            std::printf("screenshot, one-shot ScreenCast + gst-launch: failed: %s\n", why.c_str());
            return;
        }
    }
    std::printf("screenshot, one-shot ScreenCast session + gst-launch pipewiresrc: median %.0f ms\n", median(times));
}

void shellScreenshot(GnomeShell& shell) {
    std::string file = shell.scratch() + "/shell-shot.png";
    auto start = Clock::now();
    std::string reply = shell.run("gdbus call --session -d org.gnome.Shell.Screenshot -o /org/gnome/Shell/Screenshot "
                                  "-m org.gnome.Shell.Screenshot.Screenshot true false " + file + " 2>&1",
                                  false);
    double took = ms(start);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    std::printf("screenshot, GNOME Shell's Screenshot call: %.0f ms: %s\n", took, reply.c_str());
}

}  // namespace

int main() {
    GnomeShell shell(GnomeShell::Options{.monitors = {{1920, 1080}}});
    if (!shell.ok()) return 1;
    shell.useInThisProcess();
    // Something on the screen.
    shell.spawn("exec xterm -geometry 120x50+100+100 -e sh -c 'ls -lR /usr/include | head -300; sleep 600'");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double floor = backend(shell);
    if (gn::Context* c = gn::context()) c->frames.reset();
    agent(shell, floor);
    oneShot();
    shellScreenshot(shell);
    return 0;
}
