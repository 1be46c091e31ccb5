// Screenshot latency, request to reply, in a running agent on private Xvfb
// servers, side by side with the pipelines a user would otherwise script; the
// bare stages (shared-memory read, scale, encode, Base64) as the floor; the
// scaler's PSNR against an exact double-precision area average; resident
// memory over 1,000 screenshots.
// Targets: ≥10× faster than the fastest peer, within 1.3× of the floor,
// ≥60 dB, flat memory. The agent overlaps reading and scaling large screens,
// so it may come in under the floor, which runs the stages one after another.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <time.h>
#include <turbojpeg.h>

#include "capture/base64.h"
#include "platform/common/image.h"
#include "platform/common/jpeg_strips.h"
#include "platform/common/workers.h"
#include "support/area_average.h"
#include "support/xserver.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a clock duration to fractional milliseconds, so 1,500 µs becomes 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy and takes the element at size/2, which is the upper of the two middle values for an
// even count: {1, 2, 3, 4} gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}


// The shell's `command -v` exits with 0 only when it finds the command, so this works for bare
// names and for full paths such as /usr/bin/python3 alike.
bool have(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Known content: pictures with text and colour, spread over the screen.
void fill(XServer& x, const TempDir& dir, int width, int height) {
    // One 900x600 picture is shown in as many windows as fit whole on a 950 by 650 pitch:
    // 1920x1080 gets two, at x 0 and 950 on the first row; 2560x1440 gets four, on two rows.
    std::string image = dir.path() + "/content.png";
    run("convert -size 900x600 gradient:red-blue -fill yellow -draw 'circle 450,300 450,100' -fill black "
        "-font DejaVu-Sans -pointsize 11 -annotate +10+20 'The quick brown fox jumps over the lazy dog 0123456789' "
        "PNG24:" + image);
    // The counter gives each window its own title, so waitForWindow can tell the copies apart.
    int n = 0;
    for (int y = 0; y + 600 <= height; y += 650)
        for (int xx = 0; xx + 900 <= width; xx += 950) {
            std::string title = "content" + std::to_string(n++);
            // Each window is waited for before the next is spawned, so the screen holds every tile
            // before measuring starts.
            x.spawn("exec display -title " + title + " -geometry +" + std::to_string(xx) + "+" + std::to_string(y) +
                    " " + image);
            x.waitForWindow(title);
        }
    // A second's pause after the last window appears, before any screenshot is taken.
    run("sleep 1");
}

// The bare stages in this process: MIT-SHM read with a kept segment, the
// agent's scaler and encoder, Base64, one after another.
class Floor {
public:
    // If the display cannot be opened, dpy_ stays null: ok() reports false and the destructor does
    // nothing.
    Floor(const std::string& displayName, int width, int height, int outWidth, int outHeight)
        : width_(width), height_(height), outWidth_(outWidth), outHeight_(outHeight) {
        dpy_ = XOpenDisplay(displayName.c_str());
        if (!dpy_) return;
        int screen = DefaultScreen(dpy_);
        image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr,
                                 &segment_, width, height);
        // The segment is sized from the image's own bytes_per_line, which may include padding
        // beyond width × 4, and is readable by the owner only.
        segment_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        // Marking the segment for removal right after attaching means the system frees it once
        // every attachment is gone, even if the process ends without reaching the destructor.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        XShmAttach(dpy_, &segment_);
        // The scaled buffer is allocated once here and reused by every pass, so no pass pays for
        // an allocation.
        scaled_.resize(size_t(outWidth) * outHeight * 4);
    }
    // The server detaches before the local mapping goes away. image_->data is cleared first so
    // XDestroyImage frees only the XImage and not the shared memory, which shmdt releases.
    ~Floor() {
        if (!dpy_) return;
        XShmDetach(dpy_, &segment_);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // One pass; the time of each stage is added to its list.
    void once(bool keep) {
        // Five timestamps bound the four stages; t[s + 1] - t[s] is stage s.
        Clock::time_point t[5];
        t[0] = Clock::now();
        // Reads the whole root window into the kept segment; no buffer is created per pass.
        XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, 0, AllPlanes);
        t[1] = Clock::now();
        platform::scaleAreaAverage(reinterpret_cast<uint8_t*>(image_->data), width_, height_,
                                   size_t(image_->bytes_per_line), scaled_.data(), outWidth_, outHeight_,
                                   size_t(outWidth_) * 4);
        t[2] = Clock::now();
        // Quality 0.7, and the scaler's tightly packed stride of outWidth × 4.
        auto jpeg = platform::encodeJpeg(scaled_.data(), outWidth_, outHeight_, size_t(outWidth_) * 4, 0.7);
        t[3] = Clock::now();
        // Adding the Base64 length to a member keeps the encoded result in use.
        sink_ += base64(jpeg->data(), jpeg->size()).size();
        t[4] = Clock::now();
        // Passes with keep false do all the work but record nothing; they are the warm-up.
        if (!keep) return;
        times.push_back(ms(t[4] - t[0]));
        for (int s = 0; s < 4; ++s) stages[s].push_back(ms(t[s + 1] - t[s]));
    }

    // times holds each pass's total; stages[0] to stages[3] hold the shm read, scale, encode and
    // Base64 in that order.
    std::vector<double> times, stages[4];

private:
    Display* dpy_ = nullptr;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    int width_, height_, outWidth_, outHeight_;
    std::vector<uint8_t> scaled_;
    size_t sink_ = 0;
};

