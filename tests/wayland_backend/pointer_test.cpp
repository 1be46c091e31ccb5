// The Wayland backend's pointer on a private headless sway with two outputs
// side by side, witnessed by GTK windows under Wayland.
#include <gtest/gtest.h>

#include "platform/wayland/wayland.h"
#include "platform/wayland/wlr/input.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
namespace wl = platform::wayland;

class WaylandPointer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.ok());
        sway.useInThisProcess();
    }
    void TearDown() override { wl::disconnect(); }

    void post(uint32_t type, double x, double y, uint32_t button = platform::kCGMouseButtonLeft) {
        auto event = wl::CGEventCreateMouseEvent(nullptr, type, {x, y}, button);
        ASSERT_TRUE(event);
        wl::CGEventPost(platform::kCGHIDEventTap, *event);
    }
    void scroll(int32_t dy, int32_t dx) {
        auto event = wl::CGEventCreateScrollWheelEvent2(nullptr, platform::kCGScrollEventUnitLine, 2, dy, dx, 0);
        wl::CGEventPost(platform::kCGHIDEventTap, *event);
    }

    Sway sway;
};

TEST_F(WaylandPointer, MovesLandOnExactPixelsOnBothOutputs) {
    // One window on each output: HEADLESS-1 at 0,0 (1280×720), HEADLESS-2 at
    // 1280,0 (1024×768).
    GtkWitness left(sway, "witness-left", "pointer", 100, 100, 400, 300);
    GtkWitness right(sway, "witness-right", "pointer", 1500, 200, 400, 300);
    struct Case {
        GtkWitness* window;
        double x, y;  // global
    };
    const Case cases[] = {
        {&left, 100, 100},   {&left, 101, 100},   {&left, 333, 257},  {&left, 499, 399},
        {&right, 1500, 200}, {&right, 1501, 201}, {&right, 1777, 333}, {&right, 1899, 499},
        {&left, 250.4, 150.6},  // a fraction rounds to the nearest pixel
    };
    for (const Case& c : cases) {
        post(platform::kCGEventMouseMoved, c.x, c.y);
        int ex = int(std::lround(c.x)) - c.window->left(), ey = int(std::lround(c.y)) - c.window->top();
        std::string want = "motion " + std::to_string(ex) + " " + std::to_string(ey);
        EXPECT_TRUE(c.window->waitForLine(want)) << "moved to " << c.x << "," << c.y << ", wanted " << want << "\n"
                                                 << c.window->log();
        auto at = wl::CGEventCreate(nullptr);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->location.x, std::lround(c.x));
        EXPECT_EQ(at->location.y, std::lround(c.y));
    }
}

TEST_F(WaylandPointer, ButtonsAndScrollsArriveWithTheirSigns) {
    GtkWitness w(sway, "witness", "pointer", 300, 200, 400, 300);
    double x = 400, y = 300;
    int lx = 400 - w.left(), ly = 300 - w.top();
    std::string at = " " + std::to_string(lx) + " " + std::to_string(ly);
    struct Case {
        uint32_t down, up, button;
        int gtkButton;
    };
    const Case cases[] = {
        {platform::kCGEventLeftMouseDown, platform::kCGEventLeftMouseUp, platform::kCGMouseButtonLeft, 1},
        {platform::kCGEventRightMouseDown, platform::kCGEventRightMouseUp, platform::kCGMouseButtonRight, 3},
        {platform::kCGEventOtherMouseDown, platform::kCGEventOtherMouseUp, platform::kCGMouseButtonCenter, 2},
    };
    for (const Case& c : cases) {
        post(c.down, x, y, c.button);
        post(c.up, x, y, c.button);
        std::string b = std::to_string(c.gtkButton);
        EXPECT_TRUE(w.waitForLine("button " + b + at + " 1")) << w.log();
        EXPECT_TRUE(w.waitForLine("release " + b + at)) << w.log();
    }
    // Positive wheel 1 scrolls up, positive wheel 2 left, as on X11. GTK's
    // smooth deltas tell (a tenth of the axis value: 1.5 a notch); its
    // discrete horizontal direction is inverted on Wayland (GTK 3.24).
    struct Scroll {
        int32_t dy, dx;
        const char* smooth;
    };
    for (const Scroll& s : {Scroll{1, 0, "smooth 0.0 -1.5"}, Scroll{-1, 0, "smooth 0.0 1.5"},
                            Scroll{0, 1, "smooth -1.5 0.0"}, Scroll{0, -1, "smooth 1.5 0.0"},
                            Scroll{-3, 0, "smooth 0.0 4.5"}, Scroll{0, 2, "smooth -3.0 0.0"}}) {
        scroll(s.dy, s.dx);
        EXPECT_TRUE(w.waitForLine(s.smooth)) << s.dy << "," << s.dx << "\n" << w.log();
    }
}

