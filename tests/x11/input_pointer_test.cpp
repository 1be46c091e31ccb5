// The pointer ops on a real X server: where the pointer lands (by xdotool),
// and what a real window receives (by xev, with the server's timestamps).
#include "input_witness.h"

using namespace input_witness;

namespace {

// Sends move, click, drag and scroll requests to the agent on a private X server and checks each
// result in two ways: where xdotool finds the pointer, and what an xev window logs on the server's
// clock. Each test starts an XServer, stops if it is not ok, and takes an agent. expectOk sends a
// request and expects a plain ok reply. The Xev window is made before any input it must see, and
// held() at the end proves that no key or button stayed down.
TEST(X11Pointer, MoveLandsWhereAsked) {
    XServer x({.width = 1280, .height = 800});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    // Requested points round to the nearest pixel and clamp to the 1280x800 root: 10.4,20.6 gives
    // 10,21, 640.5 gives 641, -50 gives 0 and 5000 gives 1279.
    const struct {
        double x, y;
        int rootX, rootY;
    } cases[] = {{0, 0, 0, 0}, {100, 200, 100, 200}, {1279, 799, 1279, 799}, {10.4, 20.6, 10, 21},
                 {640.5, 0.49, 641, 0}, {-50, -50, 0, 0}, {5000, 100, 1279, 100}};
    for (const auto& c : cases) {
        expectOk(*agent, {{"op", "move"}, {"x", c.x}, {"y", c.y}});
        // The message names the requested point, not the root one.
        EXPECT_EQ(pointer(x), std::make_pair(c.rootX, c.rootY)) << c.x << "," << c.y;
    }
}

TEST(X11Pointer, MoveLandsOnAMonitorLeftOfThePrimary) {
    XServer x({.width = 3200, .height = 1200});
    ASSERT_TRUE(x.ok());
    // The primary on the right, one monitor to its left and one above-left.
    x.setMonitors({{"left", 0, 200, 1600, 1000}, {"main", 1600, 200, 1600, 1000, true}, {"top", 0, 0, 1600, 200}});
    auto agent = x.agent();
    // Requests are relative to the primary's top-left at root 1600,200: -800.25,-150 gives
    // 799.75,50, which rounds to 800,50, and -1,999 gives 1599,1199 on the left monitor.
    const struct {
        double x, y;
        int rootX, rootY;
    } cases[] = {{0, 0, 1600, 200}, {-1600, 0, 0, 200}, {-1, 999, 1599, 1199}, {-800.25, -150, 800, 50},
                 {1599, 500, 3199, 700}};
    for (const auto& c : cases) {
        expectOk(*agent, {{"op", "move"}, {"x", c.x}, {"y", c.y}});
        EXPECT_EQ(pointer(x), std::make_pair(c.rootX, c.rootY)) << c.x << "," << c.y;
        // The agent reads it back in the same global space.
        Json cursor = agent->request({{"op", "cursor"}});
        // The reply is the root position minus the primary's origin.
        EXPECT_EQ(cursor["x"], static_cast<double>(c.rootX - 1600));
        EXPECT_EQ(cursor["y"], static_cast<double>(c.rootY - 200));
    }
    // A click there presses where it is asked, too.
    Xev xev(x, 100, 300, 400, 300);
    // The point -1400,200 is root 200,400, inside the xev window at 100,300 that is 400x300.
    expectOk(*agent, {{"op", "click"}, {"x", -1400}, {"y", 200}});
    // Only button events are kept, which drops the motion of the click's move.
    auto events = only(xev.until([](const auto& e) { return count(e, "ButtonRelease") == 1; }),
                       {"ButtonPress", "ButtonRelease"});
    ASSERT_EQ(events.size(), 2u) << describe(events);
    EXPECT_EQ(events[0].rootX, 200);
    EXPECT_EQ(events[0].rootY, 400);
}

TEST(X11Pointer, ClicksReachAWindowWithTheirButtonsAndPauses) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    const struct {
        Json button;
        int count;
        int xButton;
    } cases[] = {{nullptr, 1, 1}, {"left", 2, 1}, {"right", 1, 3}, {"middle", 3, 2}, {"Right", 1, 1}};
    // Each case clicks 20 pixels further on, at 70,80 first, so every click needs a move and
    // events[0] can be its MotionNotify.
    int at = 50;
    for (const auto& c : cases) {
        at += 20;
        Json req = {{"op", "click"}, {"x", at}, {"y", at + 10}, {"count", c.count}};
        if (!c.button.is_null()) req["button"] = c.button;
        expectOk(*agent, req);
        size_t presses = static_cast<size_t>(c.count);
        // The predicate reads presses by reference and waits for one release per click.
        auto events = only(xev.until([&](const auto& e) { return count(e, "ButtonRelease") == presses; }),
                           {"MotionNotify", "ButtonPress", "ButtonRelease"});
        // The move, then press and release pairs, all at the point.
        ASSERT_EQ(events.size(), 1 + 2 * presses) << req.dump() << "\n" << describe(events);
        EXPECT_EQ(events[0].type, "MotionNotify");
        for (size_t k = 0; k < presses; ++k) {
            const Event& press = events[1 + 2 * k];
            const Event& release = events[2 + 2 * k];
            EXPECT_EQ(press.type, "ButtonPress");
            EXPECT_EQ(release.type, "ButtonRelease");
            EXPECT_EQ(press.button, c.xButton) << req.dump();
            EXPECT_EQ(release.button, c.xButton) << req.dump();
            EXPECT_EQ(press.rootX, at);
            EXPECT_EQ(press.rootY, at + 10);
            // 30 ms after the move, 20 ms held, 40 ms between clicks: on the
            // server's clock, with room for its millisecond rounding.
            const Event& before = events[2 * k];
            EXPECT_GE(press.time - before.time, k == 0 ? 29 : 39) << describe(events);
            EXPECT_GE(release.time - press.time, 19) << describe(events);
        }
    }
    EXPECT_EQ(held(x), "");
}

