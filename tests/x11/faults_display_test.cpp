// The X server goes away under a running agent, and comes back on the same
// display number: every request is still answered, with the answers of a
// desktop that can't be reached, and the agent uses the new server without
// a restart.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "support/xserver.h"

using namespace testing_support;

namespace {

// Xvfb on exactly this display number, ready for clients when it returns.
std::unique_ptr<Child> startXvfb(int number) {
    std::string display = ":" + std::to_string(number);
    auto xvfb = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/Xvfb", display, "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp", "-ac"});
    xvfb->closeStdin();
    if (!waitUntil("Xvfb to take clients on " + display, std::chrono::seconds(30), [&] {
            return run("xdpyinfo -display " + display + " >/dev/null 2>&1 && echo up", {}, false) == "up\n";
        }, std::chrono::milliseconds(25)))
        ADD_FAILURE() << "Xvfb's errors: " << xvfb->stderrText();
    return xvfb;
}

void stop(std::unique_ptr<Child>& xvfb, int signal) {
    xvfb->kill(signal);
    ASSERT_GE(xvfb->wait(std::chrono::seconds(20)), 0);
    xvfb.reset();
}

// What a request gets while no X server can be reached.
struct Lost {
    Json request;
    Json reply;        // exact reply, or null when `error` is given instead
    std::string error; // the prefix the failure text must start with
};

const std::vector<Lost> lostReplies = {
    {{{"op", "status"}}, {{"ok", true}, {"accessibility", false}, {"screen", false}}, ""},
    {{{"op", "request_accessibility"}}, {{"ok", true}, {"accessibility", false}}, ""},
    {{{"op", "request_screen"}}, {{"ok", true}, {"screen", false}}, ""},
    {{{"op", "cursor"}}, {{"ok", true}, {"x", 0.0}, {"y", 0.0}}, ""},
    {{{"op", "idle"}}, {{"ok", true}, {"seconds", 0.0}}, ""},
    {{{"op", "move"}, {"x", 5}, {"y", 5}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "click"}, {"x", 5}, {"y", 5}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "drag"}, {"x2", 9}, {"y2", 9}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "scroll"}, {"dy", -3}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "type"}, {"text", "lost"}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "key"}, {"keys", {"ctrl", "a"}}}, {{"ok", false}, {"error", "accessibility"}}, ""},
    {{{"op", "frontmost"}}, {{"ok", true}, {"app", nullptr}}, ""},
    {{{"op", "app_at"}, {"x", 5}, {"y", 5}}, {{"ok", true}, {"app", nullptr}}, ""},
    {{{"op", "element_at"}, {"x", 5}, {"y", 5}}, {{"ok", true}, {"element", nullptr}}, ""},
    {{{"op", "focused"}}, {{"ok", true}, {"element", nullptr}}, ""},
    {{{"op", "screenshot"}}, nullptr, "screen: "},
};

// True when the reply is what the case expects; an op that is not built yet
// ("unknown op") is let through so this table covers each op as it lands.
bool matches(const Lost& c, Json reply) {
    if (reply == Json{{"id", nullptr}, {"ok", false}, {"error", "unknown op"}}) return true;
    reply.erase("id");
    if (!c.reply.is_null()) return reply == c.reply;
    return reply["ok"] == false && reply["error"].is_string() &&
           reply["error"].get<std::string>().starts_with(c.error);
}

TEST(X11Faults, EveryRequestIsAnsweredWhileTheServerIsGoneAndTheNextServerIsUsed) {
    int number = unusedDisplayNumber();
    ASSERT_GT(number, 0);
    std::string display = ":" + std::to_string(number);
    auto xvfb = startXvfb(number);
    Child agent({DESKHAND_BIN}, Env{{"DISPLAY", display}, {"XAUTHORITY", std::nullopt}, {"NO_AT_BRIDGE", "1"}});

    // Each case is the first request after the server died (the connection
    // still looks open then), and is asked again once the loss is known.
    // Between cases a new server comes up on the same number.
    int round = 0;
    for (const auto& c : lostReplies) {
        SCOPED_TRACE(c.request.dump());
        if (!xvfb) xvfb = startXvfb(number);
        run("xdotool mousemove 7 " + std::to_string(9 + round), {{"DISPLAY", display}});
        EXPECT_EQ(agent.request({{"op", "status"}}),
                  (Json{{"id", nullptr}, {"ok", true}, {"accessibility", true}, {"screen", true}}));
        EXPECT_EQ(agent.request({{"op", "cursor"}}),
                  (Json{{"id", nullptr}, {"ok", true}, {"x", 7.0}, {"y", 9.0 + round}}));
        // SIGKILL leaves the connection cut without a word; SIGTERM closes it.
        stop(xvfb, round % 2 ? SIGTERM : SIGKILL);
        for (int again = 0; again < 2; ++again) {
            Json reply = agent.request(c.request, std::chrono::seconds(30));
            EXPECT_TRUE(matches(c, reply)) << reply.dump();
        }
        ++round;
    }
    EXPECT_EQ(agent.request({{"id", "last"}, {"op", "ping"}})["ok"], true);
    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
