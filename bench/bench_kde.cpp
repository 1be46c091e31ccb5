// KDE on a private virtual KWin with one 1920×1080 output, side by side:
//   screenshots through the agent (request line to reply line, 1280 wide,
//     quality 0.8), with the screen still and with an xterm scrolling on it:
//     in a session with PipeWire (its resident zkde_screencast stream where
//     KWin fills it; KWin 5.27's virtual outputs don't, and the agent says
//     which answered), then in one without (ScreenShot2);
//   KWin's ScreenShot2 D-Bus call alone, made by this process (granted by a
//     desktop file naming it): the call and reading the image from the pipe;
//   the floor: one frame's copy, its scale to 1280 and JPEG, in process;
//   typing: 5,000 printable ASCII characters into xterm running `cat`, by
//     the agent and by xdotool.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <turbojpeg.h>

#include "platform/common/image.h"
#include "support/kwin.h"
#include "support/sway.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// Each timed series below (agent screenshots still and changing, the ScreenShot2 calls, the
// floor's steps) takes this many samples, so each median is the 11th smallest of 20.
const int rounds = 20;

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// For an even count this takes the upper middle value, v[10] of 20, and an empty series reads as
// 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Standard base64 decoding that skips every character outside the alphabet, so '=' padding and
// line breaks cost nothing. Each character adds 6 bits, and once 8 or more are pending the top
// byte is emitted. For example, "TWE=" gives T=19 and W=22, so bits=1238 and 1238>>4=77 ('M'); E=4
// gives bits=79236 with 10 pending, and 79236>>2 keeps 97 ('a'). High bits shifted out of the
// 32-bit word are never read, because at most 13 remain pending.
std::vector<uint8_t> fromBase64(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (char ch : text) {
        // strchr finds the alphabet's terminator for a NUL character, so NUL is excluded before
        // the lookup.
        const char* at = ch ? std::strchr(alphabet, ch) : nullptr;
        if (!at) continue;
        bits = bits << 6 | uint32_t(at - alphabet);
        if ((count += 6) >= 8) bytes.push_back(uint8_t(bits >> (count -= 8)));
    }
    return bytes;
}

// A screenshot's pixels as a frame holds them: B G R X.
std::vector<uint8_t> frameOf(const Json& shot, int& width, int& height) {
    // A missing or undecodable JPEG yields an empty vector and leaves width and height as the
    // caller set them. A pitch of 0 packs rows at width × 4 bytes.
    std::vector<uint8_t> jpeg = fromBase64(shot.value("jpeg", "")), pixels;
    tjhandle handle = tjInitDecompress();
    int subsampling, colorspace;
    if (!jpeg.empty() &&
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
        pixels.resize(size_t(width) * height * 4);
        tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_BGRX, TJFLAG_ACCURATEDCT);
    }
    tjDestroy(handle);
    return pixels;
}

// The agent's screenshot requests: the first, then the median of the rest.
void agentShots(KWin& kwin, const char* how) {
    auto agent = kwin.agent();
    // A 1920-wide output scaled to max_width 1280 should reply with width 1280, which is the
    // success test used below.
    const Json request = {{"op", "screenshot"}, {"display", 0}, {"max_width", 1280}, {"quality", 0.8}};
    int id = 0;
    // Every request gets a fresh, increasing id from the shared counter.
    auto ask = [&] {
        Json r = request;
        r["id"] = ++id;
        return agent->request(r);
    };
    auto start = Clock::now();
    Json first = ask();
    std::printf("screenshot, agent (%s), first request: %.1f ms%s\n", how, ms(start),
                first.value("width", 0) == 1280 ? "" : (" FAILED: " + first.dump().substr(0, 200)).c_str());
    std::vector<double> still;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        Json reply = ask();
        still.push_back(ms(start));
        if (reply.value("width", 0) != 1280) std::printf("  failed: %.200s\n", reply.dump().c_str());
    }
    // Which source answered: the agent's PipeWire streams in the graph.
    std::string graph = kwin.run("pw-dump 2>/dev/null", false);
    int streams = 0;
    // Counts how often the stream's name appears in pw-dump's JSON. The ++at moves past each
    // match's start so no match is counted twice, and any nonzero count means the agent holds its
    // stream.
    for (size_t at = 0; (at = graph.find("\"media.name\": \"deskhand-screen\"", at)) != std::string::npos; ++at) ++streams;
    std::printf("screenshot, agent (%s): %s\n", how,
                streams ? "from its resident screencast stream" : "from ScreenShot2 (no screencast stream held)");
    std::printf("screenshot, agent (%s), screen still: median %.1f ms\n", how, median(still));
    // A loop of ls keeps the xterm scrolling so every frame changes. The second's sleep lets it
    // start drawing before timing begins.
    Child& scroller = kwin.spawn("exec xterm -geometry 100x40+600+200 -e sh -c 'while :; do ls -l /usr/bin; done'");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> changing;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        Json reply = ask();
        changing.push_back(ms(start));
        if (reply.value("width", 0) != 1280) std::printf("  failed: %.200s\n", reply.dump().c_str());
    }
    std::printf("screenshot, agent (%s), an xterm scrolling: median %.1f ms\n", how, median(changing));
    // The scroller is stopped and reaped, waiting up to 5 s, before the caller goes on.
    scroller.kill(SIGTERM);
    scroller.wait(std::chrono::seconds(5));
}

