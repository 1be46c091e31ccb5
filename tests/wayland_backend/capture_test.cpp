// The Wayland backend's displays and capture on a private headless sway,
// against grim's pictures of the same outputs.
#include <cstdlib>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"
#include "support/area_average.h"
#include "wayland/typing.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
namespace wl = platform::wayland;

// Pixels as R, G, B bytes, tightly packed.
struct Rgb {
    // Both stay zero when a read or decode fails, so callers compare widths or byte counts before
    // comparing pixels; difference() walks b by a's size and needs b at least as large.
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The file is a binary PPM as grim writes it with -t ppm: a text header of magic, width, height
// and maxval, then raw RGB bytes. Magic and maxval are only checked after reading, as non-fatal
// expectations, so a wrong file still returns an image whose size the caller's ASSERT_EQ catches.
Rgb readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Rgb image;
    in >> magic >> image.width >> image.height >> maxval;
    // One whitespace byte separates maxval from the pixel data; without skipping it, every channel
    // would be shifted by one byte.
    in.get();
    // Three bytes a pixel holds only because maxval is 255, one byte a sample: 1280×720 gives
    // 2,764,800 bytes. The size_t cast comes first so the product is not computed in int.
    image.pixels.resize(size_t(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 255);
    return image;
}

// The header is read first to learn the size, so the buffer can be allocated before decompressing
// into it as packed RGB.
Rgb decodeJpeg(const std::vector<uint8_t>& jpeg) {
    Rgb image;
    tjhandle handle = tjInitDecompress();
    int subsampling, colorspace;
    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &image.width, &image.height, &subsampling, &colorspace);
    image.pixels.resize(size_t(image.width) * image.height * 3);
    // Pitch 0 makes libjpeg-turbo use width × 3 bytes a row, the same tight packing as Rgb; the
    // accurate DCT keeps decoding error from using up the tests' tolerances.
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), image.pixels.data(), image.width, 0, image.height,
                            TJPF_RGB, TJFLAG_ACCURATEDCT),
              0);
    tjDestroy(handle);
    return image;
}

// The mean and largest difference of two images' channels.
std::pair<double, int> difference(const Rgb& a, const Rgb& b) {
    // The mean is over every channel byte, not every pixel: two bytes differing by 3 and 1 give
    // mean 2.0 and most 3.
    double sum = 0;
    int most = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        sum += d;
        most = std::max(most, d);
    }
    return {sum / double(a.pixels.size()), most};
}

class WaylandCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test needs its own running compositor, and the backend must be pointed at it before
        // any wl call.
        ASSERT_TRUE(sway.ok());
        sway.useInThisProcess();
    }
    // Drops the backend's connection to this fixture's sway, which ends with the fixture, so no
    // later test reaches it.
    void TearDown() override { wl::disconnect(); }

    // The display whose frame starts at x.
    platform::SCDisplay display(double x) {
        // Displays are matched by the exact x of their frame origin: 0 and 1280 in this fixture's
        // two-output layout.
        auto content = wl::getShareableContent(false, true);
        EXPECT_TRUE(content.content);
        if (content.content)
            for (const auto& d : content.content->displays)
                if (d.frame.x == x) return d;
        // On no match the test is marked failed but carries on with a default, zero-size display.
        ADD_FAILURE() << "no display at x " << x;
        return {};
    }

    // grim's picture of an output, as the user.
    Rgb grim(const std::string& output) {
        // One file per output name in the sway scratch directory; a later call for the same output
        // overwrites it.
        std::string file = sway.scratch() + "/grim-" + output + ".ppm";
        sway.run("grim -t ppm -o " + output + " " + file);
        return readPpm(file);
    }

    // Captures through the backend and round-trips through JPEG at quality 1.0, so results come
    // back as packed RGB comparable with grim's. Each excluded pid becomes one excluded
    // application; an empty Rgb comes back when there is no image or no JPEG.
    Rgb capture(const platform::SCDisplay& d, int64_t width, int64_t height, bool cursor = false,
                std::vector<int32_t> excluded = {}) {
        platform::SCContentFilter filter{d, {}};
        for (int32_t pid : excluded) filter.excludingApplications.push_back({pid});
        auto result = wl::captureImage(filter, {width, height, cursor});
        EXPECT_FALSE(result.error) << result.error->localizedDescription;
        if (!result.image) return {};
        auto jpeg = wl::jpeg(*result.image, 1.0);
        EXPECT_TRUE(jpeg);
        return jpeg ? decodeJpeg(*jpeg) : Rgb{};
    }

    Sway sway;
};