// From writing the request to reading the whole reply line (the line is
// checked by its head here); 0 on failure. The first reply is parsed in
// full, outside the timing.
double agentOnce(Child& agent, int id, int maxWidth, size_t& bytes) {
    // The timing covers only sending and reading the line; the prefix check and the JSON parse
    // come after end.
    auto start = Clock::now();
    agent.send({{"id", id}, {"op", "screenshot"}, {"max_width", maxWidth}});
    auto line = agent.readLine();
    auto end = Clock::now();
    // For id 7 the line must begin with {"id":7,"ok":true, so a failure reply or a reply to a
    // different request is rejected.
    std::string head = "{\"id\":" + std::to_string(id) + ",\"ok\":true,";
    // rfind with position 0 only matches at the start, which makes it a prefix test.
    if (!line || line->rfind(head, 0) != 0) {
        std::printf("  agent failed: %s\n", line ? line->substr(0, 200).c_str() : "no reply");
        return 0;
    }
    // Only the first request is parsed in full, checking the reply is JSON with a string jpeg
    // field; later ones rely on the prefix alone.
    if (id == 0) {
        Json reply = Json::parse(*line, nullptr, false);
        if (reply.is_discarded() || !reply["jpeg"].is_string()) {
            std::printf("  agent's reply is not JSON\n");
            return 0;
        }
    }
    // bytes ends up holding the length of the last reply line read.
    bytes = line->size();
    return ms(end - start);
}

// Runs the pipeline under this display runs times and returns the median. Output under 1,000 bytes
// ends it at once with 0, which the caller reports as failed.
double peerMs(const XServer& x, const std::string& command, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        std::string out = x.run(command, false);
        if (out.size() < 1000) return 0;  // the pipeline failed
        times.push_back(ms(Clock::now() - start));
    }
    return median(times);
}

