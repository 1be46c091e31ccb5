// GNOME's screen source on private headless GNOME Shells: displays from the
// session's streams, and captures checked against GNOME's own picture of the
// same monitor (a ScreenCast session of the test's own, read by gst-launch).
#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "gnome/screencast_grab.h"
#include "platform/common/image.h"
#include "platform/gnome/gnome.h"
#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/screen_frames.h"
#include "support/area_average.h"
#include "support/gnome_shell.h"

namespace {

using namespace testing_support;
using gnome_witness::Rgb;
namespace gn = platform::gnome;

// The capture's pixels as R, G, B.
Rgb rgbOf(const platform::CGImage& image) {
    Rgb out{image.width, image.height, {}};
    out.pixels.reserve(size_t(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.pixels + size_t(y) * image.stride + size_t(x) * 4;
            out.pixels.insert(out.pixels.end(), {p[2], p[1], p[0]});
        }
    return out;
}

// The mean and largest difference of two images' channels.
std::pair<double, int> difference(const Rgb& a, const Rgb& b) {
    double sum = 0;
    int most = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        sum += d;
        most = std::max(most, d);
    }
    return {sum / double(std::max<size_t>(1, a.pixels.size())), most};
}

// Pixels close to a colour.
int count(const Rgb& image, std::array<int, 3> colour) {
    int n = 0;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3)
        if (std::abs(image.pixels[i] - colour[0]) + std::abs(image.pixels[i + 1] - colour[1]) +
                std::abs(image.pixels[i + 2] - colour[2]) < 30)
            ++n;
    return n;
}

// A window system that lists the given windows and nothing else.
std::vector<lnx::ListedWindow> listed;
const lnx::WindowSystem listedWindows{
    .reachable = [] { return true; },
    .accessibilityBus = [] { return std::string(); },
    .windowAt = [](platform::CGPoint) { return std::optional<lnx::WindowAt>(); },
    .toScreen = [](platform::CGPoint p) { return lnx::ScreenPoint{int(p.x), int(p.y)}; },
    .hasWindow = [](int32_t) { return false; },
    .windows = [] { return std::optional<std::vector<lnx::ListedWindow>>(listed); },
};

class GnomeCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell.ok());
        shell.useInThisProcess();
    }
    // The streams go before the session they read.
    void TearDown() override {
        if (gn::Context* c = gn::context()) c->frames.reset();
    }

    std::vector<platform::SCDisplay> displays() {
        auto content = gn::screenCast.content(lnx::noDesktopWindows);
        EXPECT_TRUE(content.content) << content.error->localizedDescription;
        return content.content ? content.content->displays : std::vector<platform::SCDisplay>{};
    }

    Rgb capture(const platform::SCDisplay& d, int64_t width, int64_t height) {
        auto result = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {width, height, true});
        EXPECT_TRUE(result.image) << (result.error ? result.error->localizedDescription : "unsupported");
        return result.image ? rgbOf(*result.image) : Rgb{};
    }

    // Shows a picture with text, edges and a yellow disc in an X window.
    void show(const std::string& name, const std::string& background, int x, int y) {
        std::string file = shell.scratch() + "/" + name + ".png";
        shell.run("convert -size 400x300 " + background +
                  " -fill yellow -draw 'circle 200,150 200,60' -fill black -font DejaVu-Sans -pointsize 11"
                  " -annotate +10+20 'The quick brown fox 0123456789' -fill green -draw 'rectangle 300,200 390,290'"
                  " -stroke black -draw 'line 0,250 399,250' PNG24:" + file);
        shell.spawn("exec display -title " + name + " -geometry +" + std::to_string(x) + "+" + std::to_string(y) +
                    " " + file);
    }

    GnomeShell shell;
};

TEST_F(GnomeCapture, DisplaysAreTheMonitorsInTheLayout) {
    EXPECT_TRUE(gn::screenCast.granted());
    auto list = displays();
    struct Expected {
        double x, y;
        int64_t width, height;
    };
    const Expected expected[] = {{0, 0, 1280, 720}, {1280, 0, 1024, 768}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].frame.x, expected[i].x) << i;
        EXPECT_EQ(list[i].frame.y, expected[i].y) << i;
        EXPECT_EQ(list[i].frame.width, double(expected[i].width)) << i;
        EXPECT_EQ(list[i].width, expected[i].width) << i;
        EXPECT_EQ(list[i].height, expected[i].height) << i;
    }
    EXPECT_NE(list[0].displayID, list[1].displayID);
}

