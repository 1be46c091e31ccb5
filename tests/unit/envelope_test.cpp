// The envelope, numeric members, the dispatcher and the state operations, on
// the simulated desktop.
#include <cmath>
#include <limits>

#include "harness.h"

namespace {

class Envelope : public SimTest {
protected:
    // The reply lines written for one request id and the reply the body
    // returns.
    std::vector<Json> answer(const Json& id, const std::function<Reply()>& body) {
        world();
        ::ftruncate(replies_, 0);
        ::lseek(replies_, 0, SEEK_SET);
        writeReply(replies_, body(), id);
        return readReplies();
    }
};

TEST_F(Envelope, PingAnswersVersionAndPid) {
    EXPECT_EQ(request({{"id", 3}, {"op", "ping"}}),
              (Json{{"id", 3}, {"ok", true}, {"version", "1"}, {"pid", ::getpid()}}));
}

TEST_F(Envelope, IdOfAnyTypeComesBack) {
    const Json ids[] = {nullptr, true, 0, -7, 18446744073709551615u, 2.5, "req-1", Json::array({1, "a"}),
                        Json{{"k", Json::array()}}};
    for (const Json& id : ids) {
        Json reply = request({{"id", id}, {"op", "ping"}});
        EXPECT_EQ(reply["id"], id) << id.dump();
    }
    EXPECT_EQ(request({{"op", "ping"}})["id"], nullptr);
}

TEST_F(Envelope, OkAndFailShapes) {
    EXPECT_EQ(answer(7, [] { return ok(); }), (std::vector<Json>{{{"id", 7}, {"ok", true}}}));
    // A result member wins over the envelope's member of the same name.
    EXPECT_EQ(answer(7, [] { return ok({{"id", "mine"}, {"ok", "yes"}, {"n", 1}}); }),
              (std::vector<Json>{{{"id", "mine"}, {"ok", "yes"}, {"n", 1}}}));
    const std::string texts[] = {"say \"hi\"", "back\\slash", "é 中 😀", "line\nbreak\ttab", ""};
    for (const auto& text : texts)
        EXPECT_EQ(answer(1, [&] { return fail(text); }),
                  (std::vector<Json>{{{"id", 1}, {"ok", false}, {"error", text}}}));
    // Exactly one answer per request, whatever the operation does: making a
    // reply writes nothing.
    EXPECT_EQ(answer(2, [] { (void)ok(); (void)fail("late"); return ok(); }).size(), 1u);
}

TEST_F(Envelope, RepliesThatCantBeEncodedAreDroppedWhole) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        EXPECT_TRUE(answer(1, [&] { return ok({{"x", value}}); }).empty());
        EXPECT_TRUE(answer(1, [&] { return ok({{"nested", {{"deep", Json::array({1, value})}}}}); }).empty());
    }
    // Ill-formed UTF-8 from the system is replaced, not dropped.
    EXPECT_EQ(answer(1, [] { return ok({{"name", std::string("a\xff")}}); })[0]["name"], "a\uFFFD");
}

TEST_F(Envelope, LineEndingsAndJunk) {
    EXPECT_EQ(rawLine("{\"id\":1,\"op\":\"ping\"}\r\n").size(), 1u);
    EXPECT_EQ(rawLine("{\"id\":1,\"op\":\"ping\"}\n").size(), 1u);
    EXPECT_EQ(rawLine("{\"id\":1,\"op\":\"ping\"}").size(), 1u);
    EXPECT_EQ(rawLine("{\"id\":1,\"op\":\"ping\"}\r").size(), 1u);
    // Nesting deeper than the limit is refused; up to it is fine.
    std::string deep(1000, '['), deeper(1001, '[');
    EXPECT_EQ(rawLine("{\"id\":" + std::string(999, '[') + std::string(999, ']') + ",\"op\":\"ping\"}").size(), 1u);
    EXPECT_TRUE(rawLine("{\"id\":" + deeper + std::string(1001, ']') + "}").empty());
    // Brackets inside strings don't count.
    EXPECT_EQ(rawLine("{\"id\":\"" + deeper + "\\\"\",\"op\":\"ping\"}").size(), 1u);
}

TEST(Num, OnlyNumbersAndBooleansCount) {
    const struct {
        Json value;
        std::optional<double> expected;
    } cases[] = {
        {1, 1.0},           {-2.5, -2.5},       {true, 1.0},    {false, 0.0},
        {"12", std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt}, {18446744073709551615u, 18446744073709551615.0},
    };
    for (const auto& c : cases) EXPECT_EQ(num(&c.value), c.expected) << c.value.dump();
    EXPECT_EQ(num(nullptr), std::nullopt);
}