TEST_F(WaylandCapture, DisplaysAreTheOutputsInTheLayout) {
    // The default layout: HEADLESS-1 at 0,0 at 1280×720 and HEADLESS-2 at 1280,0 at 1024×768,
    // listed in that order.
    auto content = wl::getShareableContent(false, true);
    ASSERT_TRUE(content.content) << content.error->localizedDescription;
    ASSERT_EQ(content.content->displays.size(), 2u);
    const auto& a = content.content->displays[0];
    const auto& b = content.content->displays[1];
    EXPECT_EQ(a.frame.x, 0);
    EXPECT_EQ(a.frame.y, 0);
    EXPECT_EQ(a.width, 1280);
    EXPECT_EQ(a.height, 720);
    EXPECT_EQ(b.frame.x, 1280);
    EXPECT_EQ(b.frame.y, 0);
    EXPECT_EQ(b.width, 1024);
    EXPECT_EQ(b.height, 768);
    EXPECT_NE(a.displayID, b.displayID);
    EXPECT_TRUE(wl::CGPreflightScreenCaptureAccess());
    EXPECT_TRUE(wl::AXIsProcessTrusted());
}

TEST_F(WaylandCapture, PixelsMatchGrimAtFullSizeAndScaled) {
    // Something to see on both outputs: terminals full of text.
    sway.spawn("exec foot --title=left sh -c 'ls -lR /usr/include | head -200; sleep 60'");
    ASSERT_TRUE(sway.waitForWindow("left"));
    // x 1400 lies past 1280, so the terminal sits on the second output.
    sway.command("[title=\"^left$\"] floating enable, resize set 900 600, move absolute position 1400 50");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // foot draws its text

    for (double x : {0.0, 1280.0}) {
        platform::SCDisplay d = display(x);
        // Output names follow the layout: HEADLESS-1 is the display at 0.
        Rgb reference = grim(x == 0 ? "HEADLESS-1" : "HEADLESS-2");
        ASSERT_EQ(reference.width, d.width);
        Rgb full = capture(d, d.width, d.height);
        ASSERT_EQ(full.width, reference.width);
        ASSERT_EQ(full.height, reference.height);
        auto [mean, most] = difference(full, reference);
        // JPEG at its best quality: small differences, none large.
        EXPECT_LT(mean, 2.0) << "display at " << x;
        EXPECT_LT(most, 96) << "display at " << x;

        // A quarter of the size: the exact area average of grim's pixels.
        Rgb small = capture(d, d.width / 4, d.height / 4);
        Rgb expected{int(d.width / 4), int(d.height / 4),
                     exactAreaAverage(reference.pixels, reference.width, reference.height, 3, int(d.width / 4),
                                      int(d.height / 4))};
        ASSERT_EQ(small.width, expected.width);
        auto [smallMean, smallMost] = difference(small, expected);
        EXPECT_LT(smallMean, 2.0) << "display at " << x;
    }
}

