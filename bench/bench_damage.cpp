// Screenshots after a change, in process on private Xvfb servers: the whole
// pipeline each time (read, scale, encode everything) beside the kept frame
// (read, scale and encode only the rows that changed), for a change of the
// whole screen, of a 20 × 20 area, and of nothing. Wall time and processor
// time (user + system, all of this process's threads; not the server's) per
// screenshot, the capture and the encoding together.
// Targets on 8 cores: whole change ≤ 5 ms at 2560 × 1440 → 1568 (≤ 2.5 ms at
// 1920 × 1080 → 1000), 20 × 20 ≤ 1.5 ms, nothing ≤ 1 ms; processor time for
// a whole change within 1.3× the whole pipeline's.
// On a headless sway (when the Wayland backend is built): a 1920 × 1080
// output → 1568, every row scaled and encoded after a full screencopy,
// beside only the rows that differ from the last copy, when nothing changed
// and when one line of text changes.
// Run it under `taskset -c 0,1` for two cores.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/image.h"
#include "platform/x11/x11_capture.h"
#include "support/xserver.h"
#if defined(DESKHAND_BENCH_WAYLAND)
#include "platform/wayland/wayland.h"
#include "support/sway.h"
#endif

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double processorMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// A screen's worth of picture: gradients with dark specks in lines, as text
// gives; `phase` shifts every pixel so that two phases differ everywhere.
XImage* picture(Display* dpy, int width, int height, int phase) {
    int screen = DefaultScreen(dpy);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0, nullptr,
                                 unsigned(width), unsigned(height), 32, 0);
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * height));
    uint32_t seed = 12345 + phase;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image->data + size_t(y) * image->bytes_per_line);
        for (int x = 0; x < width; ++x) {
            uint32_t r = (x * 255 / width + phase * 40) & 0xff, g = (y * 255 / height) & 0xff;
            uint32_t b = (128 + phase * 60) & 0xff;
            seed = seed * 1103515245 + 12345;
            if (y % 20 < 11 && (seed >> 16) % 7 == 0) r = g = b = 20;
            row[x] = r << 16 | g << 8 | b;
        }
    }
    return image;
}

struct Result {
    double wall = 0, processor = 0;
};

// One screenshot: the capture and its encoding.
bool screenshot(const platform::SCContentFilter& filter, const platform::SCStreamConfiguration& config) {
    static const lnx::WindowSystem none{};
    auto captured = platform::x11_ops::captureImage(none, filter, config);
    if (!captured.image) return false;
    const platform::CGImage& i = *captured.image;
    auto bytes = i.encode ? i.encode(0.7) : platform::encodeJpeg(i.pixels, i.width, i.height, i.stride, 0.7);
    return bytes && !bytes->empty();
}

void size(int width, int height, int maxWidth) {
    XServer x({.width = width, .height = height});
    if (!x.ok()) return;
    setenv("DISPLAY", x.display().c_str(), 1);
    Display* dpy = XOpenDisplay(x.display().c_str());
    Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XImage* pictures[2] = {picture(dpy, width, height, 0), picture(dpy, width, height, 1)};
    XPutImage(dpy, root, gc, pictures[0], 0, 0, 0, 0, unsigned(width), unsigned(height));
    XSync(dpy, False);

    static const lnx::WindowSystem none{};
    auto content = platform::x11_ops::getShareableContent(none);
    if (!content.content || content.content->displays.empty()) {
        std::printf("no display\n");
        return;
    }
    platform::SCContentFilter filter{content.content->displays[0], {}};
    platform::SCStreamConfiguration config{maxWidth, int64_t(height) * maxWidth / width, true};
    x11::CaptureCache& cache = x11::captureCache(*x11::context());

    int turn = 0;
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"whole screen",
         [&] {
             ++turn;
             XPutImage(dpy, root, gc, pictures[turn % 2], 0, 0, 0, 0, unsigned(width), unsigned(height));
         }},
        {"20 x 20",
         [&] {
             ++turn;
             XSetForeground(dpy, gc, turn % 2 ? 0xff0000 : 0x00ff00);
             XFillRectangle(dpy, root, gc, 100 + turn % 50 * 37, 100 + turn % 40 * 29, 20, 20);
         }},
        {"nothing", [] {}},
    };
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::printf("%d x %d -> %lld x %lld, %d cores: median per screenshot, ms\n", width, height,
                (long long)config.width, (long long)config.height, CPU_COUNT(&set));
    std::printf("  %-14s %12s %12s %12s %12s\n", "change", "whole wall", "whole cpu", "kept wall", "kept cpu");
    for (const auto& c : changes) {
        Result results[2];
        for (int keep = 0; keep < 2; ++keep) {
            cache.keepFrames = keep;
            std::vector<double> wall, processor;
            for (int i = 0; i < 43; ++i) {
                c.change();
                XSync(dpy, False);
                double p0 = processorMs();
                auto t0 = Clock::now();
                if (!screenshot(filter, config)) {
                    std::printf("  capture failed\n");
                    return;
                }
                auto t1 = Clock::now();
                double p1 = processorMs();
                if (i < 3) continue;  // warm: segment, tables, threads
                wall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                processor.push_back(p1 - p0);
            }
            results[keep] = {median(wall), median(processor)};
        }
        std::printf("  %-14s %12.2f %12.2f %12.2f %12.2f\n", c.name, results[0].wall, results[0].processor,
                    results[1].wall, results[1].processor);
    }
    for (XImage* p : pictures) XDestroyImage(p);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
}