TEST(Num, TruncationSaturates) {
    const struct {
        double value;
        int64_t i64;
        int32_t i32;
    } cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {0.5, 0, 0},
        {-0.5, 0, 0},
        {1e300, INT64_MAX, INT32_MAX},
        {-1e300, INT64_MIN, INT32_MIN},
        {9223372036854775808.0, INT64_MAX, INT32_MAX},
        {-9223372036854775808.0, INT64_MIN, INT32_MIN},
        {2147483647.9, 2147483647, INT32_MAX},
        {-2147483648.9, -2147483648, INT32_MIN},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncInt64(c.value), c.i64) << c.value;
        EXPECT_EQ(truncInt32(c.value), c.i32) << c.value;
    }
}

class Dispatch : public SimTest {};

TEST_F(Dispatch, UnknownOps) {
    const Json ops[] = {"Ping", " ping", "ping ", "PING", "", "nope", 5, nullptr, true, Json::array({"ping"})};
    for (const Json& op : ops)
        EXPECT_EQ(request({{"id", 9}, {"op", op}}), (Json{{"id", 9}, {"ok", false}, {"error", "unknown op"}}))
            << op.dump();
    EXPECT_EQ(request(Json::object()), (Json{{"id", nullptr}, {"ok", false}, {"error", "unknown op"}}));
}

TEST_F(Dispatch, InputOpsNeedAccessibilityAndPostNothingWithout) {
    world({{"accessibility", false}});
    for (const char* op : {"move", "click", "drag", "scroll", "type", "key"}) {
        sim::traceLog().clear();
        EXPECT_EQ(request({{"id", op}, {"op", op}, {"x", 5}, {"y", 5}, {"text", "hi"}, {"keys", {"a"}}}),
                  (Json{{"id", op}, {"ok", false}, {"error", "accessibility"}}));
        EXPECT_EQ(calls("AXIsProcessTrusted").size(), 1u) << op;
        EXPECT_TRUE(calls("CGEventPost").empty()) << op;
        EXPECT_TRUE(calls("usleep").empty()) << op;
    }
}

TEST_F(Dispatch, OtherOpsNeverAnswerAccessibility) {
    world({{"accessibility", false}});
    for (const char* op : {"ping", "status", "request_accessibility", "request_screen", "cursor", "idle", "frontmost",
                           "app_at", "element_at", "focused", "open_app", "screenshot"})
        EXPECT_NE(request({{"op", op}}).value("error", ""), "accessibility") << op;
}

class State : public SimTest {};

TEST_F(State, StatusReportsBothPermissionsWithoutPrompting) {
    for (bool accessibility : {false, true})
        for (bool screen : {false, true}) {
            world({{"accessibility", accessibility}, {"screen", screen}});
            EXPECT_EQ(request({{"id", 1}, {"op", "status"}, {"x", "junk"}}),
                      (Json{{"id", 1}, {"ok", true}, {"accessibility", accessibility}, {"screen", screen}}));
            EXPECT_TRUE(calls("AXIsProcessTrustedWithOptions").empty());
            EXPECT_TRUE(calls("CGRequestScreenCaptureAccess").empty());
        }
}

TEST_F(State, RequestsAskWithThePrompt) {
    world({{"accessibility", false}, {"screen", true}});
    EXPECT_EQ(request({{"id", 1}, {"op", "request_accessibility"}}),
              (Json{{"id", 1}, {"ok", true}, {"accessibility", false}}));
    auto asked = calls("AXIsProcessTrustedWithOptions");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["prompt"], true);
    EXPECT_EQ(request({{"id", 2}, {"op", "request_screen"}}), (Json{{"id", 2}, {"ok", true}, {"screen", true}}));
    EXPECT_EQ(calls("CGRequestScreenCaptureAccess").size(), 1u);
}

TEST_F(State, CursorAndIdle) {
    const struct {
        Json pointer;
        double x, y;
    } cases[] = {
        {{{"x", -1920.25}, {"y", 10.5}}, -1920.25, 10.5},
        {{{"x", 0}, {"y", 0}}, 0, 0},
        {nullptr, 0, 0},  // no location to read: 0, 0
    };
    for (const auto& c : cases) {
        world({{"pointer", c.pointer}});
        EXPECT_EQ(request({{"id", 1}, {"op", "cursor"}, {"x", 5}}), (Json{{"id", 1}, {"ok", true}, {"x", c.x}, {"y", c.y}}));
        auto created = calls("CGEventCreate");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0]["source"], false);
    }
    world({{"idle", 61.75}});
    EXPECT_EQ(request({{"id", 2}, {"op", "idle"}}), (Json{{"id", 2}, {"ok", true}, {"seconds", 61.75}}));
    auto asked = calls("CGEventSourceSecondsSinceLastEventType");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["state"], 1);
    EXPECT_EQ(asked[0]["type"], 0xFFFFFFFFu);
}

}  // namespace