// KWin's ScreenShot2 CaptureActiveScreen from this process; the image's
// bytes, or none.
std::optional<size_t> screenShot2(GDBusConnection* bus) {
    int ends[2];
    // KWin writes the image into the pipe's write end, which is handed over in the fd list.
    // Closing this process's copy means the read loop sees end of file once KWin closes its own.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(true));
    GError* failure = nullptr;
    // The handle argument 0 indexes the first descriptor in fds. The call waits up to 10 s and
    // expects an a{sv} reply.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
        g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds,
        nullptr, nullptr, &failure);
    g_object_unref(fds);
    if (!reply) {
        std::printf("  ScreenShot2: %s\n", failure ? failure->message : "no reply");
        if (failure) g_error_free(failure);
        ::close(ends[0]);
        // No reply means nullopt, which keeps screenShot2Alone's retry loop going.
        return std::nullopt;
    }
    g_variant_unref(reply);
    // The bytes are only counted, reusing one buffer. Reading ends at end of file or after 10 s
    // with nothing to read, and a call that delivered 0 bytes still returns an engaged optional.
    std::vector<uint8_t> buffer(1 << 20);
    size_t got = 0;
    for (;;) {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(ends[0]);
    return got;
}

void screenShot2Alone(KWin& kwin) {
    kwin.useInThisProcess();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // KWin reads the desktop files that grant it lazily: the first calls
    // may be refused.
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!screenShot2(bus) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> times;
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto got = screenShot2(bus);
        times.push_back(ms(start));
        // A failed call ends the series after its time is recorded; bytes keeps the size from the
        // last success.
        if (!got) break;
        bytes = *got;
    }
    std::printf("screenshot, ScreenShot2 D-Bus call alone (call + %zu bytes from the pipe): median %.1f ms\n", bytes,
                median(times));
    g_object_unref(bus);
}

// The work no capture of a 1920×1080 frame at 1280 wide avoids.
void floorOf(const Json& shot) {
    int width = 0, height = 0;
    std::vector<uint8_t> frame = frameOf(shot, width, height);
    if (frame.empty()) {
        std::printf("screenshot, floor: no frame\n");
        return;
    }
    std::vector<uint8_t> copy(frame.size()), scaled(size_t(1280) * 720 * 4);
    std::vector<double> copies, scales, jpegs;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        std::memcpy(copy.data(), frame.data(), frame.size());
        copies.push_back(ms(start));
        start = Clock::now();
        platform::scaleAreaAverage(copy.data(), width, height, size_t(width) * 4, scaled.data(), 1280, 720, 1280 * 4);
        scales.push_back(ms(start));
        start = Clock::now();
        auto jpeg = platform::encodeJpeg(scaled.data(), 1280, 720, 1280 * 4, 0.8);
        jpegs.push_back(ms(start));
        if (!jpeg) std::printf("screenshot, floor: JPEG failed\n");
    }
    std::printf("screenshot, floor at %dx%d: copy %.2f ms + scale to 1280 %.2f ms + JPEG %.2f ms = %.1f ms\n", width,
                height, median(copies), median(scales), median(jpegs),
                median(copies) + median(scales) + median(jpegs));
}

// Cycles through the 94 characters 0x21 to 0x7E and inserts a newline whenever the size modulo 61
// reaches 60, after every 60 characters. It stops at exactly 5000 bytes: 81 full lines of 61 make
// 4941, and 59 characters follow with no final newline.
std::string text() {
    std::string s;
    for (size_t i = 0; s.size() < 5000; ++i) {
        s += char(0x21 + i % 94);
        if (s.size() % 61 == 60) s += '\n';
    }
    return s;
}