void scenario(int width, int height, int maxWidth, bool memory) {
    XServer x({.width = width, .height = height});
    if (!x.ok()) return;
    TempDir dir;
    fill(x, dir, width, height);
    // The output width is capped at the screen width; the height keeps the aspect ratio: 2560x1440
    // at 1568 gives 1440 × 0.6125 = 882, and 1920x1080 at 1000 gives 562.5, cut to 562.
    int outWidth = std::min(width, maxWidth);
    int outHeight = int(double(height) * (double(maxWidth) / width));
    std::string size = std::to_string(outWidth) + "x" + std::to_string(outHeight);
    std::printf("-- %dx%d -> %s\n", width, height, size.c_str());

    // The agent runs against this private display.
    auto agent = x.agent();
    // The agent's requests and the floor's passes alternate, so both see
    // the same load on the machine; the first five of each warm up.
    Floor bare(x.display(), width, height, outWidth, outHeight);
    // Without the floor there is nothing to compare with, so the scenario prints no figures.
    if (!bare.ok()) return;
    std::vector<double> requests;
    size_t bytes = 0;
    // 105 rounds: five warm-ups, then the 100 that the printed medians are taken from.
    for (int i = 0; i < 105; ++i) {
        bare.once(i >= 5);
        double t = agentOnce(*agent, i, maxWidth, bytes);
        // Any failed agent request ends the scenario; the reason was already printed by agentOnce.
        if (t <= 0) return;
        if (i >= 5) requests.push_back(t);
    }
    // Both medians come from the rounds counted from the sixth on, where floor pass and request
    // alternate one for one.
    double floor = median(bare.times), agent_ = median(requests);
    std::printf("  floor stages (median ms): shm read %.2f, scale %.2f, encode %.2f, Base64 %.2f\n",
                median(bare.stages[0]), median(bare.stages[1]), median(bare.stages[2]), median(bare.stages[3]));
    std::printf("  reply line %zu bytes\n", bytes);

    struct Peer {
        const char* name;
        std::string needs, command;
    };
    // The display name and output width as text, shared by the peer command lines.
    std::string d = x.display(), w = std::to_string(outWidth);
    // Each peer grabs the root window, scales to the same width, encodes JPEG and Base64-encodes
    // it, so every pipeline yields the same kind of output as the agent's reply.
    const Peer peers[] = {
        {"ffmpeg x11grab", "ffmpeg",
         "ffmpeg -loglevel error -f x11grab -video_size " + std::to_string(width) + "x" + std::to_string(height) +
             " -i " + d + " -frames:v 1 -vf scale=" + w + ":-1:flags=area -q:v 4 -f mjpeg - | base64 -w0"},
        {"ImageMagick import", "import", "import -silent -window root -resize " + w + "x jpg:- | base64 -w0"},
        {"scrot + convert", "scrot",
         "scrot -o " + dir.path() + "/s.png && convert " + dir.path() + "/s.png -resize " + w +
             "x jpg:- | base64 -w0"},
        {"Python PIL ImageGrab", "/usr/bin/python3",
         "/usr/bin/python3 -c \"import io,sys,base64; from PIL import ImageGrab, Image; "
         "im=ImageGrab.grab(xdisplay='" + d + "'); im=im.resize((" + w + "," + std::to_string(outHeight) +
             "), Image.BOX); b=io.BytesIO(); im.convert('RGB').save(b,'JPEG',quality=70); "
             "sys.stdout.write(base64.b64encode(b.getvalue()).decode())\""},
    };
    // 0 means no peer has been measured yet; it stays 0 if every peer is missing or fails.
    double fastest = 0;
    std::printf("  %-24s %8.2f ms  (median of 100, request to reply, alternating with the floor)\n", "deskhand", agent_);
    std::printf("  %-24s %8.2f ms  (shm read + scale + encode + Base64 in process)\n", "floor", floor);
    for (const auto& p : peers) {
        if (!have(p.needs)) {
            std::printf("  %-24s not installed\n", p.name);
            continue;
        }
        // Seven runs each, since every run starts fresh processes.
        double t = peerMs(x, p.command, 7);
        if (t <= 0) {
            std::printf("  %-24s failed\n", p.name);
            continue;
        }
        // A ratio above 1 means the peer is slower than the agent: 120 ms against 4 ms prints
        // 30.0x.
        std::printf("  %-24s %8.2f ms  (%.1fx deskhand)\n", p.name, t, t / agent_);
        if (fastest == 0 || t < fastest) fastest = t;
    }
    // The ten-times target is judged against the fastest peer that ran, and only if one did.
    if (fastest > 0)
        std::printf("  fastest peer / deskhand = %.1fx (target >= 10x) %s\n", fastest / agent_,
                    fastest / agent_ >= 10 ? "ok" : "MISSED");
    // The agent's median over the floor's median must be at most 1.3.
    std::printf("  deskhand / floor = %.2fx (target <= 1.3x) %s\n", agent_ / floor,
                agent_ / floor <= 1.3 ? "ok" : "MISSED");

    // 1,000 more screenshots with RSS sampled every 200; memory counts as flat when the last
    // sample exceeds the one after the 105 timed requests by less than 2,048 KiB.
    if (memory) {
        long start = residentKilobytes(agent->pid());
        std::printf("  RSS after 105 screenshots %ld KiB; every 200 more:", start);
        long last = start;
        for (int i = 0; i < 1000; ++i) {
            // These requests carry no id and run one after another, each finishing before the next
            // is sent.
            agent->request({{"op", "screenshot"}, {"max_width", maxWidth}});
            if ((i + 1) % 200 == 0) std::printf(" %ld", last = residentKilobytes(agent->pid()));
        }
        std::printf(" KiB; growth %ld KiB %s\n", last - start, last - start < 2048 ? "(flat)" : "(GROWS)");
    }
    agent->closeStdin();
    agent->wait();
}