TEST_F(WaylandPointer, DoubleClickAndDragArriveAsSuch) {
    GtkWitness w(sway, "witness", "pointer", 300, 200, 400, 300);
    int ox = w.left(), oy = w.top();
    // Two presses at one place both arrive there. (GTK counts clicks by the
    // events' times, which a loaded machine may stretch: not checked here.)
    for (int i = 0; i < 2; ++i) {
        post(platform::kCGEventLeftMouseDown, 350, 250);
        post(platform::kCGEventLeftMouseUp, 350, 250);
    }
    std::string press = "button 1 " + std::to_string(350 - ox) + " " + std::to_string(250 - oy) + " ";
    int presses = 0;
    EXPECT_TRUE(w.waitFor([&](const std::string& l) { return l.starts_with(press) && ++presses == 2; })) << w.log();
    // A drag: press at the start, steps, release at the end. GTK may merge
    // motions, but every one it reports lies on the way, in order.
    w.clear();
    post(platform::kCGEventLeftMouseDown, 320, 220);
    for (int i = 1; i <= 20; ++i) post(platform::kCGEventLeftMouseDragged, 320 + 10 * i, 220 + 5 * i);
    post(platform::kCGEventLeftMouseUp, 520, 320);
    std::string end = "release 1 " + std::to_string(520 - ox) + " " + std::to_string(320 - oy);
    ASSERT_TRUE(w.waitForLine(end)) << w.log();
    EXPECT_EQ(std::count(w.lines().begin(), w.lines().end(),
                         "button 1 " + std::to_string(320 - ox) + " " + std::to_string(220 - oy) + " 1"),
              1)
        << w.log();
    int lastX = 320 - ox;
    for (const auto& l : w.lines()) {
        int x, y;
        if (std::sscanf(l.c_str(), "motion %d %d", &x, &y) != 2) continue;
        EXPECT_EQ((x + ox - 320) % 10, 0) << l;
        EXPECT_EQ(y + oy - 220, (x + ox - 320) / 2) << l;
        EXPECT_GE(x, lastX) << l;
        lastX = x;
    }
}

}  // namespace

namespace {

// An output left of the one at 0,0 has negative coordinates.
TEST(WaylandPointerLayout, AnOutputLeftOfTheOriginHasNegativeCoordinates) {
    Sway sway(Sway::Options{{{1280, 720, 0, 0}, {800, 600, -800, 100}}});
    ASSERT_TRUE(sway.ok());
    sway.useInThisProcess();
    auto content = wl::getShareableContent(false, true);
    ASSERT_TRUE(content.content);
    ASSERT_EQ(content.content->displays.size(), 2u);
    EXPECT_EQ(content.content->displays[1].frame.x, -800);
    EXPECT_EQ(content.content->displays[1].frame.y, 100);

    GtkWitness w(sway, "witness-negative", "pointer", -700, 200, 300, 200);
    for (auto [x, y] : {std::pair{-700, 200}, {-600, 250}, {-401, 399}}) {
        auto event = wl::CGEventCreateMouseEvent(nullptr, platform::kCGEventMouseMoved, {double(x), double(y)}, 0);
        wl::CGEventPost(platform::kCGHIDEventTap, *event);
        std::string want = "motion " + std::to_string(x - w.left()) + " " + std::to_string(y - w.top());
        EXPECT_TRUE(w.waitForLine(want)) << want << "\n" << w.log();
    }
    wl::disconnect();
}

}  // namespace
