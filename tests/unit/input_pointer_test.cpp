// Pointer events on the simulated desktop: the exact events and
// pauses of move, click, drag and scroll, read back from the trace.
#include <climits>

#include "input_trace.h"

namespace {

using Lines = std::vector<std::string>;

class Pointer : public InputTest {};

TEST_F(Pointer, MoveGoesToTheRequestPointWithNoPause) {
    world();
    expectOk({{"id", 1}, {"op", "move"}, {"x", 12.5}, {"y", -40}});
    EXPECT_EQ(transcript(), (Lines{"mouse 5 (12.5,-40.0) button 0"}));
    EXPECT_EQ(pausedMs(), 0);
    // The simulated pointer is where the event went.
    EXPECT_EQ(request({{"id", 2}, {"op", "cursor"}}), (Json{{"id", 2}, {"ok", true}, {"x", 12.5}, {"y", -40.0}}));
}

TEST_F(Pointer, MoveWithoutAPointGoesToTheOrigin) {
    world({{"pointer", {{"x", 300}, {"y", 200}}}});
    expectOk({{"id", 1}, {"op", "move"}});
    EXPECT_EQ(transcript(), (Lines{"mouse 5 (0.0,0.0) button 0"}));
    // Strings are not numbers: they count as absent.
    clear();
    expectOk({{"id", 2}, {"op", "move"}, {"x", "100"}, {"y", true}});
    EXPECT_EQ(transcript(), (Lines{"mouse 5 (0.0,1.0) button 0"}));
}

// One left click at (5, 6) with k clicks.
Lines clicks(int n, const std::string& press = "1", const std::string& release = "2",
             const std::string& button = "0") {
    Lines lines = {"mouse 5 (5.0,6.0) button 0", "pause 30"};
    for (int k = 1; k <= n; ++k) {
        lines.push_back("mouse " + press + " (5.0,6.0) button " + button + " click " + std::to_string(k));
        lines.push_back("pause 20");
        lines.push_back("mouse " + release + " (5.0,6.0) button " + button + " click " + std::to_string(k));
        lines.push_back("pause 40");
    }
    return lines;
}

TEST_F(Pointer, ClickCountsAreLimitedToOneToThree) {
    const struct {
        Json count;  // null: absent
        int clicks;
    } cases[] = {
        {nullptr, 1}, {1, 1},     {2, 2},      {3, 3},      {0, 1},        {-4, 1},       {0.5, 1},
        {-0.5, 1},    {2.9, 2},   {3.7, 3},    {10, 3},     {"2", 1},      {true, 1},     {false, 1},
        {1e300, 3},   {-1e300, 1}, {9.3e18, 3}, {-9.3e18, 1}, {INT64_MAX, 3}, {INT64_MIN, 1}, {Json::array({2}), 1},
    };
    for (const auto& c : cases) {
        world();
        Json req = {{"id", 1}, {"op", "click"}, {"x", 5}, {"y", 6}};
        if (!c.count.is_null()) req["count"] = c.count;
        expectOk(req);
        EXPECT_EQ(transcript(), clicks(c.clicks)) << c.count.dump();
        EXPECT_EQ(pausedMs(), 30 + 60 * c.clicks) << c.count.dump();
    }
}

TEST_F(Pointer, ButtonsByExactName) {
    const struct {
        Json button;  // null: absent
        const char* press;
        const char* release;
        const char* number;
    } cases[] = {
        {nullptr, "1", "2", "0"},   {"left", "1", "2", "0"},   {"right", "3", "4", "1"},
        {"middle", "25", "26", "2"}, {"Right", "1", "2", "0"},  {" right", "1", "2", "0"},
        {"right ", "1", "2", "0"},  {"MIDDLE", "1", "2", "0"}, {"center", "1", "2", "0"},
        {2, "1", "2", "0"},         {"", "1", "2", "0"},       {Json::object(), "1", "2", "0"},
    };
    for (const auto& c : cases) {
        world();
        Json req = {{"id", 1}, {"op", "click"}, {"x", 5}, {"y", 6}, {"count", 2}};
        if (!c.button.is_null()) req["button"] = c.button;
        expectOk(req);
        EXPECT_EQ(transcript(), clicks(2, c.press, c.release, c.number)) << c.button.dump();
    }
}

TEST_F(Pointer, EachClickRequestNumbersFromOne) {
    world();
    expectOk({{"id", 1}, {"op", "click"}, {"x", 5}, {"y", 6}, {"count", 2}});
    clear();
    expectOk({{"id", 2}, {"op", "click"}, {"x", 5}, {"y", 6}, {"count", 2}});
    EXPECT_EQ(transcript(), clicks(2));
}

// The drag from `from` to `to`, by the drag formula: from + (to − from) × i/20.
Lines dragLines(double fx, double fy, double tx, double ty) {
    auto num = [](double v) { return Json(v).dump(); };
    Lines lines = {"mouse 5 (" + num(fx) + "," + num(fy) + ") button 0", "pause 40",
                   "mouse 1 (" + num(fx) + "," + num(fy) + ") button 0"};
    for (int i = 1; i <= 20; ++i) {
        double t = i / 20.0;
        lines.push_back("mouse 6 (" + num(fx + (tx - fx) * t) + "," + num(fy + (ty - fy) * t) + ") button 0");
        lines.push_back("pause 12");
    }
    lines.push_back("mouse 2 (" + num(tx) + "," + num(ty) + ") button 0");
    return lines;
}

TEST_F(Pointer, DragTakesTwentyStepsAndReleasesExactlyAtTheEnd) {
    world();
    expectOk({{"id", 1}, {"op", "drag"}, {"x", 10}, {"y", 20}, {"x2", 110}, {"y2", -180}});
    Lines lines = transcript();
    EXPECT_EQ(lines, dragLines(10, 20, 110, -180));
    EXPECT_EQ(lines[3], "mouse 6 (15.0,10.0) button 0");
    EXPECT_EQ(lines[41], "mouse 6 (110.0,-180.0) button 0");
    EXPECT_EQ(pausedMs(), 280);
    EXPECT_EQ(request({{"id", 2}, {"op", "cursor"}}), (Json{{"id", 2}, {"ok", true}, {"x", 110.0}, {"y", -180.0}}));
}

TEST_F(Pointer, DragReleasesAtTheEndEvenWhereTheLastStepMissesIt) {
    world();
    expectOk({{"id", 1}, {"op", "drag"}, {"x", 0.7}, {"y", 1.1}, {"x2", 0.1}, {"y2", 0.3}});
    Lines lines = transcript();
    EXPECT_EQ(lines, dragLines(0.7, 1.1, 0.1, 0.3));
    // The formula's twentieth step is off by a rounding error; the release is not.
    EXPECT_EQ(lines[41], "mouse 6 (0.09999999999999998,0.30000000000000004) button 0");
    EXPECT_EQ(lines[43], "mouse 2 (0.1,0.3) button 0");
}

TEST_F(Pointer, DragEndDefaultsAndSamePoint) {
    world();
    expectOk({{"id", 1}, {"op", "drag"}, {"x", 4}, {"y", 5}, {"x2", 30}});
    EXPECT_EQ(transcript(), dragLines(4, 5, 30, 0));
    world();
    expectOk({{"id", 2}, {"op", "drag"}, {"x", 7}, {"y", 8}, {"x2", 7}, {"y2", 8}});
    Lines lines = transcript();
    EXPECT_EQ(lines, dragLines(7, 8, 7, 8));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mouse 6 (7.0,8.0) button 0"), 20);
}

TEST_F(Pointer, ScrollPostsOneWheelEventInLines) {
    const struct {
        Json dx, dy;  // null: absent
        int32_t wheel1, wheel2;
    } cases[] = {
        {3, -2, -2, 3},
        {nullptr, nullptr, 0, 0},
        {1.9, -1.9, -1, 1},
        {-0.5, 0.5, 0, 0},
        {"3", false, 0, 0},
        {1e12, -1e12, INT32_MIN, INT32_MAX},
        {2147483647.5, -2147483648.9, INT32_MIN, INT32_MAX},
        {2147483648.0, 0, 0, INT32_MAX},
        {0, 1e300, INT32_MAX, 0},
    };
    for (const auto& c : cases) {
        world();
        Json req = {{"id", 1}, {"op", "scroll"}, {"x", 40}, {"y", 50}};
        if (!c.dx.is_null()) req["dx"] = c.dx;
        if (!c.dy.is_null()) req["dy"] = c.dy;
        expectOk(req);
        EXPECT_EQ(transcript(), (Lines{"mouse 5 (40.0,50.0) button 0", "pause 20",
                                      "scroll units 1 count 2 wheels " + std::to_string(c.wheel1) + " " +
                                          std::to_string(c.wheel2) + " 0"}))
            << req.dump();
    }
}

TEST_F(Pointer, FailingConstructorsAreSkippedAndThePausesStillTaken) {
    world({{"failing_events", {"mouse"}}});
    expectOk({{"id", 1}, {"op", "click"}, {"x", 5}, {"y", 6}, {"count", 2}});
    EXPECT_EQ(transcript(), (Lines{"pause 30", "pause 20", "pause 40", "pause 20", "pause 40"}));
    world({{"failing_events", {"mouse"}}});
    expectOk({{"id", 2}, {"op", "drag"}, {"x2", 5}});
    EXPECT_EQ(pausedMs(), 280);
    EXPECT_TRUE(posted().empty());
    world({{"failing_events", {"mouse"}}});
    expectOk({{"id", 3}, {"op", "scroll"}, {"dy", 4}});
    EXPECT_EQ(transcript(), (Lines{"pause 20", "scroll units 1 count 2 wheels 4 0 0"}));
    world({{"failing_events", {"scroll"}}});
    expectOk({{"id", 4}, {"op", "scroll"}, {"dy", 4}});
    EXPECT_EQ(transcript(), (Lines{"mouse 5 (0.0,0.0) button 0", "pause 20"}));
}

TEST_F(Pointer, WithoutAnEventSourceEventsAreCreatedWithoutOne) {
    world({{"event_source", false}});
    expectOk({{"id", 1}, {"op", "click"}, {"x", 5}, {"y", 6}});
    EXPECT_EQ(transcript(false), clicks(1));
}

TEST_F(Pointer, TheGateRefusesWithoutPostingAnything) {
    world({{"accessibility", false}});
    for (const char* op : {"move", "click", "drag", "scroll", "type", "key"}) {
        clear();
        Json req = {{"id", op}, {"op", op}, {"x", 1}, {"y", 2}, {"text", "hi"}, {"keys", {"cmd", "c"}}};
        EXPECT_EQ(request(req), (Json{{"id", op}, {"ok", false}, {"error", "accessibility"}}));
        EXPECT_TRUE(posted().empty()) << op;
        EXPECT_EQ(pausedMs(), 0) << op;
        // The gate asked the system afresh, and nothing else was called.
        ASSERT_EQ(sim::traceLog().size(), 1u) << op;
        EXPECT_EQ(sim::traceLog()[0]["call"], "AXIsProcessTrusted");
    }
}

TEST_F(Pointer, PausesAreExact) {
    const struct {
        Json request;
        double ms;
    } cases[] = {
        {{{"op", "move"}}, 0},
        {{{"op", "click"}}, 90},
        {{{"op", "click"}, {"count", 2}}, 150},
        {{{"op", "click"}, {"count", 3}}, 210},
        {{{"op", "drag"}}, 280},
        {{{"op", "scroll"}}, 20},
    };
    for (const auto& c : cases) {
        world();
        expectOk(c.request);
        EXPECT_EQ(pausedMs(), c.ms) << c.request.dump();
        for (const auto& line : calls("usleep")) EXPECT_EQ(line["us"].get<uint32_t>() % 1000, 0u);
    }
}

}  // namespace
