// GNOME Shell restarts under the agent: what it was typing stops there, and
// the next request reaches the new shell through a new session.
#include <thread>

#include <gtest/gtest.h>

#include "gnome/witness.h"

namespace {

using namespace testing_support;
using namespace gnome_witness;
using Json = nlohmann::json;

TEST(GnomeInputRestart, NothingOfATextInProgressReachesTheNewShell) {
    GnomeShell shell({.monitors = {{1280, 720}}});
    ASSERT_TRUE(shell.ok());
    auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
    int id = 0;
    auto type = [&](const std::string& text) {
        return agent->request({{"id", ++id}, {"op", "type"}, {"text", text}});
    };
    {
        XtermCat before(shell, "before");
        before.prime([&](const std::string& probe) { type(probe); });
        // A long text: the agent is typing it when the shell goes.
        agent->send({{"id", ++id}, {"op", "type"}, {"text", std::string(4000, 'x')}});
        before.waitFor(64, std::chrono::seconds(30));
        ASSERT_TRUE(shell.restart());
        auto reply = agent->readLine(std::chrono::seconds(60));
        ASSERT_TRUE(reply);
        EXPECT_EQ(Json::parse(*reply)["ok"], true);
        EXPECT_LT(before.contents().size(), 4000u);
    }
    XtermCat after(shell, "after");
    after.prime([&](const std::string& probe) { type(probe); });
    Json reply = type("NEW");
    EXPECT_EQ(reply, (Json{{"id", id}, {"ok", true}}));
    EXPECT_EQ(after.waitFor(3, std::chrono::seconds(20)), "NEW");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(after.contents(), "NEW");
    EXPECT_EQ(agent->request({{"id", ++id}, {"op", "status"}})["accessibility"], true);
}

}  // namespace