// With four channels every fourth byte, the alpha, is skipped. The mean squared error of the rest
// gives 10·log10(255² / MSE): an MSE of 0.065 gives about 60.0 dB, the target. Identical images
// give 99 instead of dividing by zero.
double psnr(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int channels) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i % channels == 3) continue;
        sum += std::pow(double(got[i]) - want[i], 2);
        ++n;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The scaler against the exact reference on screen-like content (text
// strokes, gradients, noise).
void scalerQuality() {
    std::printf("-- scaler PSNR against an exact double-precision area average (target >= 60 dB)\n");
    // Source and target sizes at scale factors from about 0.55 down to about 0.21.
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{2560, 1440, 1568, 882}, {1920, 1080, 1000, 562}, {2880, 1800, 1567, 979}, {3840, 2160, 800, 450}};
    for (const auto& c : cases) {
        std::vector<uint8_t> src(size_t(c.sw) * c.sh * 4);
        // A linear congruential generator with a fixed seed, so every run scales the same picture.
        uint32_t seed = 1;
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x) {
                uint8_t* p = &src[(size_t(y) * c.sw + x) * 4];
                seed = seed * 1664525 + 1013904223;
                // Thin dashes every 9 rows and short bars every 11 columns, standing in for text
                // strokes.
                bool stroke = (y % 9 == 3 && x % 13 < 8) || (x % 11 == 5 && y % 17 < 12);
                // Channel 0 is dark on strokes, random in the bottom-right quarter and 240
                // elsewhere; channels 1 and 2 are horizontal and vertical ramps from 0 to 254,
                // since x × 255 / width stays below 255.
                p[0] = stroke ? 20 : (x > c.sw / 2 && y > c.sh / 2) ? uint8_t(seed >> 24) : 240;
                p[1] = uint8_t(x * 255 / c.sw);
                p[2] = uint8_t(y * 255 / c.sh);
                p[3] = 255;
            }
        std::vector<uint8_t> got(size_t(c.dw) * c.dh * 4);
        // The first call is timed alone; it includes building the taps that the later calls reuse.
        auto start = Clock::now();
        platform::scaleAreaAverage(src.data(), c.sw, c.sh, size_t(c.sw) * 4, got.data(), c.dw, c.dh,
                                   size_t(c.dw) * 4);
        double t = ms(Clock::now() - start);
        // The double-precision reference the PSNR is measured against.
        auto want = exactAreaAverage(src, c.sw, c.sh, 4, c.dw, c.dh);
        double db = psnr(got, want, 4);
        std::printf("  %dx%d -> %dx%d: %.1f dB %s  (%.2f ms, first call)\n", c.sw, c.sh, c.dw, c.dh, db,
                    db >= 60 ? "ok" : "MISSED", t);
        // Each code path of the scaler on the same image, once its taps are built.
        std::printf("    median of 20 ms:");
        // Records the widest path this processor allows, so it can be restored after each path has
        // been forced in turn.
        const platform::ScalerPath widest = platform::limitScaler(platform::ScalerPath::avx2);
        const char* names[] = {"portable", "SSE2", "AVX2"};
        for (auto path : {platform::ScalerPath::portable, platform::ScalerPath::sse2, platform::ScalerPath::avx2}) {
            // limitScaler returns something other than the requested path when that path is
            // unavailable, so it is skipped.
            if (platform::limitScaler(path) != path) continue;
            std::vector<double> times;
            for (int i = 0; i < 20; ++i) {
                auto start = Clock::now();
                platform::scaleAreaAverage(src.data(), c.sw, c.sh, size_t(c.sw) * 4, got.data(), c.dw, c.dh,
                                           size_t(c.dw) * 4);
                times.push_back(ms(Clock::now() - start));
            }
            // names is indexed by the path's value, which needs portable, SSE2 and AVX2 to be 0, 1
            // and 2.
            std::printf(" %s %.2f", names[int(path)], median(times));
        }
        platform::limitScaler(widest);
        std::printf("\n");
    }
}