TEST(X11Pointer, DragHoldsTheLeftButtonThroughTwentySteps) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "drag"}, {"x", 50}, {"y", 60}, {"x2", 250}, {"y2", 160}});
    auto events = only(xev.until([](const auto& e) { return count(e, "ButtonRelease") == 1; }),
                       {"MotionNotify", "ButtonPress", "ButtonRelease"});
    // One move, one press, 20 steps and one release make 23. Each step is 200/20 = 10 pixels in x
    // and 100/20 = 5 in y.
    ASSERT_EQ(events.size(), 23u) << describe(events);
    EXPECT_EQ(events[0].type, "MotionNotify");
    EXPECT_EQ(events[1].type, "ButtonPress");
    EXPECT_EQ(events[1].button, 1);
    EXPECT_EQ(events[1].rootX, 50);
    EXPECT_EQ(events[1].rootY, 60);
    // A 40 ms pause between the move and the press, less 1 ms for rounding.
    EXPECT_GE(events[1].time - events[0].time, 39);
    for (int i = 1; i <= 20; ++i) {
        const Event& step = events[1 + i];
        EXPECT_EQ(step.type, "MotionNotify");
        EXPECT_EQ(step.rootX, 50 + 10 * i);
        EXPECT_EQ(step.rootY, 60 + 5 * i);
        // 0x100 is the Button1 bit of the state the event carries from before it.
        EXPECT_TRUE(step.state & 0x100) << "button 1 held during step " << i;
        if (i > 1) {
            // events[i] is the previous step. The first step follows the press and is not timed.
            EXPECT_GE(step.time - events[i].time, 11) << describe(events);
        }
    }
    EXPECT_EQ(events[22].type, "ButtonRelease");
    EXPECT_EQ(events[22].rootX, 250);
    EXPECT_EQ(events[22].rootY, 160);
    // 20 steps of 12 ms between press and release.
    EXPECT_GE(events[22].time - events[1].time, 235);
    EXPECT_EQ(held(x), "");
}

TEST(X11Pointer, ScrollTurnsWholeNotchesWithTheMacSigns) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    const struct {
        int dx, dy;
        // Vertical notches use buttons 4 and 5, horizontal ones 6 and 7. In the mixed case the dy
        // notches come before the dx ones, and 0,0 sends nothing.
        std::vector<int> buttons;  // one per notch, in order
    } cases[] = {
        {0, 3, {4, 4, 4}},      // positive dy: up
        {0, -2, {5, 5}},        // negative dy: down
        {2, 0, {6, 6}},         // positive dx: left
        {-1, 0, {7}},           // negative dx: right
        {3, -2, {5, 5, 6, 6, 6}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        expectOk(*agent, {{"op", "scroll"}, {"x", 300}, {"y", 200}, {"dx", c.dx}, {"dy", c.dy}});
        // A click after each scroll marks its end in the log.
        expectOk(*agent, {{"op", "click"}, {"x", 300}, {"y", 200}});
        // Scroll notches never use button 1, so the first release of button 1 is the marker
        // click's.
        auto events = xev.until([](const auto& e) {
            for (const auto& ev : e)
                if (ev.type == "ButtonRelease" && ev.button == 1) return true;
            return false;
        });
        std::vector<int> presses;
        long firstNotch = -1, motion = -1;
        for (const auto& e : events) {
            if (e.type == "MotionNotify" && motion < 0) motion = e.time;
            // The marker click's press is not a notch.
            if (e.type != "ButtonPress" || e.button == 1) continue;
            presses.push_back(e.button);
            if (firstNotch < 0) firstNotch = e.time;
            EXPECT_EQ(e.rootX, 300);
            EXPECT_EQ(e.rootY, 200);
        }
        EXPECT_EQ(presses, c.buttons) << c.dx << "," << c.dy << "\n" << describe(events);
        // One release for each notch, plus one for the click.
        EXPECT_EQ(count(events, "ButtonRelease"), c.buttons.size() + 1);
        // Timed only when there was a notch and a motion. A 20 ms pause after the move, less
        // rounding.
        if (firstNotch >= 0 && motion >= 0) {
            EXPECT_GE(firstNotch - motion, 19) << describe(events);
        }
    }
    EXPECT_EQ(held(x), "");
}

TEST(X11Pointer, AHugeScrollIsCappedAndTheAgentGoesOn) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    auto start = std::chrono::steady_clock::now();
    // With no point given, 1e12 notches each way must be cut short: the request must finish within
    // 20 s, and the ping shows the agent still answers.
    expectOk(*agent, {{"op", "scroll"}, {"dy", 1e12}, {"dx", -1e12}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "ping"}})["ok"], true);
    EXPECT_EQ(held(x), "");
}

}  // namespace
