// KWin replaced under a running agent: the old one killed, a new one on the
// same socket name and session bus. The agent answers while none is there,
// works on the new one, and nothing of what it began on the old one reaches
// the new one.
#include <regex>

#include <gtest/gtest.h>

#include "kde/witness.h"

namespace {

using namespace testing_support;
using kde_witness::Witness;
using Json = nlohmann::json;

TEST(KdeReconnect, ANewKWinOnTheSameSocket) {
    KWin kwin;
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    int id = 0;
    auto request = [&](Json r) {
        r["id"] = ++id;
        return agent->request(r);
    };
    const Json granted{{"ok", true}, {"accessibility", true}, {"screen", true}};
    const Json away{{"ok", true}, {"accessibility", false}, {"screen", false}};
    auto status = [&] {
        Json s = request({{"op", "status"}});
        s.erase("id");
        return s;
    };
    EXPECT_EQ(status(), granted) << agent->stderrText();

    // A long text begun on the old KWin, into xterm's cat; the old KWin
    // goes once the first lines are there, and the new one comes up while
    // the text would still be going.
    std::string file = kwin.scratch() + "/typed";
    kwin.spawn("exec xterm -T typing -geometry 80x10+50+50 -e sh -c " + shellQuote("cat > " + file));
    std::string window = kwin.waitForXWindow("typing");
    ASSERT_FALSE(window.empty());
    kwin.run("xdotool windowactivate --sync " + window, false);
    EXPECT_TRUE(request({{"op", "click"}, {"x", 150}, {"y", 100}})["ok"]);
    std::string old;
    for (int line = 0; line < 250; ++line) old += "old sequence " + std::to_string(1000 + line) + "\n";
    agent->send({{"id", ++id}, {"op", "type"}, {"text", old}});
    EXPECT_TRUE(waitUntil("the first lines in " + file, std::chrono::seconds(20), [&] {
        return !kwin.run("cat " + shellQuote(file) + " 2>/dev/null", false).empty();
    }));
    kwin.restart();
    ASSERT_TRUE(kwin.ok());
    // A text window on the new KWin, active, taking whatever keys come.
    Witness view(kwin, "after", 100, 100, 400, 300, "text", true);
    auto typed = agent->readLine(std::chrono::seconds(60));
    ASSERT_TRUE(typed);
    EXPECT_EQ(Json::parse(*typed)["id"], id) << *typed;

    // Moves reach the new KWin's windows.
    Witness pointer(kwin, "pointer after", 1400, 100, 300, 200, "pointer", true);
    EXPECT_TRUE(waitUntil("the pointer in the new window", std::chrono::seconds(20), [&] {
        request({{"op", "move"}, {"x", 1451}, {"y", 151}});
        request({{"op", "move"}, {"x", 1450}, {"y", 150}});
        return pointer.waitFor([](const std::string& l) { return l == "motion 50 50"; }, std::chrono::milliseconds(300));
    })) << pointer.log();
    EXPECT_EQ(status(), granted);

    // Text too, and only the new text: nothing of the old sequence came.
    EXPECT_TRUE(request({{"op", "click"}, {"x", 300}, {"y", 250}})["ok"]);
    bool arrived = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !arrived && std::chrono::steady_clock::now() < end;) {
        EXPECT_TRUE(request({{"op", "type"}, {"text", "new"}})["ok"]);
        arrived = view.waitFor([](const std::string& l) { return l.starts_with("text "); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(arrived) << view.log();
    std::string text = Json::parse(view.lines().back().substr(5)).get<std::string>();
    EXPECT_TRUE(std::regex_match(text, std::regex("(new)+"))) << view.log();

    // No KWin at all: the agent answers, as a desktop out of reach, and
    // comes back with the next one.
    kwin.kill();
    EXPECT_EQ(status(), away);
    Json refused = request({{"op", "move"}, {"x", 10}, {"y", 10}});
    EXPECT_EQ(refused, (Json{{"id", id}, {"ok", false}, {"error", "accessibility"}}));
    kwin.restart();
    ASSERT_TRUE(kwin.ok());
    EXPECT_EQ(status(), granted);
    Witness again(kwin, "pointer again", 1400, 100, 300, 200, "pointer", true);
    EXPECT_TRUE(waitUntil("the pointer in the newest window", std::chrono::seconds(20), [&] {
        request({{"op", "move"}, {"x", 1461}, {"y", 161}});
        request({{"op", "move"}, {"x", 1460}, {"y", 160}});
        return again.waitFor([](const std::string& l) { return l == "motion 60 60"; }, std::chrono::milliseconds(300));
    })) << again.log();
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

}  // namespace