// The encoder and the scaler on their own, no X server: the previous path on
// one thread (every row scaled, one TurboJPEG encode) against strips on the
// workers, all of them or those a small change dirties. Wall time is the
// median; processor time (user + system, every thread) the mean per
// operation. Run under taskset to see fewer processors.
double cpuMs() {
    // The process's processor clock counts every thread, including the workers, in milliseconds.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A desktop-like screen: flat windows, a gradient, lines of glyph-like
// specks.
std::vector<uint8_t> desktop(int width, int height) {
    // A flat grey window covers 10 % to 60 % of the width and 1/8 to 7/8 of the height; outside it
    // are gradients. Inside, in 11 of every 18 rows, about 60 of 256 pixels turn dark.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
            bool window = x > width / 10 && x < width * 6 / 10 && y > height / 8 && y < height * 7 / 8;
            uint8_t v = window ? 245 : uint8_t(60 + 120 * y / height);
            p[0] = v, p[1] = window ? v : uint8_t(90 + 100 * x / width), p[2] = window ? v : 70;
            if (window && y % 18 < 11 && (next() >> 24) < 60) p[0] = p[1] = p[2] = 30;
            p[3] = 255;
        }
    return pixels;
}

struct Cost {
    double wall, cpu;
};

// One unmeasured call warms up. Wall time is the median of runs calls, and processor time is the
// process-wide total over the same calls divided by runs.
Cost measure(int runs, const std::function<void()>& op) {
    op();  // warm: tables, buffers, threads
    std::vector<double> walls;
    double cpu0 = cpuMs();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        op();
        walls.push_back(ms(Clock::now() - start));
    }
    return {median(walls), (cpuMs() - cpu0) / runs};
}

