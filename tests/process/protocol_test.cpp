// The agent as a host sees it: bytes into a pipe, reply lines out, for both
// the real agent (with no display) and the simulated desktop.
#include <gtest/gtest.h>

#include <csignal>

#include "support/process.h"

using namespace testing_support;

namespace {

// One test parameter: only sim is read, both to choose the binary and to name the instantiations;
// name is carried along but never used.
struct Binary {
    const char* name;
    bool sim;
};

class Protocol : public ::testing::TestWithParam<Binary> {
protected:
    // SetUp runs before the test body, so world_ names an existing file holding "{}" before any
    // start(); the simulated desktop therefore runs with an empty world in every Protocol test.
    void SetUp() override { world_ = dir_.file("world.json", "{}"); }

    // Each call spawns a fresh process, so a test that calls transcript in a loop gets one agent
    // per case and no case can leave state for the next.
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
        // The order matters: all input is written, stdin is closed so the agent sees end of input,
        // and stdout is drained until it closes; only then are the exit status and stderr checked.
        auto agent = start();
        agent->write(input);
        agent->closeStdin();
        std::string output = agent->drainStdout();
        EXPECT_EQ(agent->wait(), 0);
        EXPECT_EQ(agent->stderrText(), "");
        std::vector<Json> replies;
        size_t start = 0;
        // Each reply must end in LF; a trailing fragment without one is flagged and dropped.
        // Parsing without exceptions turns a malformed line into a discarded value, which is still
        // pushed, so the reply count stays right and the failure names the line.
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

// A good request after each bad one: its reply, with id "next", shows the agent kept reading after
// the bad line.
const std::string ping = R"({"id":"next","op":"ping"})";

TEST_P(Protocol, LinesThatAreNotObjectsGetNoReply) {
    // The NUL cases are built with std::string and '\0' because a string literal would end at the
    // NUL and the byte would never be sent.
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
        // Exactly one reply, and it must be the ping's: the junk line was dropped silently.
        // Dumping the line as JSON escapes NUL and control bytes, so the failure message stays
        // readable.
        ASSERT_EQ(replies.size(), 1u) << "line: " << Json(line).dump();
        EXPECT_EQ(replies[0]["id"], "next");
    }
}

// Splits output into its lines, without their LFs.
std::vector<std::string> outputLines(const std::string& output) {
    // Unlike transcript, this keeps a last piece that has no LF and does not parse anything:
    // "a\nb" gives {"a","b"}, "a\n" gives {"a"}, and empty output gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t lf = output.find('\n', start);
        if (lf == std::string::npos) lf = output.size();
        lines.push_back(output.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// Values the JSON grammar refuses (after JSONTestSuite's n_* documents),
// each inside an otherwise good request: the line must get no reply.
const std::vector<std::string> invalidValues = {
    // arrays and objects
    "[1 true]", "[a]", "[\"\": 1]", "[,1]", "[1,,2]", "[\"x\",,]", "[\"x\"", "[1,]", "[,]", "[-]", "[x", "[3[4]]",
    "[1:2]", "[*]", "[\"asd]", "{1:1}", "{\"x\", null}", "{\"x\"::\"b\"}", "{\"a\" b}", "{:\"b\"}", "{\"a\" \"b\"}",
    "{\"a\":\"a\" 123}", "{key: 'value'}", "{\"a\":\"b\",,\"c\":\"d\"}", "{\"a\"}", "{\"a\":}", "{a:\"b\"}",
    "{\"a\":\"b\",}", "{[: \"x\"}", "{\"a\":/*comment*/\"b\"}", "{\"a\":\"b\"/**/}", "{\"a\":\"b\"//}",
    // numbers
    "++1234", "+1", "+Inf", "-01", "-1.0.", "-2.", "-NaN", ".-1", ".2e-3", "0.1.2", "0.3e+", "0.3e", "0.e1", "0E+",
    "0E", "0e+", "0e", "1.0e+", "1.0e-", "1.0e", "1 000.0", "1eE2", "2.e+3", "2.e-3", "2.e3", "9.e+", "Inf", "NaN",
    "Infinity", "-Infinity", "0x1", "0x42", "1.2a-3", "1.8011670033376514H-308", "012", "-012", ".123", "1ea",
    "1e\xe5", "- 1", "-foo", "0.", "1.", "1_000", "-1x", "\xef\xbc\x91", "0e400x", "01e400", "-01e400", "1e400.",
    ".1e400", "+1e400", "1e400e1", "1.e400", "1e+-400", "[1e400,]", "{\"a\":1e400,}",
    // strings
    "\"\x01\"", "\"\x1f\"", "\"a\tb\"", "\"\\u00A\"", "\"\\uD834\\uDd\"", "\"\\uD800\\uD800\\x\"", "\"\\a\"", "\"\\x00\"",
    "\"\\\\\\\"", "\"\\'\"", "\"\\ \"", "\"\\UA66D\"", "\"\\u\"", "\"\\u1\"", "\"\\u1x\"", "\"\\uqqqq\"",
    "\"\\\xf0\x9d\x84\x9e\"", "'single quote'", "\"abc", "\"\\uD800\\u\"", "\"\\uD800\\u1\"", "\"\\uD800\\u1x\"",
    "\xc3\xa9", "\"\\ud800", "[\"\\ud800\",]", "\"\\ud800\"\"",
    // literals
    "tru", "nul", "fals", "True", "NULL", "truth", "[nul]", "[fals]", "[tru]", "nulll",
};

// Whole lines the grammar refuses, or that are not one object.
const std::vector<std::string> invalidLines = {
    R"({"id":"bad","op":"ping"}x)", R"({"id":"bad","op":"ping"}})", R"({"id":"bad","op":"ping"}])",
    R"({"id":"bad","op":"ping"},)", R"({"id":"bad","op":"ping"} {"id":2})", R"({"id":"bad","op":"ping"}{})",
    R"({"id":"bad","op":"ping"})" "\x0c", "\x0c" R"({"id":"bad","op":"ping"})", "\xc2\xa0" R"({"id":"bad","op":"ping"})",
    R"({"id":"bad","op":"ping"})" "\x0b", R"({"id":"bad","op":"ping")", R"({"id":"bad","op":"ping"}#)",
    R"({"id":"bad","op":"ping"}/**/)", R"({"id":"bad","op":"ping"}//)", R"({"id":"bad","op":"ping",})",
    R"({"id":"bad","op":"ping",,})", R"({,"id":"bad","op":"ping"})", R"({'id':'bad','op':'ping'})",
    R"({"id":"bad" "op":"ping"})", R"({"id":"bad","op":"ping"}1e400)", R"({"id":"bad","op":"ping"}"\ud800")",
    "<.>", "[][]", "[\"\\ud800\"]", "[1e400]", "1e400", "\"\\ud800\"", "\xef\xbb\xbf",
    "\xef\xbb\xbf\xef\xbb\xbf" R"({"id":"bad","op":"ping"})", "\xef\xbb" R"({"id":"bad","op":"ping"})",
    " \xef\xbb\xbf" R"({"id":"bad","op":"ping"})", std::string(100000, '['), "{\"id\":\"bad\",\"op\":\"ping\",\"v\":" +
    std::string(1001, '[') + std::string(1001, ']') + "}",
};

TEST_P(Protocol, InvalidJsonGetsNoReply) {
    // Each bad line is followed by a good one: the replies must be exactly
    // the good ones, in order.
    std::vector<std::string> bad = invalidLines;
    // Each bad value appears twice, once after id and op and once between them, so the agent must
    // reject the line whether or not it has already seen both members.
    for (const auto& value : invalidValues) {
        bad.push_back(R"({"id":"bad","op":"ping","v":)" + value + "}");
        bad.push_back(R"({"id":"bad","v":)" + value + R"(,"op":"ping"})");
    }
    std::string input;
    // Bad line i is followed by a good ping with id i, so reply i must carry id i; a bad line that
    // was answered shifts every later id, and the count check catches it.
    for (size_t i = 0; i < bad.size(); ++i) input += bad[i] + "\n{\"id\":" + std::to_string(i) + ",\"op\":\"ping\"}\n";
    auto replies = transcript(input);
    ASSERT_EQ(replies.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i)
        ASSERT_EQ(replies[i]["id"], i) << "answered: " << Json(bad[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A single byte order mark right before the object is skipped, unlike the invalidLines cases where
// it stands alone, is doubled, is cut short or follows a space.
TEST_P(Protocol, AByteOrderMarkBeforeAnObjectIsSkippedAsBefore) {
    auto replies = transcript("\xef\xbb\xbf{\"id\":1,\"op\":\"ping\"}\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], 1);
}

// The replies are compared as raw text prefixes rather than parsed, so the id must come back
// exactly as written: 1e400 stays 1e400, and the spaced array [ 1E400 , "a b" ] comes back compact
// as [1E400,"a b"]. For type and move only the text up to "ok": is fixed, since the outcome
// differs between the two binaries.
TEST_P(Protocol, LoneSurrogatesAndHugeNumbersAreAnsweredOnceWithTheirId) {
    // Line → the reply's exact start: the id as sent, then ok.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":1,"op":"nope","v":"\ud800"})", R"({"id":1,"ok":false,"error":"unknown op"})"},
        {R"({"id":2,"op":"nope","v":"\udc00\ud800"})", R"({"id":2,"ok":false,"error":"unknown op"})"},
        {R"({"id":3,"op":"nope","v":"ab\ud83d"})", R"({"id":3,"ok":false,"error":"unknown op"})"},
        {R"({"id":4,"op":"nope","\ud800":true})", R"({"id":4,"ok":false,"error":"unknown op"})"},
        {R"({"id":5,"op":"nope","v":[{"w":"x\udfff"}]})", R"({"id":5,"ok":false,"error":"unknown op"})"},
        {R"({"id":6,"op":"nope","v":1e400})", R"({"id":6,"ok":false,"error":"unknown op"})"},
        {R"({"id":7,"op":"nope","v":-1e400,"w":123123e100000})", R"({"id":7,"ok":false,"error":"unknown op"})"},
        {R"({"id":1e400,"op":"nope"})", R"({"id":1e400,"ok":false,"error":"unknown op"})"},
        {R"({"id":-1e400,"op":"nope"})", R"({"id":-1e400,"ok":false,"error":"unknown op"})"},
        {R"({"id":123123e100000,"op":"nope"})", R"({"id":123123e100000,"ok":false,"error":"unknown op"})"},
        {R"({"op":"nope", "id" : [ 1E400 , "a b" ] })", R"({"id":[1E400,"a b"],"ok":false,"error":"unknown op"})"},
        {R"({"id":"\ud83d","op":"nope"})", R"({"id":"\ud83d","ok":false,"error":"unknown op"})"},
        {R"({"id":"ab\ud83d","op":"type","text":"ab\ud83d"})", R"({"id":"ab\ud83d","ok":)"},
        {R"({"id":8,"op":"move","x":1e400,"y":-1e400})", R"({"id":8,"ok":)"},
    };
    std::string input;
    for (const auto& c : cases) input += c.first + "\n";
    // All cases go to one process, so the count check also proves no line was answered twice or
    // skipped.
    auto agent = start();
    agent->write(input);
    agent->closeStdin();
    auto lines = outputLines(agent->drainStdout());
    EXPECT_EQ(agent->wait(), 0);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, cases[i].second.size()), cases[i].second) << cases[i].first;
    // What reads as U+FFFD: the name of an unknown key.
    if (GetParam().sim) {
        auto replies = transcript(R"({"id":9,"op":"key","keys":["\udc00x\ud800"]})" "\n");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["error"], "Unknown key \uFFFDx\uFFFD");
    }
}

TEST_P(Protocol, LineEndings) {
    // A CRLF line, an LF line and a last line with no terminator at all each get a reply.
    auto replies = transcript("{\"id\":1,\"op\":\"ping\"}\r\n{\"id\":2,\"op\":\"ping\"}\n{\"id\":3,\"op\":\"ping\"}");
    ASSERT_EQ(replies.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i]["id"], i + 1);
    // A last line ending in a lone CR.
    replies = transcript("{\"id\":4,\"op\":\"ping\"}\r");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], 4);
}

