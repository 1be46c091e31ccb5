// The Windows build under Wine against the Linux build, as a host sees them:
// the same world, the same bytes in, the same replies, trace, exit status
// and standard error out, byte for byte. The agent's own process id (ping,
// and the capture's own application) is the one thing that differs; it is
// read from a first ping and masked on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/wine.h"

using namespace testing_support;

namespace {

const std::string simExe = std::string(DESKHAND_WINDOWS_BUILD) + "/deskhand-sim.exe";
const std::string agentExe = std::string(DESKHAND_WINDOWS_BUILD) + "/deskhand.exe";

// What one run left behind.
struct Outcome {
    std::string out, err, trace;
    int status = -1;
};

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Writes all the input, closes it, and collects everything the agent leaves.
Outcome transcript(Child& agent, const std::string& input, const std::string& trace) {
    agent.tryWrite(input);  // a refused world ends it before it reads
    agent.closeStdin();
    Outcome o;
    o.out = agent.drainStdout(std::chrono::seconds(120));
    o.status = agent.wait(std::chrono::seconds(60));
    o.err = agent.stderrText();
    if (!trace.empty()) o.trace = readFile(trace);
    return o;
}

// The agent's own pid, from the reply to a first {"id":"self","op":"ping"},
// replaced by "SELF" wherever a pid member holds it.
// Without that ping (MCP), the capture's list of left-out applications,
// which holds only the agent when the request names none.
std::string maskSelf(const std::string& text, const std::string& out) {
    std::smatch m;
    static const std::regex self(R"(^\{"id":"self","ok":true,"pid":(\d+),)");
    if (!std::regex_search(out, m, self))
        return std::regex_replace(text, std::regex(R"(("excluded":\[)\d+\])"), "$1SELF]");
    return std::regex_replace(text, std::regex("(\"(pid|processID)\":|\"excluded\":\\[)" + m[1].str() + "([,}\\]])"),
                              "$1SELF$3");
}

// Where two outputs part: the first line that differs, on both sides;
// empty when they are the same.
std::string firstDifference(const std::string& windows, const std::string& linux) {
    if (windows == linux) return "";
    std::istringstream a(windows), b(linux);
    std::string lineA, lineB;
    for (int line = 1;; ++line) {
        bool moreA = static_cast<bool>(std::getline(a, lineA)), moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) return "they differ in their last line's end";
        if (lineA != lineB || moreA != moreB)
            return "line " + std::to_string(line) + ":\n  windows: " + (moreA ? lineA.substr(0, 600) : "(none)") +
                   "\n  linux:   " + (moreB ? lineB.substr(0, 600) : "(none)");
    }
}

const char* richWorld = R"({
  "pointer": {"x": 10, "y": 20},
  "idle": 2.5,
  "apps": [{"pid": 42, "name": "Notes", "bundleId": "com.example.notes", "path": "/Applications/Notes.app"},
           {"pid": 43, "name": "Calc"}],
  "frontmost": 42,
  "windows": [{"kCGWindowLayer": 0, "kCGWindowOwnerPID": 42, "kCGWindowBounds": {"X": 0, "Y": 0, "Width": 300, "Height": 200}},
              {"kCGWindowLayer": 0, "kCGWindowOwnerPID": 43, "kCGWindowBounds": {"X": 200, "Y": 100, "Width": 300, "Height": 200}},
              {"kCGWindowLayer": "odd", "kCGWindowOwnerPID": 43}],
  "elements": [{"frame": {"x": 0, "y": 0, "width": 100, "height": 30}, "attributes": {"AXRole": "AXButton", "AXTitle": "OK"}},
               {"frame": {"x": 0, "y": 40, "width": 200, "height": 30}, "attributes": {"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField"}}],
  "focused": {"AXRole": "AXTextField", "AXValue": "never reported", "AXTitle": "Grüße 👍🏽"},
  "bundles": {"com.example.notes": "/Applications/Notes.app"},
  "files": ["/Applications/Calc.app"],
  "open_errors": ["/Applications/Calc.app"],
  "displays": [{"frame": {"x": 0, "y": 0, "width": 320, "height": 200}, "width": 640, "height": 400},
               {"frame": {"x": 320, "y": 0, "width": 160, "height": 100}, "width": 160, "height": 100}]
})";

