// What the core tells a backend beyond the operations themselves: where each
// input operation's sequence starts and ends, and what it makes of a desktop
// that can't do something at all.
#include "harness.h"

namespace {

class Seam : public SimTest {};

// Each input operation's events lie within one sequence of their own.
TEST_F(Seam, EveryInputOperationIsOneSequence) {
    const struct {
        Json request;
        size_t posts;  // events the operation posts
    } cases[] = {
        {{{"op", "move"}, {"x", 5}, {"y", 5}}, 1},
        {{{"op", "click"}, {"x", 5}, {"y", 5}, {"count", 2}}, 5},
        {{{"op", "drag"}, {"x", 5}, {"y", 5}, {"x2", 50}, {"y2", 50}}, 23},
        {{{"op", "scroll"}, {"x", 5}, {"y", 5}, {"dy", -3}}, 2},
        {{{"op", "key"}, {"keys", {"cmd", "a"}}}, 2},
        // 40 characters: three chunks, a key-down and a key-up each.
        {{{"op", "type"}, {"text", std::string(40, 'x')}}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        world();
        sim::sequenceLog().clear();
        EXPECT_EQ(request(c.request)["ok"], true);
        std::vector<std::string> want = {"begin"};
        want.insert(want.end(), c.posts, "post");
        want.push_back("end");
        EXPECT_EQ(sim::sequenceLog(), want);
    }
}

// Refused before anything is posted: no sequence at all.
TEST_F(Seam, RefusedInputOpensNoSequence) {
    const Json requests[] = {
        {{"op", "key"}, {"keys", {"cmd"}}},
        {{"op", "key"}, {"keys", {"nokey"}}},
    };
    for (const auto& r : requests) {
        world();
        sim::sequenceLog().clear();
        EXPECT_EQ(request(r)["ok"], false) << r.dump();
        EXPECT_TRUE(sim::sequenceLog().empty()) << r.dump();
    }
    world({{"accessibility", false}});
    sim::sequenceLog().clear();
    EXPECT_EQ(request({{"op", "click"}, {"x", 1}, {"y", 1}}), (Json{{"id", nullptr}, {"ok", false}, {"error", "accessibility"}}));
    EXPECT_TRUE(sim::sequenceLog().empty());
}

// A desktop that can't tell which window lies where says so; an empty
// answer would claim no application is there.
TEST_F(Seam, AWindowListTheDesktopCantGiveFailsAppAt) {
    const Json window = {{"kCGWindowLayer", 0},
                         {"kCGWindowOwnerPID", 101},
                         {"kCGWindowBounds", {{"X", 0}, {"Y", 0}, {"Width", 100}, {"Height", 100}}}};
    world({{"apps", {{{"pid", 101}, {"name", "Front"}}}}, {"windows", {window}}, {"unsupported", {"windows"}}});
    EXPECT_EQ(request({{"id", 1}, {"op", "app_at"}, {"x", 5}, {"y", 5}}),
              (Json{{"id", 1}, {"ok", false}, {"error", "This desktop doesn't tell which window lies where."}}));
    EXPECT_TRUE(calls("runningApplicationWithProcessIdentifier").empty());
    // Other operations go on as ever.
    EXPECT_EQ(request({{"id", 2}, {"op", "frontmost"}}), (Json{{"id", 2}, {"ok", true}, {"app", nullptr}}));
}

// Leaving an application out of a capture where the desktop has no way to:
// a clear failure, never an image that shows what the host asked to hide.
TEST_F(Seam, ExclusionTheDesktopCantDoFailsTheScreenshot) {
    world({{"apps", {{{"pid", 101}, {"name", "Front"}}}}, {"unsupported", {"exclusion"}}});
    EXPECT_EQ(request({{"id", 1}, {"op", "screenshot"}, {"exclude_pid", 101}}),
              (Json{{"id", 1},
                    {"ok", false},
                    {"error", "screen: This desktop can't leave applications' windows out of a screenshot."}}));
    EXPECT_TRUE(calls("jpeg").empty());
    // Only the agent itself left out: it has no windows, so there is nothing
    // the desktop would have to do.
    Json reply = request({{"id", 2}, {"op", "screenshot"}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
}

// Every table is whole: an operation left out would be a call through
// nothing at the first request that needs it.
TEST(BackendTable, TheSimulatedDesktopsTableIsWholeAndAGapIsNamed) {
    EXPECT_EQ(platform::missingOperation(sim::backend()), nullptr);
    platform::Backend gaps = sim::backend();
    gaps.endInputSequence = nullptr;
    gaps.jpeg = nullptr;
    EXPECT_STREQ(platform::missingOperation(gaps), "endInputSequence");
    gaps.endInputSequence = sim::backend().endInputSequence;
    EXPECT_STREQ(platform::missingOperation(gaps), "jpeg");
}

}  // namespace
