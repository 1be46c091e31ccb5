// The screenshot op on the simulated desktop: display order and choice, image
// size, exclusion, the reply and every failure text.
#include <turbojpeg.h>

#include "harness.h"

namespace {

Json display(double x, double y, int64_t width, int64_t height) {
    return {{"frame", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}, {"width", width}, {"height", height}};
}

Json window(int pid, double x, double y, double width, double height) {
    return {{"kCGWindowLayer", 0},
            {"kCGWindowOwnerPID", pid},
            {"kCGWindowBounds", {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}}}};
}

std::vector<uint8_t> unbase64(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A'
              : c >= 'a' && c <= 'z' ? c - 'a' + 26
              : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        bits = bits << 6 | v;
        if ((count += 6) >= 8) bytes.push_back(uint8_t(bits >> (count -= 8)));
    }
    return bytes;
}

// The reply's image, decoded: RGB rows.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

Image decode(const Json& reply) {
    Image image;
    std::vector<uint8_t> bytes = unbase64(reply.value("jpeg", ""));
    tjhandle tj = tjInitDecompress();
    int sub, colour;
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &image.width, &image.height, &sub, &colour) == 0) {
        image.rgb.resize(size_t(image.width) * image.height * 3);
        if (tjDecompress2(tj, bytes.data(), bytes.size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB,
                          0) != 0)
            image = {};
    }
    tjDestroy(tj);
    return image;
}

bool near(const uint8_t* rgb, uint32_t expected) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(rgb[c]) - int((expected >> (16 - 8 * c)) & 0xFF)) > 40) return false;
    return true;
}

class Screenshot : public SimTest {
protected:
    // The frame the capture was asked for and the size it was asked at.
    sim::OrderedJson lastCapture() {
        auto captures = calls("captureImage");
        return captures.empty() ? sim::OrderedJson() : captures.back();
    }
};

TEST_F(Screenshot, DefaultRequestCapturesTheFirstDisplayWithOnlyTheAgentLeftOut) {
    world({{"displays", {display(1512, 0, 1920, 1080), display(0, 0, 1512, 982)}}, {"apps", {{{"pid", 42}}}}});
    Json reply = request({{"id", 5}, {"op", "screenshot"}});
    ASSERT_EQ(reply["ok"], true) << reply;
    Image image = decode(reply);
    EXPECT_EQ(image.width, 1512);
    EXPECT_EQ(image.height, 982);
    reply.erase("jpeg");
    EXPECT_EQ(reply, (Json{{"id", 5}, {"ok", true}, {"width", 1512}, {"height", 982},
                           {"display", {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}}}, {"displays", 2}}));
    EXPECT_EQ(lastCapture()["showsCursor"], true);
    EXPECT_EQ(lastCapture()["excluded"], sim::OrderedJson::array({::getpid()}));
    EXPECT_EQ(calls("jpeg").at(0)["quality"], 0.7);
}

TEST_F(Screenshot, DisplaysComeAtTheOriginFirstThenByX) {
    const struct {
        const char* what;
        std::vector<Json> listed;
        std::vector<std::pair<double, double>> order;  // origins, index 0 first
    } cases[] = {
        {"left and right of the main one",
         {display(-1920, 0, 1920, 1080), display(0, 0, 1512, 982), display(2560, -200, 800, 600)},
         {{0, 0}, {-1920, 0}, {2560, -200}}},
        {"y plays no part beyond the origin test",
         {display(100, 900, 800, 600), display(-50, -2000, 800, 600), display(0, 0, 800, 600)},
         {{0, 0}, {-50, -2000}, {100, 900}}},
        {"stacked displays keep the listing order",
         {display(0, 1080, 800, 600), display(0, -600, 800, 600), display(0, 0, 800, 600)},
         {{0, 0}, {0, 1080}, {0, -600}}},
    };
    for (const auto& c : cases) {
        world({{"displays", c.listed}});
        for (size_t i = 0; i < c.order.size(); ++i) {
            Json reply = request({{"op", "screenshot"}, {"display", i}});
            EXPECT_EQ(reply["display"]["x"], c.order[i].first) << c.what << " #" << i;
            EXPECT_EQ(reply["display"]["y"], c.order[i].second) << c.what << " #" << i;
            EXPECT_EQ(reply["displays"], 3);
        }
    }
    // Two displays at the origin keep the listing order too.
    world({{"displays", {display(0, 0, 1024, 768), display(0, 0, 640, 480)}}});
    EXPECT_EQ(request({{"op", "screenshot"}, {"display", 0}})["width"], 1024);
    EXPECT_EQ(request({{"op", "screenshot"}, {"display", 1}})["width"], 640);
}