// Types into a fresh xterm running cat; reports what arrived and how fast.
void typing(KWin& kwin, const char* who, const std::function<void(const std::string&)>& type) {
    std::string file = kwin.scratch() + "/typed-" + who + ".txt";
    std::string title = std::string("bench-") + who;
    kwin.spawn("exec xterm -u8 -T " + title + " -geometry 100x30+100+100 -e sh -c " +
               shellQuote("stty -icanon -echo; exec cat > " + file));
    std::string window = kwin.waitForXWindow(title);
    if (window.empty()) {
        std::printf("typing, %s: no xterm\n", who);
        return;
    }
    kwin.run("xdotool windowactivate " + window, false);
    auto contents = [&] { return kwin.run("cat " + shellQuote(file) + " 2>/dev/null", false); };
    // Once something typed arrives, xterm has the keyboard.
    auto end = Clock::now() + std::chrono::seconds(30);
    // Types "." every 500 ms for up to 30 s until the file shows something, proving xterm has the
    // keyboard.
    while (contents().empty() && Clock::now() < end) {
        type(".");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The pause lets stray dots land, and skip keeps them out of what is compared.
    size_t skip = contents().size();
    std::string want = text();
    auto start = Clock::now();
    type(want);
    // Request time only: type may return before xterm has received everything.
    double request = ms(start) / 1000;
    std::string got;
    end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        got = contents();
        // The min keeps substr's start within the file's current size.
        got = got.substr(std::min(skip, got.size()));
        if (got.size() >= want.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double delivered = ms(start) / 1000;
    // The rate divides the intended length by the delivery time, whether or not every byte
    // arrived.
    std::printf("typing, %-8s %5zu of %zu bytes %s; request %.2f s, last byte after %.2f s (%.0f characters/s)\n", who,
                got.size(), want.size(), got == want ? "exact" : "NOT exact", request, delivered,
                want.size() / delivered);
}

}  // namespace

int main() {
    Json fullShot;
    {
        char self[4096];
        // readlink writes no terminator, so n sets the length; on failure exe stays empty. The
        // path goes to alsoGrant so this process may call ScreenShot2.
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string exe(self, n > 0 ? size_t(n) : 0);
        KWin kwin(KWin::Options{.width = 1920, .height = 1080, .outputs = 1, .alsoGrant = {exe}});
        if (!kwin.ok()) return 1;
        // A fixed listing puts content on screen; the 2 s sleep lets it draw.
        kwin.spawn("exec xterm -geometry 120x50+100+100 -e sh -c 'ls -lR /usr/include | head -300; exec sleep 600'");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        agentShots(kwin, "PipeWire in the session");
        {
            auto agent = kwin.agent();
            // A full-width, quality 1.0 shot gives floorOf a 1920×1080 source. The agent's scope
            // closes before the direct D-Bus calls.
            fullShot = agent->request(
                {{"id", 1}, {"op", "screenshot"}, {"display", 0}, {"max_width", 1920}, {"quality", 1.0}});
        }
        screenShot2Alone(kwin);
        floorOf(fullShot);
        auto agent = kwin.agent();
        int id = 0;
        // One agent serves the priming dots and the full text, with ids counting up and a 5 min
        // limit on each request.
        typing(kwin, "deskhand", [&](const std::string& s) {
            agent->request({{"id", ++id}, {"op", "type"}, {"text", s}}, std::chrono::minutes(5));
        });
        TempDir scratch;
        typing(kwin, "xdotool", [&](const std::string& s) {
            // Each call rewrites the scratch file "text" and has xdotool type it.
            kwin.run("xdotool type --delay 0 --file " + shellQuote(scratch.file("text", s)));
        });
    }
    {
        // Without PipeWire the agent has no screencast stream, so its screenshots come from
        // ScreenShot2.
        KWin kwin(KWin::Options{.width = 1920, .height = 1080, .outputs = 1, .pipewire = false});
        if (!kwin.ok()) return 1;
        kwin.spawn("exec xterm -geometry 120x50+100+100 -e sh -c 'ls -lR /usr/include | head -300; exec sleep 600'");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        agentShots(kwin, "no PipeWire");
    }
    return 0;
}