TEST_F(GnomeCapture, PixelsMatchGnomesOwnPictureAtFullSizeAndScaled) {
    show("left", "gradient:red-blue", 200, 150);
    show("right", "gradient:white-green", 1280 + 300, 200);
    auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    // Both pictures painted: their yellow discs show.
    for (const auto& d : list)
        waitUntil("the picture on the display at " + std::to_string(int(d.frame.x)), std::chrono::seconds(30),
                  [&] { return count(capture(d, d.width, d.height), {255, 255, 0}) > 5000; }, std::chrono::milliseconds(200));

    const char* connectors[] = {"Meta-0", "Meta-1"};
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& d = list[i];
        std::string why;
        Rgb reference = gnome_witness::screenCastGrab(connectors[i], int(d.width), int(d.height), &why);
        ASSERT_EQ(reference.width, d.width) << why;
        Rgb full = capture(d, d.width, d.height);
        ASSERT_EQ(full.width, reference.width);
        ASSERT_EQ(full.height, reference.height);
        auto [mean, most] = difference(full, reference);
        // The same frame but for colour conversion.
        EXPECT_LT(mean, 1.0) << connectors[i];
        EXPECT_LT(most, 8) << connectors[i];

        // Scaled: the exact area average of GNOME's pixels.
        for (auto [w, h] : {std::pair{d.width / 4, d.height / 4}, std::pair{d.width * 2 / 3, d.height * 2 / 3}}) {
            Rgb small = capture(d, w, h);
            Rgb expected{int(w), int(h), exactAreaAverage(reference.pixels, reference.width, reference.height, 3, int(w), int(h))};
            ASSERT_EQ(small.width, expected.width);
            auto [smallMean, smallMost] = difference(small, expected);
            EXPECT_LT(smallMean, 1.0) << connectors[i] << " at " << w;
            EXPECT_LT(smallMost, 8) << connectors[i] << " at " << w;
        }
    }
}

TEST_F(GnomeCapture, AChangeShowsInTheNextScreenshotsWithoutANewStream) {
    auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    const auto& right = list[1];
    Rgb before = capture(right, right.width, right.height);
    EXPECT_LT(count(before, {255, 255, 0}), 100);
    auto nodes = gn::screenFrames(*gn::context()).pipewire.nodes();
    ASSERT_EQ(nodes.size(), 1u);

    show("late", "xc:white", 1280 + 100, 100);
    EXPECT_TRUE(waitUntil("the new window in a screenshot", std::chrono::seconds(30),
                          [&] { return count(capture(right, right.width, right.height), {255, 255, 0}) > 5000; },
                          std::chrono::milliseconds(100)));
    // The stream that showed the old picture showed the new one.
    EXPECT_EQ(gn::screenFrames(*gn::context()).pipewire.nodes(), nodes);
}

TEST_F(GnomeCapture, LeavingOutAWindowFailsClearlyOnlyWhereItLies) {
    auto list = displays();
    ASSERT_EQ(list.size(), 2u);
    // A window of another process on the right display only.
    listed = {{4242, {1280 + 100, 100, 300, 200}, 0}};
    auto capture = [&](const platform::SCDisplay& d, int32_t excluded) {
        return gn::screenCast.capture(listedWindows, {d, {{excluded}}}, {d.width / 2, d.height / 2, true});
    };
    auto there = capture(list[1], 4242);
    EXPECT_FALSE(there.image);
    EXPECT_FALSE(there.error);
    EXPECT_TRUE(there.unsupported);
    EXPECT_TRUE(capture(list[0], 4242).image);
    EXPECT_TRUE(capture(list[1], int32_t(::getpid())).image);
}

TEST_F(GnomeCapture, AfterTheCompositorRestartsTheNewSessionIsRead) {
    show("gone", "xc:white", 1280 + 100, 100);
    auto right = [&] { return displays().at(1); };
    EXPECT_TRUE(waitUntil("the window in a screenshot", std::chrono::seconds(30),
                          [&] { return count(capture(right(), 512, 384), {255, 255, 0}) > 1000; },
                          std::chrono::milliseconds(100)));
    // Xwayland and its clients go with the shell: the new session's picture
    // has no window, the old stream's last frame had.
    ASSERT_TRUE(shell.restart());
    auto d = right();
    auto result = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {512, 384, true});
    ASSERT_TRUE(result.image) << result.error->localizedDescription;
    EXPECT_LT(count(rgbOf(*result.image), {255, 255, 0}), 100);
}