TEST_F(Screenshot, IndexIsTruncatedAndClamped) {
    world({{"displays", {display(0, 0, 1000, 500), display(-800, 0, 800, 600), display(1000, 0, 640, 480)}}});
    const struct {
        Json index;
        double x;  // origin x of the display chosen
    } cases[] = {{1.9, -800}, {-0.5, 0}, {-3, 0}, {2, 1000}, {3, 1000}, {1e300, 1000}, {-1e300, 0},
                 {true, -800}, {"2", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        Json reply = request({{"op", "screenshot"}, {"display", c.index}});
        EXPECT_EQ(reply["display"]["x"], c.x) << c.index;
    }
}

TEST_F(Screenshot, ImageSizeIsBoundedByMaxWidthInDoublePrecision) {
    const struct {
        int64_t width, height;
        Json maxWidth;
        int64_t imageWidth, imageHeight;
    } cases[] = {
        {2560, 1440, 1568, 1568, 882},  {1920, 1080, 1000, 1000, 562}, {1512, 982, 1568, 1512, 982},
        {2880, 1800, 1568, 1567, 979},  {1080, 1920, 1568, 1080, 1920}, {1920, 1080, 1920, 1920, 1080},
        {1920, 1080, 1e300, 1920, 1080}, {1920, 1080, 1, 1, 0},          {1920, 1080, 2, 2, 1},
        {1920, 1080, "800", 1568, 882},
    };
    for (const auto& c : cases) {
        world({{"displays", {display(0, 0, c.width, c.height)}}});
        Json reply = request({{"op", "screenshot"}, {"max_width", c.maxWidth}});
        std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + c.maxWidth.dump();
        EXPECT_EQ(lastCapture()["width"], c.imageWidth) << what;
        EXPECT_EQ(lastCapture()["height"], c.imageHeight) << what;
        if (c.imageHeight < 1) continue;  // refused below
        ASSERT_EQ(reply["ok"], true) << what << reply;
        EXPECT_EQ(reply["width"], c.imageWidth) << what;
        EXPECT_EQ(reply["height"], c.imageHeight) << what;
        Image image = decode(reply);
        EXPECT_EQ(image.width, c.imageWidth) << what;
        EXPECT_EQ(image.height, c.imageHeight) << what;
    }
}

TEST_F(Screenshot, ImageSizesBelowOnePixelAreRefusedWithAReason) {
    const struct {
        Json maxWidth;
        const char* error;
    } cases[] = {
        {0, "screen: The image must be at least 1 × 1 pixel; the requested size is 0 × 0."},
        {-5, "screen: The image must be at least 1 × 1 pixel; the requested size is -5 × -2."},
        {1, "screen: The image must be at least 1 × 1 pixel; the requested size is 1 × 0."},
        {-1e300, "screen: The image must be at least 1 × 1 pixel; the requested size is "
                 "-9223372036854775808 × -5188146770730811392."},
    };
    for (const auto& c : cases) {
        world({{"displays", {display(0, 0, 1920, 1080)}}});
        EXPECT_EQ(request({{"id", 1}, {"op", "screenshot"}, {"max_width", c.maxWidth}}),
                  (Json{{"id", 1}, {"ok", false}, {"error", c.error}}));
        EXPECT_TRUE(calls("jpeg").empty());
    }
    // The agent goes on with the next request.
    EXPECT_EQ(request({{"op", "screenshot"}})["ok"], true);
}

TEST_F(Screenshot, MembersOfTheWrongTypeTakeTheirDefaults) {
    world({{"displays", {display(0, 0, 2560, 1440), display(2560, 0, 2560, 1440)}}, {"apps", {{{"pid", 42}}}}});
    Json reply = request({{"op", "screenshot"}, {"display", "1"}, {"max_width", "100"}, {"exclude_pid", "42"},
                          {"quality", "0.1"}});
    ASSERT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["display"]["x"], 0);
    EXPECT_EQ(reply["width"], 1568);
    EXPECT_EQ(lastCapture()["excluded"], sim::OrderedJson::array({::getpid()}));
    EXPECT_EQ(calls("jpeg").at(0)["quality"], 0.7);
}

TEST_F(Screenshot, QualityReachesTheEncoderUnchanged) {
    for (double quality : {1.5, -1.0, 0.0, 1.0, 0.25}) {
        world();
        EXPECT_EQ(request({{"op", "screenshot"}, {"quality", quality}})["ok"], true) << quality;
        EXPECT_EQ(calls("jpeg").at(0)["quality"], quality);
    }
}