#if defined(DESKHAND_BENCH_WAYLAND)
namespace wl = platform::wayland;

void sway() {
    Sway sway(Sway::Options{{{1920, 1080, 0, 0}}});
    if (!sway.ok()) return;
    sway.useInThisProcess();
    sway.spawn("exec foot --title=text sh -c 'ls -lR /usr/include | head -80; sleep 600'");
    sway.spawn("exec foot --title=clock watch -t -n 0.05 date +%s.%N");
    sway.waitForWindow("text");
    sway.waitForWindow("clock");
    usleep(800000);
    auto content = wl::getShareableContent(false, true);
    if (!content.content || content.content->displays.empty()) return;
    const platform::SCContentFilter filter{content.content->displays[0], {}};
    const platform::SCStreamConfiguration config{1568, 882, false};
    auto once = [&] {
        auto captured = wl::captureImage(filter, config);
        if (!captured.image) return false;
        auto bytes = wl::jpeg(*captured.image, 0.7);
        return bytes && !bytes->empty();
    };
    std::printf("sway 1920 x 1080 -> 1568 x 882: median per screenshot, ms\n");
    std::printf("  %-14s %12s %12s %12s %12s\n", "change", "whole wall", "whole cpu", "kept wall", "kept cpu");
    const struct {
        const char* name;
        bool clock;
    } changes[] = {{"nothing", false}, {"a text line", true}};
    for (const auto& c : changes) {
        sway.command(std::string("[title=\"^clock$\"] ") + (c.clock ? "scratchpad show" : "move scratchpad"));
        usleep(300000);
        Result results[2];
        for (int keep = 0; keep < 2; ++keep) {
            std::vector<double> wall, processor;
            for (int i = 0; i < 33; ++i) {
                if (!keep) wl::context()->frames.forget();
                if (c.clock) usleep(60000);  // the clock ticks meanwhile
                double p0 = processorMs();
                auto t0 = Clock::now();
                if (!once()) {
                    std::printf("  capture failed\n");
                    return;
                }
                auto t1 = Clock::now();
                double p1 = processorMs();
                if (i < 3) continue;
                wall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                processor.push_back(p1 - p0);
            }
            results[keep] = {median(wall), median(processor)};
        }
        std::printf("  %-14s %12.2f %12.2f %12.2f %12.2f\n", c.name, results[0].wall, results[0].processor,
                    results[1].wall, results[1].processor);
    }
    wl::disconnect();
}
#endif

}  // namespace

int main() {
    // Each size in a process of its own: one X connection each.
    const int sizes[][3] = {{2560, 1440, 1568}, {1920, 1080, 1000}};
    for (const auto& s : sizes) {
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            size(s[0], s[1], s[2]);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
#if defined(DESKHAND_BENCH_WAYLAND)
    sway();
#endif
    return 0;
}