std::string lines(const std::vector<std::string>& each) {
    std::string all = "{\"id\":\"self\",\"op\":\"ping\"}\n";
    for (const auto& line : each) all += line + "\n";
    return all;
}

struct Case {
    const char* name;
    std::string world;  // empty: no --world at all
    std::vector<std::string> flags;
    std::string input;
    // MCP answers other messages while a tool call runs: replies compared
    // as sorted lines.
    bool anyOrder = false;
};

std::string sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& line : lines) sorted += line + "\n";
    return sorted;
}

const std::vector<Case>& simCases() {
    static const std::vector<Case> cases = {
        {"every operation", richWorld, {}, lines({
            R"({"id":1,"op":"status"})", R"({"id":2,"op":"request_accessibility"})",
            R"({"id":3,"op":"request_screen"})", R"({"id":4,"op":"cursor"})", R"({"id":5,"op":"idle"})",
            R"({"id":6,"op":"move","x":330.5,"y":-4})", R"({"id":7,"op":"click","x":1,"y":2,"count":3})",
            R"({"id":8,"op":"click","x":5,"y":6,"button":"right"})",
            R"({"id":9,"op":"drag","x":1,"y":2,"x2":300,"y2":90})",
            R"({"id":10,"op":"scroll","x":1,"y":2,"dx":-3,"dy":7})",
            R"({"id":11,"op":"key","keys":["cmd","shift","z"]})", R"({"id":12,"op":"key","keys":["f5"]})",
            R"({"id":13,"op":"key","keys":["cmd"]})", R"({"id":14,"op":"key","keys":["nokey"]})",
            R"({"id":15,"op":"frontmost"})", R"({"id":16,"op":"app_at","x":250,"y":150})",
            R"({"id":17,"op":"app_at","x":900,"y":900})", R"({"id":18,"op":"element_at","x":5,"y":50})",
            R"({"id":19,"op":"focused"})", R"({"id":20,"op":"open_app","name":"com.example.notes"})",
            R"({"id":21,"op":"open_app","name":"Calc"})", R"({"id":22,"op":"open_app","name":"Nope"})",
            R"({"id":23,"op":"screenshot"})", R"({"id":24,"op":"screenshot","display":2,"max_width":100})",
            R"({"id":25,"op":"screenshot","exclude":[42],"quality":0.3})"})},
        // Grapheme clusters decide where typing splits its text: combining
        // marks, emoji with modifiers and joiners, flags, Hangul jamo.
        {"typing by grapheme clusters", "{}", {}, lines({
            R"({"id":1,"op":"type","text":"e\u0301 n\u0303\u0323 👍🏽 👨‍👩‍👧‍👦 🇫🇷🇩🇪 \u1100\u1161\u11a8 A\r\nB\tC"})",
            R"({"id":2,"op":"type","text":"ab\ud83dcd"})", R"({"id":3,"op":"type","text":""})",
            R"({"id":4,"op":"type"})", R"({"id":5,"op":"key","keys":["\udc00x\ud800"]})"})},
        {"lines that are not requests", "{}", {}, lines({
            "", "   ", "\t", "[]", "42", "\"ping\"", "null", "{\"id\":1,\"op\":\"ping\"",
            "{\"id\":1,\"op\":\"ping\"}{\"id\":2,\"op\":\"ping\"}", std::string("{\"id\":1,\"op\":\"ping\"}") + '\0',
            "{'id':1}", "{\"id\":01}", "{\"id\":1,}", "{\"id\":NaN}", "{\"id\":\"\x01\"}", "\xef\xbb\xbf",
            "\xef\xbb\xbf{\"id\":\"bom\",\"op\":\"status\"}", std::string(100000, '['),
            "{\"id\":\"deep\",\"op\":\"ping\",\"v\":" + std::string(1001, '[') + std::string(1001, ']') + "}",
            R"({"id":"after","op":"status"})"})},
        {"ids, numbers, strings and line ends", "{}", {},
         lines({R"({"id":18446744073709551615,"op":"x"})", R"({"id":-9223372036854775808,"op":"x"})",
                R"({"id":123456789012345678901234567890,"op":"x"})", R"({"id":-2.5e-300,"op":"x"})",
                R"({"id":1e400,"op":"nope"})", R"({"op":"nope", "id" : [ 1E400 , "a b" ] })",
                R"({"id":"\u00e9\ud83d\ude00\n","op":"x"})", R"({"id":"\ud83d","op":"nope"})",
                "{\"id\":\"a\xff" "b\xc3\x28" "c\xed\xa0\x80\",\"op\":\"status\"}",
                R"({"id":8,"op":"move","x":1e400,"y":-1e400})", R"({"id":{"a":{"b":null}},"op":"cursor"})",
                "{\"id\":\"crlf\",\"op\":\"status\"}\r"}) + "{\"id\":\"lone cr\",\"op\":\"status\"}\r"},
        {"many requests at once", "{}", {}, [] {
            std::string input = lines({});
            for (int i = 0; i < 3000; ++i) {
                input += "{\"id\":" + std::to_string(i) + ",\"op\":\"" + (i % 3 ? "cursor" : "status") + "\"}\n";
                if (i % 7 == 0) input += "garbage\n";
            }
            return input;
        }()},
        {"MCP session", richWorld, {"--mcp"},
         R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n"
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
         R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n"
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"type","arguments":{"text":"Grüße\n"}}})" "\n"
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"move","arguments":{"x":"3","y":4}}})" "\n"
         R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"screenshot","arguments":{"max_width":200}}})" "\n"
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"fly"}})" "\n"
         "not json\n"
         R"({"jsonrpc":"2.0","id":6,"method":"nope"})" "\n", true},
        {"empty input", "{}", {}, ""},
        {"world file that does not parse", "{\"os\":", {}, lines({})},
        {"world member of the wrong type", "{\"accessibility\":\"yes\"}", {}, lines({})},
        {"unknown world member", "{\"acessibility\":true}", {}, lines({})},
        {"world that is not an object", "[]", {}, lines({})},
        {"no world", "", {}, lines({})},
    };
    return cases;
}

class SimUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::ifstream(simExe).good()) << simExe << " is missing: build it with make windows";
        ASSERT_TRUE(wine_.ok());
    }

    // Runs the case on both builds, each with its own world and trace file
    // at the same path (error texts name it).
    std::pair<Outcome, Outcome> both(const Case& c) {
        std::pair<Outcome, Outcome> outcomes;
        for (bool windows : {false, true}) {
            TempDir dir;
            std::vector<std::string> args;
            if (!c.world.empty()) args = {"--world", dir.file("world.json", c.world)};
            std::string trace = dir.path() + "/trace.jsonl";
            args.insert(args.end(), {"--trace", trace});
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            std::unique_ptr<Child> agent;
            if (windows) {
                agent = wine_.start(simExe, args);
            } else {
                args.insert(args.begin(), DESKHAND_SIM_BIN);
                agent = std::make_unique<Child>(args);
            }
            Outcome o = transcript(*agent, c.input, c.world.empty() ? "" : trace);
            // The same temporary path on both sides, for the texts that name it.
            const std::string out = o.out;
            for (std::string* text : {&o.out, &o.err, &o.trace}) {
                *text = maskSelf(*text, out);
                for (size_t at; (at = text->find(dir.path())) != std::string::npos;)
                    text->replace(at, dir.path().size(), "DIR");
            }
            (windows ? outcomes.second : outcomes.first) = o;
        }
        return outcomes;
    }

    Wine wine_{Wine::Options{.display = false}};
};