TEST_F(Screenshot, ExcludedApplicationsWindowsAreLeftOut) {
    // pid 42's window lies over pid 43's; the agent's own window over both.
    int self = ::getpid();
    world({{"displays", {display(0, 0, 1000, 500)}},
           {"apps", {{{"pid", 42}}, {{"pid", 43}}}},
           {"pointer", nullptr},
           {"windows", {window(self, 0, 0, 50, 50), window(42, 100, 100, 200, 200), window(43, 50, 50, 400, 400)}}});
    Json all = request({{"op", "screenshot"}});
    Json without = request({{"op", "screenshot"}, {"exclude_pid", 42}});
    EXPECT_EQ(calls("captureImage").at(1)["excluded"], sim::OrderedJson::array({42, self}));

    Image a = decode(all), b = decode(without);
    ASSERT_EQ(a.width, 1000);
    ASSERT_EQ(b.width, 1000);
    const uint8_t* background = a.at(900, 400);
    // The agent's own window never shows.
    EXPECT_TRUE(std::equal(a.at(20, 20), a.at(20, 20) + 3, background));
    // Where 42 lay on top, 43 now shows; 43 is the same elsewhere.
    EXPECT_FALSE(std::equal(a.at(200, 200), a.at(200, 200) + 3, b.at(200, 200)));
    EXPECT_TRUE(std::equal(b.at(200, 200), b.at(200, 200) + 3, b.at(400, 400)));
    EXPECT_TRUE(std::equal(a.at(400, 400), a.at(400, 400) + 3, b.at(400, 400)));

    // A pid beyond the 32-bit range names no process: it must not wrap or
    // saturate onto a real one.
    for (double pid : {4294967296.0 + 42, 2147483648.0, -2147483649.0, 1e300}) {
        request({{"op", "screenshot"}, {"exclude_pid", pid}});
        EXPECT_EQ(lastCapture()["excluded"], sim::OrderedJson::array({self})) << pid;
    }
    world({{"apps", {{{"pid", 2147483647}}, {{"pid", -2147483648}}}}});
    request({{"op", "screenshot"}, {"exclude_pid", 2147483647.9}});
    EXPECT_EQ(lastCapture()["excluded"], sim::OrderedJson::array({2147483647, self}));
    request({{"op", "screenshot"}, {"exclude_pid", -2147483648.5}});
    EXPECT_EQ(lastCapture()["excluded"], sim::OrderedJson::array({-2147483648, self}));
}

TEST_F(Screenshot, PointerIsDrawnWhereItIs) {
    world({{"displays", {display(0, 0, 1000, 500), display(-1000, 0, 1000, 500)}}, {"pointer", {{"x", -600}, {"y", 200}}}});
    Image main = decode(request({{"op", "screenshot"}}));
    Image left = decode(request({{"op", "screenshot"}, {"display", 1}, {"max_width", 500}}));
    ASSERT_EQ(left.width, 500);
    EXPECT_TRUE(near(left.at(202, 102), 0xFFFFFF));
    EXPECT_FALSE(near(left.at(150, 50), 0xFFFFFF));
    for (int x = 0; x < main.width; x += 7) EXPECT_FALSE(near(main.at(x, 102), 0xFFFFFF)) << x;
}

TEST_F(Screenshot, FailureTexts) {
    // 250 user-perceived characters of two code points each: cut by clusters,
    // not bytes or code points.
    std::string accented;
    for (int i = 0; i < 250; ++i) accented += "e\xCC\x81";
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += "e\xCC\x81";
    const struct {
        Json world;
        std::string error;
    } cases[] = {
        {{{"os", "13.6.0"}}, "macOS 14 or later is needed for screenshots."},
        {{{"displays", Json::array()}}, "screen: No display."},
        {{{"content_error", "The user declined TCCs for application, window, display capture"}},
         "screen: The user declined TCCs for application, window, display capture"},
        {{{"content_error", accented}}, "screen: " + first200},
        {{{"capture_error", std::string(250, 'x')}}, "screen: " + std::string(200, 'x')},
        {{{"encode_fails", true}}, "screen: Could not encode the screenshot."},
    };
    for (const auto& c : cases) {
        world(c.world);
        EXPECT_EQ(request({{"id", "s"}, {"op", "screenshot"}, {"display", 0}}),
                  (Json{{"id", "s"}, {"ok", false}, {"error", c.error}}))
            << c.world;
    }
    // The version is tested before anything else is asked of the platform.
    world({{"os", "13.6.0"}});
    request({{"op", "screenshot"}, {"display", 1}, {"max_width", 10}});
    EXPECT_TRUE(calls("getShareableContent").empty());
    EXPECT_TRUE(calls("captureImage").empty());
}

}  // namespace
