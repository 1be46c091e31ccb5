// The agent as a host sees it: bytes into a pipe, reply lines out, for both
// the real agent (with no display) and the simulated desktop.
#include <gtest/gtest.h>

#include <csignal>

#include "support/process.h"

using namespace testing_support;

namespace {

struct Binary {
    const char* name;
    bool sim;
};

class Protocol : public ::testing::TestWithParam<Binary> {
protected:
    void SetUp() override { world_ = dir_.file("world.json", "{}"); }

    std::unique_ptr<Child> start() {
        if (GetParam().sim)
            return std::make_unique<Child>(std::vector<std::string>{DESKHAND_SIM_BIN, "--world", world_});
        // No display: the agent must still answer everything.
        return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN},
                                       Env{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    }

    // Writes all the input at once, closes it, and returns every reply line,
    // checking the clean exit on the way.
    std::vector<Json> transcript(const std::string& input) {
        auto agent = start();
        agent->write(input);
        agent->closeStdin();
        std::string output = agent->drainStdout();
        EXPECT_EQ(agent->wait(), 0);
        EXPECT_EQ(agent->stderrText(), "");
        std::vector<Json> replies;
        size_t start = 0;
        while (start < output.size()) {
            size_t lf = output.find('\n', start);
            EXPECT_NE(lf, std::string::npos) << "a reply without its LF";
            if (lf == std::string::npos) break;
            Json reply = Json::parse(output.substr(start, lf - start), nullptr, false);
            EXPECT_FALSE(reply.is_discarded()) << output.substr(start, lf - start);
            replies.push_back(reply);
            start = lf + 1;
        }
        return replies;
    }