TEST_F(SimUnderWine, TheSameRequestsGetByteIdenticalRepliesAndTraces) {
    for (const Case& c : simCases()) {
        auto [linux, windows] = both(c);
        EXPECT_EQ(windows.status, linux.status) << c.name;
        if (c.anyOrder) {
            windows.out = sortedLines(windows.out);
            linux.out = sortedLines(linux.out);
        }
        EXPECT_EQ(firstDifference(windows.out, linux.out), "") << c.name << ": replies";
        EXPECT_EQ(windows.err, linux.err) << c.name;
        EXPECT_EQ(firstDifference(windows.trace, linux.trace), "") << c.name << ": trace";
        // Not two equal failures: the Linux side did what its own tests say.
        if (c.world == "{}" && !c.input.empty()) {
            EXPECT_NE(linux.out, "") << c.name;
        }
    }
}

TEST_F(SimUnderWine, AClosedOutputEndsTheAgent) {
    TempDir dir;
    auto agent = wine_.start(simExe, {"--world", dir.file("world.json", "{}")});
    agent->closeStdout();
    // Keep writing: the agent must notice its dead output and end, not spin.
    for (int i = 0; i < 100 && agent->tryWrite("{\"id\":1,\"op\":\"status\"}\n"); ++i) {
    }
    EXPECT_GE(agent->wait(std::chrono::seconds(60)), 0);
}

// deskhand.exe with no desktop backend reachable answers as the Linux agent
// with "none" does, for every operation that doesn't reach the system's
// applications or files.
TEST_F(SimUnderWine, TheAgentWithNoDesktopAnswersAsOnLinux) {
    ASSERT_TRUE(std::ifstream(agentExe).good()) << agentExe << " is missing: build it with make windows";
    const std::string input = lines({
        R"({"id":1,"op":"status"})", R"({"id":2,"op":"cursor"})", R"({"id":3,"op":"idle"})",
        R"({"id":4,"op":"move","x":1,"y":2})", R"({"id":5,"op":"type","text":"x"})",
        R"({"id":6,"op":"key","keys":["cmd","q"]})", R"({"id":7,"op":"frontmost"})",
        R"({"id":8,"op":"app_at","x":1,"y":1})", R"({"id":9,"op":"element_at","x":1,"y":1})",
        R"({"id":10,"op":"focused"})", R"({"id":11,"op":"screenshot"})", R"({"id":12,"op":"request_screen"})",
        R"({"id":13,"op":"nope"})", "junk"});
    Child linuxAgent({DESKHAND_BIN, "--backend", "none"});
    Outcome linux = transcript(linuxAgent, input, "");
    auto windowsAgent = wine_.start(agentExe, {"--backend", "none"});
    Outcome windows = transcript(*windowsAgent, input, "");
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(maskSelf(windows.out, windows.out), maskSelf(linux.out, linux.out));
    EXPECT_EQ(windows.err, linux.err);
    EXPECT_NE(linux.out, "");
}

TEST_F(SimUnderWine, VersionAndUnknownBackend) {
    ASSERT_TRUE(std::ifstream(agentExe).good()) << agentExe << " is missing: build it with make windows";
    auto version = wine_.start(agentExe, {"--version"});
    version->closeStdin();
    // LF alone: the C runtime's text mode would write CR LF.
    std::string text = version->drainStdout(std::chrono::seconds(60));
    EXPECT_EQ(text.rfind(std::string("deskhand ") + DESKHAND_RELEASE + " (protocol 1)\nbackends: ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(" none\n") || text.ends_with(": none\n")) << text;
    EXPECT_EQ(version->wait(std::chrono::seconds(60)), 0);
    auto unknown = wine_.start(agentExe, {"--backend", "x11"});
    unknown->closeStdin();
    EXPECT_EQ(unknown->drainStdout(std::chrono::seconds(60)), "");
    EXPECT_EQ(unknown->wait(std::chrono::seconds(60)), 2);
    EXPECT_EQ(unknown->stderrText().rfind("deskhand: unknown backend \"x11\"", 0), 0u) << unknown->stderrText();
}

}  // namespace
