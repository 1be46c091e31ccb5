// Screenshots on a private virtual KWin through the agent's pipes: from
// KWin's screencast streams where KWin fills them, else from ScreenShot2
// (KWin 5.27's virtual outputs never fill a stream's buffers, so here the
// agent gives the stream up after its first capture). Witnesses: the
// windows' own pixels as X holds them (ImageMagick's import), the PipeWire
// graph (pw-dump: the streams the agent holds), and screenshots of the same
// screen before the change.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "support/kwin.h"
#include "support/sway.h"

namespace {

using namespace testing_support;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

Rgb decodeShot(const Json& shot) {
    std::string text = shot.value("jpeg", "");
    std::vector<uint8_t> jpeg;
    uint32_t bits = 0;
    int count = 0;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (char ch : text) {
        const char* at = ch ? std::strchr(alphabet, ch) : nullptr;
        if (!at) continue;
        bits = bits << 6 | uint32_t(at - alphabet);
        if ((count += 6) >= 8) jpeg.push_back(uint8_t(bits >> (count -= 8)));
    }
    Rgb image;
    tjhandle handle = tjInitDecompress();
    int subsampling, colorspace;
    if (!jpeg.empty() && tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &image.width, &image.height,
                                             &subsampling, &colorspace) == 0) {
        image.pixels.resize(size_t(image.width) * image.height * 3);
        tjDecompress2(handle, jpeg.data(), jpeg.size(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                      TJFLAG_ACCURATEDCT);
    }
    tjDestroy(handle);
    return image;
}

// The mean difference per channel of a w × h area of two images, a's at
// (ax, ay) and b's at (bx, by).
double meanDifference(const Rgb& a, int ax, int ay, const Rgb& b, int bx, int by, int w, int h) {
    if (ax + w > a.width || ay + h > a.height || bx + w > b.width || by + h > b.height) return 255;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) sum += std::abs(a.at(ax + x, ay + y)[k] - b.at(bx + x, by + y)[k]);
    return sum / (double(w) * h * 3);
}

bool red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool redAt(const Rgb& image, int x, int y) { return x < image.width && y < image.height && red(image.at(x, y)); }

class KdeCapture : public ::testing::Test {
protected:
    explicit KdeCapture(KWin::Options options = {}) : kwin(options) {}
    void SetUp() override {
        ASSERT_TRUE(kwin.ok());
        agent = kwin.agent();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::string log = kwin.log();
            std::fprintf(stderr, "KWin's log ends:\n%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
        }
    }

    Json request(Json r) {
        r["id"] = ++id;
        Json reply = agent->request(r);
        EXPECT_EQ(reply["id"], id) << reply.dump().substr(0, 300);
        return reply;
    }
    Rgb shot(int display, int quality = 100) {
        Json reply = request({{"op", "screenshot"}, {"display", display}, {"quality", quality / 100.0}});
        EXPECT_TRUE(reply["ok"]) << reply.dump().substr(0, 300);
        return decodeShot(reply);
    }

    // The agent's PipeWire streams (named deskhand-screen) as the graph
    // holds them.
    int agentStreams() {
        std::string dump = kwin.run("pw-dump 2>/dev/null", false);
        int streams = 0;
        for (size_t at = 0; (at = dump.find("\"media.name\": \"deskhand-screen\"", at)) != std::string::npos; ++at) ++streams;
        return streams;
    }

    // An X window filled with one colour, moved to x, y; its id.
    std::string colourWindow(const std::string& title, const std::string& colour, int x, int y) {
        kwin.spawn("exec xterm -T " + title + " -bg '" + colour + "' -geometry 20x6+" + std::to_string(x) + "+" +
                   std::to_string(y));
        std::string window = kwin.waitForXWindow(title);
        EXPECT_FALSE(window.empty()) << title;
        kwin.run("xdotool windowmove --sync " + window + " " + std::to_string(x) + " " + std::to_string(y), false);
        return window;
    }

    KWin kwin;
    std::unique_ptr<Child> agent;
    int id = 0;
};

