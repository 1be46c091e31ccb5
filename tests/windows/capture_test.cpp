// Screenshots of the Windows backend under Wine against ImageMagick's
// import of the same X screen: the pixels, and the pointer drawn in.
#include <gtest/gtest.h>

#include <cmath>

#include "support/process.h"
#include "support/wine.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

const std::string agentExe = std::string(DESKHAND_WINDOWS_BUILD) + "/deskhand.exe";
const std::string witnessExe = std::string(DESKHAND_WINDOWS_BUILD) + "/tests/windows/witness/witness.exe";
constexpr int W = 1280, H = 800;

struct Rgb {
    int width = 0, height = 0;
    std::string data;
    int at(int x, int y, int c) const { return uint8_t(data[(size_t(y) * width + x) * 3 + c]); }
};

// The reply's JPEG, decoded by ImageMagick.
Rgb decode(const Json& reply, const TempDir& dir) {
    std::string file = dir.file("shot.b64", reply.value("jpeg", ""));
    return {reply.value("width", 0), reply.value("height", 0),
            run("base64 -d < " + file + " | convert jpg:- -depth 8 rgb:-")};
}

// PSNR over a rectangle of two images of the same size.
double psnr(const Rgb& a, const Rgb& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    size_t n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c, ++n) sum += std::pow(a.at(x, y, c) - b.at(x, y, c), 2.0);
    double mse = n ? sum / n : 0;
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The arrow's dark outline on the white window, from its hot spot at
// 300,200 down: pixels dark in the shot and white on the screen.
int darkUnderPointer(const Rgb& shot, const Rgb& screen) {
    int dark = 0;
    for (int y = 200; y < 220; ++y)
        for (int x = 300; x < 312; ++x) dark += shot.at(x, y, 0) < 100 && screen.at(x, y, 0) > 200;
    return dark;
}

TEST(WindowsCapture, TheScreenAsImportReadsItWithThePointerDrawnAtItsPlace) {
    Wine wine(Wine::Options{true, W, H});
    ASSERT_TRUE(wine.ok());
    TempDir dir;
    auto witness = wine.start(witnessExe, {Wine::windowsPath(dir.path() + "/w.log"), "w", "100", "100", "600", "400"});
    std::unique_ptr<Child> agent = wine.start(agentExe, {"--backend", "windows"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Json reply;
    Rgb shot, screen;
    // Until the witness has painted and the screen holds still.
    do {
        // The pointer (the X server's under Wine) over the witness's white,
        // moved there once the window is up so that it takes its cursor.
        wine.display()->run("xdotool mousemove 310 210 mousemove 300 200");
        screen = {W, H, wine.display()->run("import -silent -window root -depth 8 rgb:-")};
        reply = agent->request({{"id", 1}, {"op", "screenshot"}, {"max_width", W}, {"quality", 0.95}});
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 300);
        shot = decode(reply, dir);
        ASSERT_EQ(shot.data.size(), size_t(W) * H * 3);
    } while ((psnr(shot, screen, 0, 0, W, 180) < 32 || darkUnderPointer(shot, screen) == 0) &&
             std::chrono::steady_clock::now() < deadline);
    // Everywhere but around the pointer: the same picture.
    EXPECT_GT(psnr(shot, screen, 0, 0, W, 180), 32.0);
    EXPECT_GT(psnr(shot, screen, 0, 240, W, H), 32.0);
    EXPECT_GT(psnr(shot, screen, 0, 180, 290, 240), 32.0);
    EXPECT_GT(darkUnderPointer(shot, screen), 10);
}

}  // namespace