// The agent's screenshots through its pipes: the display's frame and count,
// and the pointer where the agent put it.
TEST_F(GnomeCapture, TheAgentsScreenshotsShowItsPointer) {
    auto agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
    int id = 0;
    auto request = [&](Json r) {
        r["id"] = ++id;
        return agent->request(r);
    };
    auto decode = [](const Json& reply) {
        std::string text = reply.value("jpeg", "");
        gsize size = 0;
        guchar* raw = g_base64_decode(text.c_str(), &size);
        Rgb image;
        tjhandle handle = tjInitDecompress();
        int subsampling = 0, colorspace = 0;
        tjDecompressHeader3(handle, raw, size, &image.width, &image.height,
                            &subsampling, &colorspace);
        image.pixels.resize(size_t(image.width) * image.height * 3);
        tjDecompress2(handle, raw, size, image.pixels.data(), image.width, 0,
                      image.height, TJPF_RGB, TJFLAG_ACCURATEDCT);
        tjDestroy(handle);
        g_free(raw);
        return image;
    };

    auto shot = [&] {
        Json reply = request({{"op", "screenshot"}, {"display", 1}, {"max_width", 1024}, {"quality", 0.95}});
        EXPECT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
        EXPECT_EQ(reply["displays"], 2);
        EXPECT_EQ(reply["display"], (Json{{"x", 1280}, {"y", 0}, {"width", 1024}, {"height", 768}}));
        Rgb image = decode(reply);
        EXPECT_EQ(image.width, 1024);
        EXPECT_EQ(image.height, 768);
        return image;
    };
    auto same = [](const Rgb& a, const Rgb& b) {
        return a.pixels.size() == b.pixels.size() && (a.pixels == b.pixels || difference(a, b).second < 60);
    };

    // The pointer at one place on the right monitor, then another (it starts
    // on the left one). mutter draws the moved pointer in a later frame, on a
    // loaded machine much later: each shot is taken once the picture changed
    // and then held still.
    const int pointers[2][2] = {{300, 200}, {700, 500}};
    Rgb shots[2];
    Rgb before = shot();
    ASSERT_EQ(before.width, 1024);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(request({{"op", "move"}, {"x", 1280 + pointers[i][0]}, {"y", pointers[i][1]}})["ok"], true);
        const Rgb& was = i == 0 ? before : shots[0];
        waitUntil("the moved pointer drawn", std::chrono::seconds(20), [&] {
            Rgb now = shot();
            if (same(now, was)) return false;
            shots[i] = shot();
            return same(now, shots[i]);
        });
        ASSERT_EQ(shots[i].width, 1024);
        ASSERT_EQ(shots[i].height, 768);
    }
    // The two differ only where the pointer was in either, and there in both.
    int near[2] = {0, 0}, elsewhere = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint8_t* a = shots[0].pixels.data() + (size_t(y) * 1024 + x) * 3;
            const uint8_t* b = shots[1].pixels.data() + (size_t(y) * 1024 + x) * 3;
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 60) continue;
            bool counted = false;
            for (int i = 0; i < 2; ++i)
                if (x >= pointers[i][0] - 16 && x < pointers[i][0] + 48 && y >= pointers[i][1] - 16 &&
                    y < pointers[i][1] + 48) {
                    ++near[i];
                    counted = true;
                }
            if (!counted) ++elsewhere;
        }
    EXPECT_GT(near[0], 10);
    EXPECT_GT(near[1], 10);
    EXPECT_EQ(elsewhere, 0);
}

// Scaled monitors in a layout of points: each display is its size in
// points, its pixels that many times as many, and a full-size image their
// area average: at 2, and at a fractional 1.5 beside it.
TEST(GnomeCaptureScaled, AScaledMonitorIsCapturedFromAllItsPixels) {
    GnomeShell shell({.monitors = {{1920, 1080, 2}, {1920, 1080, 1.5}}, .fractional = true});
    ASSERT_TRUE(shell.ok());
    shell.useInThisProcess();
    shell.spawn("exec xterm -geometry 80x20+100+100 -e sh -c 'ls -lR /usr/include | head -100; sleep 60'");
    shell.spawn("exec xterm -geometry 80x20+1000+100 -e sh -c 'ls -lR /usr/include | head -100; sleep 60'");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto content = gn::screenCast.content(lnx::noDesktopWindows);
    ASSERT_TRUE(content.content);
    ASSERT_EQ(content.content->displays.size(), 2u);
    struct Case {
        const char* connector;
        int width, height;  // the display in points
    };
    const Case cases[] = {{"Meta-0", 960, 540}, {"Meta-1", 1280, 720}};
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.connector);
        platform::SCDisplay d = content.content->displays[i];
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // The terminal may still be drawing on a loaded machine: compare once
        // the screen held still around GNOME's own picture.
        Rgb ours, reference;
        std::string why;
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto before = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {c.width, c.height, true});
            ASSERT_TRUE(before.image) << before.error->localizedDescription;
            ours = rgbOf(*before.image);
            reference = gnome_witness::screenCastGrab(c.connector, 1920, 1080, &why);
            ASSERT_EQ(reference.width, 1920) << why;
            auto after = gn::screenCast.capture(lnx::noDesktopWindows, {d, {}}, {c.width, c.height, true});
            ASSERT_TRUE(after.image) << after.error->localizedDescription;
            if (difference(ours, rgbOf(*after.image)).second == 0) break;
        }
        Rgb expected{c.width, c.height, exactAreaAverage(reference.pixels, 1920, 1080, 3, c.width, c.height)};
        auto [mean, most] = difference(ours, expected);
        EXPECT_LT(mean, 1.0);
        EXPECT_LT(most, 8);
    }
    if (gn::Context* c = gn::context()) c->frames.reset();
}

}  // namespace