// The screenshots of both outputs hold each window as X itself holds its
// pixels, at its place; never more than one stream per output, however many
// screenshots.
TEST_F(KdeCapture, EachOutputShowsTheWindowsOwnPixels) {
    struct Case {
        int display, x, y;  // the window's place in the layout
    };
    for (const Case& c : {Case{0, 150, 120}, Case{1, 1280 + 400, 300}}) {
        SCOPED_TRACE(c.display);
        std::string title = "text" + std::to_string(c.display);
        kwin.spawn("exec xterm -T " + title + " -geometry 60x20+" + std::to_string(c.x) + "+" + std::to_string(c.y) +
                   " -e sh -c 'ls -l /usr/bin | head -40; exec sleep 600'");
        std::string window = kwin.waitForXWindow(title);
        ASSERT_FALSE(window.empty());
        kwin.run("xdotool windowmove --sync " + window + " " + std::to_string(c.x) + " " + std::to_string(c.y), false);
        // The pointer away from the window.
        EXPECT_TRUE(request({{"op", "move"}, {"x", c.x + 700}, {"y", 700}})["ok"]);
        // The window's own pixels, once its text is drawn and holds still.
        std::string geometry = "\n" + kwin.run("xdotool getwindowgeometry --shell " + window);
        auto field = [&](const std::string& name) { return std::stoi(geometry.substr(geometry.find("\n" + name + "=") + name.size() + 2)); };
        int width = field("WIDTH"), height = field("HEIGHT");
        Rgb own;
        own.width = width;
        own.height = height;
        std::string before;
        waitUntil("the window's text drawn and still", std::chrono::seconds(10), [&] {
            std::string now = kwin.run("import -window " + window + " -depth 8 rgb:-", false);
            bool still = now.size() == size_t(width) * height * 3 && now == before;
            before = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return still;
        });
        own.pixels.assign(before.begin(), before.end());
        ASSERT_EQ(own.pixels.size(), size_t(width) * height * 3);

        // Where the screenshot has the window: at its place on the output,
        // not a few pixels off.
        int left = field("X") - 1280 * c.display, top = field("Y");
        Rgb image;
        waitUntil("the window in the screenshot", std::chrono::seconds(10), [&] {
            image = shot(c.display);
            return image.width == 1280 && image.height == 720 &&
                   meanDifference(image, left, top, own, 0, 0, width, height) < 8;
        });
        ASSERT_EQ(image.width, 1280);
        EXPECT_LT(meanDifference(image, left, top, own, 0, 0, width, height), 8);
        EXPECT_GT(meanDifference(image, left + 3, top + 2, own, 0, 0, width - 3, height - 2), 8);
    }
    // At most one stream per output, however many screenshots.
    EXPECT_LE(agentStreams(), 2);
    Json small = request({{"op", "screenshot"}, {"display", 1}, {"max_width", 640}});
    EXPECT_EQ(small["width"], 640);
    EXPECT_EQ(small["height"], 360);
    for (int display : {0, 1, 0, 1}) EXPECT_EQ(shot(display).width, 1280);
    EXPECT_LE(agentStreams(), 2);
}