TEST_P(Protocol, InvalidUtf8BecomesReplacementCharacter) {
    // Traced from the expected id: \xff becomes one U+FFFD; in \xc3\x28 only the lead byte is
    // replaced and the valid "(" is kept; the three bytes \xed\xa0\x80 give three U+FFFD.
    auto replies = transcript("{\"id\":\"a\xff" "b\xc3\x28" "c\xed\xa0\x80\",\"op\":\"ping\"}\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], "a\uFFFDb\uFFFD(c\uFFFD\uFFFD\uFFFD");
}

TEST_P(Protocol, IdsComeBackAsTheSameValue) {
    // One id of each JSON type, plus the bounds of signed and unsigned 64-bit integers; each must
    // come back equal as a parsed value.
    const std::vector<std::string> ids = {
        "null", "true", "false", "0", "-1", "9223372036854775807", "-9223372036854775808",
        "18446744073709551615", "1.5", "0.1", "-2.5e-300", "\"text\"", "\"\\u00e9\\ud83d\\ude00\\n\"",
        "[1,\"two\",[3]]", "{\"a\":{\"b\":null}}", "[]", "{}"};
    std::string input;
    for (const auto& id : ids) input += "{\"id\":" + id + ",\"op\":\"nope\"}\n";
    // A request without an id is still answered, with id null, as the last check shows.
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
    // Text rather than parsed values: the largest unsigned and the smallest signed 64-bit integer
    // must keep their exact digits.
    auto agent = start();
    agent->write("{\"id\":18446744073709551615,\"op\":\"x\"}\n{\"id\":-9223372036854775808,\"op\":\"x\"}\n");
    EXPECT_EQ(agent->readLine(), R"({"id":18446744073709551615,"ok":false,"error":"unknown op"})");
    EXPECT_EQ(agent->readLine(), R"({"id":-9223372036854775808,"ok":false,"error":"unknown op"})");
}

TEST_P(Protocol, ManyRequestsAtOnceAreAnsweredInOrder) {
    std::string input;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        // Every id divisible by 3 asks for status, the rest for ping; a garbage line follows ids
        // 0, 7, 14 and so on, 715 of them, none of which may be answered.
        input += "{\"id\":" + std::to_string(i) + ",\"op\":\"" + (i % 3 ? "ping" : "status") + "\"}\n";
        if (i % 7 == 0) input += "garbage\n";
    }
    auto replies = transcript(input);
    ASSERT_EQ(replies.size(), static_cast<size_t>(count));
    // ASSERT rather than EXPECT stops at the first reply out of order instead of reporting every
    // later one.
    for (int i = 0; i < count; ++i) ASSERT_EQ(replies[i]["id"], i);
}

TEST_P(Protocol, EmptyInputExitsAtOnce) {
    // No input at all: the agent writes nothing and must exit with status 0 within ten seconds.
    auto agent = start();
    agent->closeStdin();
    EXPECT_EQ(agent->drainStdout(), "");
    EXPECT_EQ(agent->wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

TEST_P(Protocol, EachReplyArrivesBeforeTheNextLineIsRead) {
    auto agent = start();
    for (int i = 0; i < 50; ++i) {
        // request sends one line and waits for its reply before the next is sent; the ping reply's
        // pid must be the child's own.
        Json reply = agent->request({{"id", i}, {"op", "ping"}});
        EXPECT_EQ(reply["id"], i);
        EXPECT_EQ(reply["pid"], agent->pid());
    }
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

TEST_P(Protocol, ClosedOutputEndsTheAgent) {
    auto agent = start();
    // With its stdout closed, the agent's writes fail; the loop stops early once tryWrite fails,
    // and at most 100 lines are sent. Any non-negative result from wait within 20 seconds passes.
    agent->closeStdout();
    // Keep writing: the agent must notice its dead output and end, not spin.
    for (int i = 0; i < 100 && agent->tryWrite(ping + "\n"); ++i) {
    }
    EXPECT_GE(agent->wait(std::chrono::seconds(20)), 0);
}

// Both binaries run every Protocol test, with the suffix Sim or X11NoDisplay.
INSTANTIATE_TEST_SUITE_P(Agents, Protocol,
                         ::testing::Values(Binary{"deskhand", false}, Binary{"sim", true}),
                         [](const auto& info) { return std::string(info.param.sim ? "Sim" : "X11NoDisplay"); });

// The simulated desktop's own command line.
TEST(SimWorld, BadWorldFilesExitWithStatus2BeforeAnyRequest) {
    TempDir dir;
    // "missing" and "empty" both have empty contents here; only the file step below tells them
    // apart, since "missing" is never written.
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
        // The sim may already have exited, so a failed write is ignored.
        sim.tryWrite(ping + "\n");  // it may be gone already
        sim.closeStdin();
        EXPECT_EQ(sim.drainStdout(), "") << name;
        EXPECT_EQ(sim.wait(), 2) << name;
        std::string err = sim.stderrText();
        EXPECT_FALSE(err.empty()) << name;
        // The first LF must be the last character: the error is exactly one line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << name << ": " << err;
    }
}

TEST(SimWorld, TraceRecordsEveryCallInOrder) {
    TempDir dir;
    std::string world = dir.file("world.json", R"({"accessibility":false,"screen":true,"pointer":{"x":-3.5,"y":2}})");
    std::string trace = dir.path() + "/trace.jsonl";
    Child sim({DESKHAND_SIM_BIN, "--world", world, "--trace", trace});
    // The status reply carries the world's accessibility and screen values, and the cursor reply
    // gives the pointer as doubles, so y 2 comes back as 2.0.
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
        // Every trace line is an object whose t is 0; the call names are collected in file order.
        EXPECT_EQ(line["t"], 0);
        calls.push_back(line["call"]);
        start = lf + 1;
    }
    // The trace for the whole session holds exactly these four calls, in this order.
    EXPECT_EQ(calls, (std::vector<std::string>{"CGEventSourceCreate", "AXIsProcessTrusted",
                                               "CGPreflightScreenCaptureAccess", "CGEventCreate"}));
}

}  // namespace