    TempDir dir_;
    std::string world_;
};

const std::string ping = R"({"id":"next","op":"ping"})";

TEST_P(Protocol, LinesThatAreNotObjectsGetNoReply) {
    const std::vector<std::string> junk = {
        "",
        "   ",
        "\t",
        "[]",
        "[1,2,{\"op\":\"ping\"}]",
        "42",
        "\"ping\"",
        "null",
        "true",
        "{\"id\":1,\"op\":\"ping\"",
        "{\"id\":1,\"op\":\"ping\"}{\"id\":2,\"op\":\"ping\"}",
        "{\"id\":1,\"op\":\"ping\"} x",
        std::string("{\"id\":1,\"op\":\"ping\"}") + '\0',
        std::string("{\"id\":1") + '\0' + ",\"op\":\"ping\"}",
        std::string("{\"id\":\"a") + '\0' + "b\",\"op\":\"ping\"}",
        "{'id':1}",
        "{\"id\":01}",
        "{\"id\":1,}",
        "{\"id\":NaN}",
        "{\"id\":\"\x01\"}",
    };
    for (const auto& line : junk) {
        auto replies = transcript(line + "\n" + ping + "\n");
        ASSERT_EQ(replies.size(), 1u) << "line: " << Json(line).dump();
        EXPECT_EQ(replies[0]["id"], "next");
    }
}

TEST_P(Protocol, LineEndings) {
    auto replies = transcript("{\"id\":1,\"op\":\"ping\"}\r\n{\"id\":2,\"op\":\"ping\"}\n{\"id\":3,\"op\":\"ping\"}");
    ASSERT_EQ(replies.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i]["id"], i + 1);
    // A last line ending in a lone CR.
    replies = transcript("{\"id\":4,\"op\":\"ping\"}\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], 4);
}

TEST_P(Protocol, InvalidUtf8BecomesReplacementCharacter) {
    auto replies = transcript("{\"id\":\"a\xff" "b\xc3\x28" "c\xed\xa0\x80\",\"op\":\"ping\"}\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], "a\uFFFDb\uFFFD(c\uFFFD\uFFFD\uFFFD");
}

TEST_P(Protocol, IdsComeBackAsTheSameValue) {
    const std::vector<std::string> ids = {
        "null", "true", "false", "0", "-1", "9223372036854775807", "-9223372036854775808",
        "18446744073709551615", "1.5", "0.1", "-2.5e-300", "\"text\"", "\"\\u00e9\\ud83d\\ude00\\n\"",
        "[1,\"two\",[3]]", "{\"a\":{\"b\":null}}", "[]", "{}"};
    std::string input;
    for (const auto& id : ids) input += "{\"id\":" + id + ",\"op\":\"nope\"}\n";
    input += "{\"op\":\"nope\"}\n";
    auto replies = transcript(input);
    ASSERT_EQ(replies.size(), ids.size() + 1);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(replies[i], (Json{{"id", Json::parse(ids[i])}, {"ok", false}, {"error", "unknown op"}}))
            << ids[i];
    }
    EXPECT_EQ(replies.back(), (Json{{"id", nullptr}, {"ok", false}, {"error", "unknown op"}}));
    // Integers beyond 64 bits are numbers all the same: the nearest double.
    replies = transcript("{\"id\":123456789012345678901234567890,\"op\":\"ping\"}\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_DOUBLE_EQ(replies[0]["id"].get<double>(), 1.2345678901234568e+29);
}

TEST_P(Protocol, ExactIdTextOfIntegers) {
    auto agent = start();
    agent->write("{\"id\":18446744073709551615,\"op\":\"x\"}\n{\"id\":-9223372036854775808,\"op\":\"x\"}\n");
    EXPECT_EQ(agent->readLine(), R"({"id":18446744073709551615,"ok":false,"error":"unknown op"})");
    EXPECT_EQ(agent->readLine(), R"({"id":-9223372036854775808,"ok":false,"error":"unknown op"})");
}

TEST_P(Protocol, ManyRequestsAtOnceAreAnsweredInOrder) {
    std::string input;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        input += "{\"id\":" + std::to_string(i) + ",\"op\":\"" + (i % 3 ? "ping" : "status") + "\"}\n";
        if (i % 7 == 0) input += "garbage\n";
    }
    auto replies = transcript(input);
    ASSERT_EQ(replies.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(replies[i]["id"], i);
}

TEST_P(Protocol, EmptyInputExitsAtOnce) {
    auto agent = start();
    agent->closeStdin();
    EXPECT_EQ(agent->drainStdout(), "");
    EXPECT_EQ(agent->wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

TEST_P(Protocol, EachReplyArrivesBeforeTheNextLineIsRead) {
    auto agent = start();
    for (int i = 0; i < 50; ++i) {
        Json reply = agent->request({{"id", i}, {"op", "ping"}});
        EXPECT_EQ(reply["id"], i);
        EXPECT_EQ(reply["pid"], agent->pid());
    }
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

TEST_P(Protocol, ClosedOutputEndsTheAgent) {
    auto agent = start();
    agent->closeStdout();
    // Keep writing: the agent must notice its dead output and end, not spin.
    for (int i = 0; i < 100 && agent->tryWrite(ping + "\n"); ++i) {
    }
    EXPECT_GE(agent->wait(std::chrono::seconds(20)), 0);
}

INSTANTIATE_TEST_SUITE_P(Agents, Protocol,
                         ::testing::Values(Binary{"deskhand", false}, Binary{"sim", true}),
                         [](const auto& info) { return std::string(info.param.sim ? "Sim" : "X11NoDisplay"); });

// The simulated desktop's own command line.
TEST(SimWorld, BadWorldFilesExitWithStatus2BeforeAnyRequest) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", ""},
        {"empty", ""},
        {"blank", " \n"},
        {"invalid", "{\"os\":"},
        {"array", "[]"},
        {"string", "\"world\""},
        {"wrongtype", "{\"accessibility\":\"yes\"}"},
        {"unknown", "{\"acessibility\":true}"},
    };
    for (const auto& [name, contents] : cases) {
        std::string path = dir.path() + "/" + name + ".json";
        if (name != "missing") dir.file(name + ".json", contents);
        Child sim({DESKHAND_SIM_BIN, "--world", path});
        sim.tryWrite(ping + "\n");  // it may be gone already
        sim.closeStdin();
        EXPECT_EQ(sim.drainStdout(), "") << name;
        EXPECT_EQ(sim.wait(), 2) << name;
        std::string err = sim.stderrText();
        EXPECT_FALSE(err.empty()) << name;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << name << ": " << err;
    }
}

TEST(SimWorld, TraceRecordsEveryCallInOrder) {
    TempDir dir;
    std::string world = dir.file("world.json", R"({"accessibility":false,"screen":true,"pointer":{"x":-3.5,"y":2}})");
    std::string trace = dir.path() + "/trace.jsonl";
    Child sim({DESKHAND_SIM_BIN, "--world", world, "--trace", trace});
    EXPECT_EQ(sim.request({{"id", 1}, {"op", "status"}}),
              (Json{{"id", 1}, {"ok", true}, {"accessibility", false}, {"screen", true}}));
    EXPECT_EQ(sim.request({{"id", 2}, {"op", "cursor"}}),
              (Json{{"id", 2}, {"ok", true}, {"x", -3.5}, {"y", 2.0}}));
    sim.closeStdin();
    EXPECT_EQ(sim.wait(), 0);
    std::string lines = run("cat '" + trace + "'");
    std::vector<std::string> calls;
    size_t start = 0;
    while (start < lines.size()) {
        size_t lf = lines.find('\n', start);
        Json line = Json::parse(lines.substr(start, lf - start));
        EXPECT_EQ(line["t"], 0);
        calls.push_back(line["call"]);
        start = lf + 1;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"CGEventSourceCreate", "AXIsProcessTrusted",
                                               "CGPreflightScreenCaptureAccess", "CGEventCreate"}));
}

}  // namespace