// A scaled output: its display is its layout size, its pixels twice as many.
TEST(WaylandCaptureScaled, AScaledOutputIsCapturedFromAllItsPixels) {
    // One 1280×720 output at 0,0 with scale 2: the display reports 640×360 while grim sees 1280
    // pixels across. A 640×360 capture must equal the average of each 2×2 block of physical
    // pixels.
    Sway sway(Sway::Options{{{1280, 720, 0, 0, 2}}});
    ASSERT_TRUE(sway.ok());
    sway.useInThisProcess();
    sway.spawn("exec foot --title=text sh -c 'ls -lR /usr/include | head -100; sleep 60'");
    ASSERT_TRUE(sway.waitForWindow("text"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto content = wl::getShareableContent(false, true);
    ASSERT_TRUE(content.content);
    platform::SCDisplay d = content.content->displays.at(0);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 360);
    std::string file = sway.scratch() + "/scaled.ppm";
    sway.run("grim -t ppm -o HEADLESS-1 " + file);
    Rgb reference = readPpm(file);
    ASSERT_EQ(reference.width, 1280);
    auto result = wl::captureImage({d, {}}, {640, 360, false});
    ASSERT_TRUE(result.image) << result.error->localizedDescription;
    Rgb image = decodeJpeg(*wl::jpeg(*result.image, 1.0));
    Rgb expected{640, 360, exactAreaAverage(reference.pixels, 1280, 720, 3, 640, 360)};
    ASSERT_EQ(image.width, 640);
    auto [mean, most] = difference(image, expected);
    EXPECT_LT(mean, 2.0);
    wl::disconnect();
}

// Each step changes the screen, captures (kept), forgets the backend's retained frames and
// captures again from nothing; both JPEGs must be byte-identical and also close to grim's picture.
TEST_F(WaylandCapture, AChangeShowsInTheNextCaptureAsInOneMadeFromNothing) {
    platform::SCDisplay d = display(0);
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"a terminal opened",
         [&] {
             sway.spawn("exec foot --title=changing sh -c 'ls -l /usr/include | head -40; sleep 60'");
             ASSERT_TRUE(sway.waitForWindow("changing"));
             sway.command("[title=\"^changing$\"] floating enable, resize set 600 400, move absolute position 100 80");
             settle();
         }},
        {"the terminal moved",
         [&] {
             sway.command("[title=\"^changing$\"] move absolute position 400 250");
             settle();
         }},
        {"the terminal closed",
         [&] {
             sway.command("[title=\"^changing$\"] kill");
             settle();
         }},
    };
    auto jpegOf = [&](int64_t width, int64_t height) {
        auto result = wl::captureImage({d, {}}, {width, height, false});
        EXPECT_TRUE(result.image);
        auto jpeg = result.image ? wl::jpeg(*result.image, 1.0) : std::nullopt;
        return jpeg.value_or(std::vector<uint8_t>{});
    };
    for (int64_t width : {d.width, d.width / 2}) {
        // Keeps the aspect ratio: at half width, 720 × 640 / 1280 = 360.
        int64_t height = d.height * width / d.width;
        // Primes the backend before the first step, so even the "nothing" step compares a
        // follow-up capture with a fresh one.
        jpegOf(width, height);
        for (const auto& step : steps) {
            step.change();
            std::vector<uint8_t> kept = jpegOf(width, height);
            // grim's picture is taken before the retained frames are forgotten, so both captures
            // and the reference show the same settled screen.
            Rgb reference = grim("HEADLESS-1");
            wl::context()->frames.forget();
            EXPECT_TRUE(kept == jpegOf(width, height)) << step.name << " at width " << width;
            Rgb seen = decodeJpeg(kept);
            Rgb expected{int(width), int(height),
                         exactAreaAverage(reference.pixels, reference.width, reference.height, 3, int(width),
                                          int(height))};
            ASSERT_EQ(seen.pixels.size(), expected.pixels.size()) << step.name;
            EXPECT_LT(difference(seen, expected).first, 2.0) << step.name << " at width " << width;
        }
    }
}