// What changes on screen shows in a following screenshot: a window moved
// is at its new place and gone from its old one; the pointer KWin draws
// follows the agent's moves, leaving no trace behind.
TEST_F(KdeCapture, ChangesShowInTheFollowingScreenshot) {
    std::string window = colourWindow("red", "#ff0000", 100, 100);
    EXPECT_TRUE(request({{"op", "move"}, {"x", 1000}, {"y", 650}})["ok"]);
    waitUntil("the red window at 100,100", std::chrono::seconds(10), [&] { return redAt(shot(0), 160, 140); });
    kwin.run("xdotool windowmove --sync " + window + " 600 300", false);
    Rgb image;
    waitUntil("the red window moved to 600,300", std::chrono::seconds(10), [&] {
        image = shot(0);
        return redAt(image, 660, 340) && !redAt(image, 160, 140);
    });
    ASSERT_EQ(image.width, 1280);
    EXPECT_TRUE(redAt(image, 660, 340));
    EXPECT_FALSE(redAt(image, 160, 140));
    // The reference: the pointer away at 1000,650.
    const Rgb plain = image;

    // The pointer's tip and the area below it, where KWin draws its arrow.
    auto drawnAt = [&](const Rgb& image, int x, int y) { return meanDifference(image, x, y, plain, x, y, 10, 16); };
    // Drawn at each new place; nothing of it left at the one before.
    std::optional<std::pair<int, int>> last;
    for (auto [x, y] : {std::pair{200, 500}, std::pair{320, 560}, std::pair{200, 500}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_TRUE(request({{"op", "move"}, {"x", x}, {"y", y}})["ok"]);
        auto left = [&] { return last ? drawnAt(image, last->first, last->second) : 0.0; };
        waitUntil("the pointer drawn at its new place only", std::chrono::seconds(10), [&] {
            image = shot(0);
            return drawnAt(image, x, y) > 20 && left() < 4;
        });
        EXPECT_GT(drawnAt(image, x, y), 20);
        EXPECT_LT(left(), 4);
        last = {x, y};
    }
}

// KWin restarted under the agent: its streams went with the connection; the
// next screenshots show the new session, from no stream of the old one.
TEST_F(KdeCapture, AStreamLostWithKWinStartsAfresh) {
    colourWindow("red", "#ff0000", 100, 100);
    waitUntil("the red window in the screenshot", std::chrono::seconds(10), [&] { return redAt(shot(0), 160, 140); });
    EXPECT_LE(agentStreams(), 1);
    ASSERT_TRUE(kwin.restart());
    // The old window died with Xwayland; a new one elsewhere.
    colourWindow("blue", "#0000ff", 700, 200);
    waitUntil("the new session in the screenshot", std::chrono::seconds(20), [&] {
        Json reply = request({{"op", "screenshot"}, {"display", 0}, {"quality", 1.0}});
        if (!reply.value("ok", false)) return false;
        Rgb image = decodeShot(reply);
        if (image.width != 1280) return false;
        const uint8_t* p = image.at(760, 240);
        return p[2] > 200 && p[0] < 60 && !redAt(image, 160, 140);
    });
    EXPECT_LE(agentStreams(), 1);
}

// KWin without PipeWire: no stream can be had, and ScreenShot2 takes the
// screenshots.
class KdeCaptureWithoutPipeWire : public KdeCapture {
protected:
    KdeCaptureWithoutPipeWire() : KdeCapture(KWin::Options{.pipewire = false}) {}
};

TEST_F(KdeCaptureWithoutPipeWire, ScreenShot2TakesTheScreenshots) {
    colourWindow("red", "#ff0000", 1280 + 100, 100);
    waitUntil("the red window in the screenshot", std::chrono::seconds(10), [&] {
        Rgb image = shot(1);
        return image.width == 1280 && redAt(image, 160, 140);
    });
    Json small = request({{"op", "screenshot"}, {"display", 1}, {"max_width", 640}});
    EXPECT_EQ(small["width"], 640);
}

// At scale 2 KWin's frames have twice the points' pixels; the screenshot
// is the output's size in points, the windows where they are.
class KdeCaptureScaled : public KdeCapture {
protected:
    KdeCaptureScaled() : KdeCapture(KWin::Options{.width = 1280, .height = 720, .outputs = 2, .scale = 2}) {}
};

TEST_F(KdeCaptureScaled, ScreenshotsAreInPointsOnBothOutputs) {
    colourWindow("red", "#ff0000", 300, 200);
    colourWindow("green", "#00ff00", 1280 + 300, 200);
    for (int display : {0, 1}) {
        SCOPED_TRACE(display);
        Rgb image;
        waitUntil("the window in the screenshot", std::chrono::seconds(10), [&] {
            image = shot(display);
            const uint8_t* p = image.width == 1280 ? image.at(360, 240) : nullptr;
            return p && (display == 0 ? red(p) : p[1] > 200 && p[0] < 60 && p[2] < 60);
        });
        EXPECT_EQ(image.width, 1280);
        EXPECT_EQ(image.height, 720);
    }
    EXPECT_LE(agentStreams(), 2);
}

}  // namespace