void stripEncoder() {
    std::printf("strip encoder: %d workers\n", platform::Workers::shared().size());
    std::printf("  %-30s %-22s %8s %8s\n", "size (dirty strips)", "path", "wall ms", "cpu ms");
    const struct {
        int sw, sh, dw;
    } sizes[] = {{2560, 1440, 1568}, {1920, 1080, 1000}};
    for (auto [sw, sh, dw] : sizes) {
        // Computed in 64 bits and truncated: 1440 × 1568 / 2560 = 882, 1080 × 1000 / 1920 = 562.
        int dh = int(int64_t(sh) * dw / sw);
        auto src = desktop(sw, sh);
        std::vector<uint8_t> scaled(size_t(dw) * dh * 4);
        size_t sstride = size_t(sw) * 4, dstride = size_t(dw) * 4;
        platform::prepareScale(sw, sh, dw, dh);
        // The whole scaled image is filled once, so every encode path starts from complete
        // content.
        platform::scaleAreaAverageRows(src.data(), sw, sh, sstride, scaled.data(), dw, dh, dstride, 0, dh);
        int rows = platform::stripRows(dw, dh), n = platform::stripCount(dh, rows);
        // A change of a few source rows mid-screen (a line of typed text).
        int y0 = sh / 2, y1 = y0 + 20;
        // The scaled rows the changed source rows map to, as the half-open span [from, to).
        platform::RowSpan touched = platform::scaledRowsTouching(sh, dh, y0, y1);
        std::vector<bool> dirty(size_t(n), false);
        int dirtyStrips = 0;
        // The strips from from / rows to (to − 1) / rows inclusive; with 16-row strips, rows 440
        // to 452 would mark strips 27 and 28.
        for (int s = touched.from / rows; s <= (touched.to - 1) / rows; ++s) dirty[size_t(s)] = true, ++dirtyStrips;
        std::vector<std::pair<int, int>> dirtyRows;
        for (int s = 0; s < n; ++s)
            if (dirty[size_t(s)]) dirtyRows.emplace_back(s * rows, std::min(dh, (s + 1) * rows));

        // The previous encoder: one handle, one kept output buffer.
        tjhandle handle = tjInitCompress();
        // tjBufSize gives the worst-case size for 4:2:0, which TJFLAG_NOREALLOC needs, since the
        // encoder must then fit the kept buffer.
        unsigned long capacity = tjBufSize(dw, dh, TJSAMP_420);
        unsigned char* buffer = tjAlloc(int(capacity));
        size_t sink = 0;
        auto single = [&] {
            unsigned long size = capacity;
            tjCompress2(handle, scaled.data(), dw, int(dstride), dh, TJPF_BGRX, &buffer, &size, TJSAMP_420, 70,
                        TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
            // The output is copied into a vector, as a returning encoder's would be, so that copy
            // is part of the cost.
            sink += std::vector<uint8_t>(buffer, buffer + size).size();
        };
        platform::StripEncoder encoder;
        auto full = [&] { sink += platform::encodeJpeg(scaled.data(), dw, dh, dstride, 0.7)->size(); };
        auto one = [&] { sink += encoder.encode(scaled.data(), dw, dh, dstride, 0.7, &dirty)->size(); };
        auto scaleAll = [&] {
            platform::scaleAreaAverageRows(src.data(), sw, sh, sstride, scaled.data(), dw, dh, dstride, 0, dh);
        };
        auto scaleParallel = [&] {
            platform::scaleRowsParallel(src.data(), sw, sh, sstride, scaled.data(), dw, dh, dstride, {{0, dh}});
        };
        auto scaleDirty = [&] {
            platform::scaleRowsParallel(src.data(), sw, sh, sstride, scaled.data(), dw, dh, dstride, dirtyRows);
        };
        // A full encode with no dirty list before any timing, so the dirty path starts from an
        // encoder that has already encoded the whole image.
        encoder.encode(scaled.data(), dw, dh, dstride, 0.7);
        const int runs = 40;
        const struct {
            const char* name;
            std::function<void()> op;
        } paths[] = {
            {"encode, one thread", single},
            {"encode, strips", full},
            {"encode, dirty", one},
            {"scale+encode, one", [&] { scaleAll(), single(); }},
            {"scale+encode, strips", [&] { scaleParallel(), full(); }},
            {"scale+encode, dirty", [&] { scaleDirty(), one(); }},
        };
        char size[64];
        // The label carries the sizes and how many of the strips the change dirtied.
        std::snprintf(size, sizeof size, "%d×%d→%d×%d (%d of %d)", sw, sh, dw, dh, dirtyStrips, n);
        for (const auto& path : paths) {
            Cost c = measure(runs, path.op);
            std::printf("  %-30s %-22s %8.2f %8.2f\n", size, path.name, c.wall, c.cpu);
        }
        // The handle and its buffer belong to this size and are released before the next.
        tjFree(buffer);
        tjDestroy(handle);
        if (sink == 0) std::printf("  nothing encoded\n");
    }
}
}  // namespace

// No argument: everything. "scaler": the scaler alone; "strips": the strip
// encoder alone; anything else: the request scenarios alone.
int main(int argc, char** argv) {
    // The first argument, if any, chooses what runs.
    std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "scaler") scalerQuality();
    if (only.empty() || only == "strips") stripEncoder();
    // After scaler or strips alone, the screen scenarios are skipped; any other argument skips
    // both of those and runs only the scenarios.
    if (only == "scaler" || only == "strips") return 0;
    // Only the first scenario also tracks memory over 1,000 screenshots.
    scenario(2560, 1440, 1568, true);
    scenario(1920, 1080, 1000, false);
}