TEST_F(WaylandCapture, ThePointerIsDrawnOnlyWhenAsked) {
    platform::SCDisplay d = display(1280);
    // Layout x 1780 is 500 into the second display, so the pointer should appear near 500,300 in
    // its full-size capture.
    auto move = wl::CGEventCreateMouseEvent(nullptr, platform::kCGEventMouseMoved, {1280 + 500, 300}, 0);
    wl::CGEventPost(platform::kCGHIDEventTap, *move);
    // NOTE: sway 1.7 on the headless backend with the pixman renderer draws
    // no pointer into any copy (grim -c shows none either): nothing to see.
    std::string dir = sway.scratch();
    sway.run("grim -c -t ppm -o HEADLESS-2 " + dir + "/c.ppm && grim -t ppm -o HEADLESS-2 " + dir + "/n.ppm");
    // grim with and without -c giving identical files means this compositor draws no pointer into
    // copies, so there is nothing to compare.
    if (readFile(dir + "/c.ppm") == readFile(dir + "/n.ppm"))
        GTEST_SKIP() << "the compositor draws no pointer into screen copies here";
    Rgb without = capture(d, d.width, d.height, false);
    Rgb with = capture(d, d.width, d.height, true);
    ASSERT_EQ(with.pixels.size(), without.pixels.size());
    // Only near the pointer do the two differ.
    int near = 0, far = 0;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x) {
            size_t i = (size_t(y) * with.width + x) * 3;
            // Only the red and green channels are summed; a pixel counts as changed when that sum
            // reaches 60.
            int diff = std::abs(with.pixels[i] - without.pixels[i]) + std::abs(with.pixels[i + 1] - without.pixels[i + 1]);
            if (diff < 60) continue;
            // The box runs from 4 pixels before the hotspot to 64 after, in display-local pixels,
            // since a full-size capture has one pixel per layout unit.
            if (x >= 500 - 4 && x < 500 + 64 && y >= 300 - 4 && y < 300 + 64) ++near;
            else ++far;
        }
    EXPECT_GT(near, 20);
    EXPECT_EQ(far, 0);
}

TEST_F(WaylandCapture, LeavingOutAVisibleWindowFailsClearly) {
    GtkWitness w(sway, "excluded", "pointer", 1400, 100, 300, 200);
    platform::SCDisplay right = display(1280), left = display(0);
    // Its display can't be captured without it.
    platform::SCContentFilter filter{right, {{w.pid()}}};
    auto result = wl::captureImage(filter, {right.width, right.height, false});
    EXPECT_FALSE(result.image);
    // Neither image nor error: the unsupported flag tells an exclusion the backend can't honour
    // apart from a failed capture.
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.unsupported);
    // The other display has none of its windows: nothing to leave out.
    Rgb image = capture(left, left.width / 2, left.height / 2, false, {w.pid()});
    EXPECT_EQ(image.width, left.width / 2);
    // The agent's own process is never a reason to fail.
    Rgb own = capture(right, right.width / 2, right.height / 2, false, {int32_t(::getpid())});
    EXPECT_EQ(own.width, right.width / 2);
}

TEST_F(WaylandCapture, AFailedCompositorIsReportedAndTheNextOneUsed) {
    platform::SCDisplay d = display(0);
    // Killing the compositor under a live connection: the next capture must report an error, and
    // listing content must find none.
    sway.kill();
    platform::SCContentFilter filter{d, {}};
    auto lost = wl::captureImage(filter, {d.width, d.height, false});
    EXPECT_FALSE(lost.image);
    ASSERT_TRUE(lost.error);
    auto none = wl::getShareableContent(false, true);
    EXPECT_FALSE(none.content);

    Sway::Options one;
    one.outputs = {{800, 600, 0, 0}};
    // A new sway with one 800×600 output; after useInThisProcess the backend reaches it without an
    // explicit disconnect in between.
    Sway next(one);
    ASSERT_TRUE(next.ok());
    next.useInThisProcess();
    auto content = wl::getShareableContent(false, true);
    ASSERT_TRUE(content.content);
    ASSERT_EQ(content.content->displays.size(), 1u);
    EXPECT_EQ(content.content->displays[0].width, 800);
    Rgb image = capture(content.content->displays[0], 400, 300);
    EXPECT_EQ(image.width, 400);
}

}  // namespace
