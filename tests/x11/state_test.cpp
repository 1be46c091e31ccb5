// Permissions, pointer and idle time on a real X server.
#include <gtest/gtest.h>

#include <thread>

#include "support/xserver.h"

using namespace testing_support;

namespace {

TEST(X11State, StatusIsGrantedOnAReachableDisplay) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    // On a reachable display, status and both permission requests answer granted. Each reply
    // carries the request's id back.
    EXPECT_EQ(agent->request({{"id", 1}, {"op", "status"}}),
              (Json{{"id", 1}, {"ok", true}, {"accessibility", true}, {"screen", true}}));
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "request_accessibility"}}),
              (Json{{"id", 2}, {"ok", true}, {"accessibility", true}}));
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "request_screen"}}),
              (Json{{"id", 3}, {"ok", true}, {"screen", true}}));
    // After stdin closes, the agent must exit with status 0 and leave stderr empty.
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

TEST(X11State, CursorFollowsThePointerInTheGlobalSpace) {
    // The wide screen makes (3839, 1199) the bottom-right pixel. Later the same screen holds two
    // 1920x1080 monitors side by side at y = 120.
    XServer x({.width = 3840, .height = 1200});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    struct Case {
        int rootX, rootY;
    };
    // One monitor: root and global coordinates agree.
    for (Case c : {Case{0, 0}, Case{100, 200}, Case{3839, 1199}}) {
        x.run("xdotool mousemove " + std::to_string(c.rootX) + " " + std::to_string(c.rootY));
        // No id is sent here. Only x and y of the reply are checked.
        Json reply = agent->request({{"op", "cursor"}});
        EXPECT_EQ(reply["x"], c.rootX);
        EXPECT_EQ(reply["y"], c.rootY);
    }
    // The primary monitor on the right, one to its left and one above it:
    // the origin moves to the primary's corner, so the others go negative.
    x.setMonitors({{"left", 0, 120, 1920, 1080}, {"main", 1920, 120, 1920, 1080, true}});
    const struct {
        int rootX, rootY;
        double x, y;
    } cases[] = {{1920, 120, 0, 0}, {100, 500, -1820, 380}, {3000, 0, 1080, -120}, {0, 0, -1920, -120}};
    for (const auto& c : cases) {
        x.run("xdotool mousemove " + std::to_string(c.rootX) + " " + std::to_string(c.rootY));
        Json reply = agent->request({{"op", "cursor"}});
        EXPECT_EQ(reply["x"], c.x) << c.rootX;
        EXPECT_EQ(reply["y"], c.y) << c.rootY;
    }
}

TEST(X11State, IdleGrowsWhileNothingHappens) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    double first = agent->request({{"op", "idle"}})["seconds"].get<double>();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Synthesised input is not the user's: it must not reset the idle time.
    x.run("xdotool mousemove 10 10 key a");
    double second = agent->request({{"op", "idle"}})["seconds"].get<double>();
    // The 1.2 s sleep leaves 0.2 s of slack. If the xdotool input had reset the counter, second
    // would be near zero.
    EXPECT_GE(second, first + 1.0);
}

TEST(X11State, NoDisplayMeansNothingGrantedAndTheAgentGoesOn) {
    // The agent is started directly with DISPLAY :9999, and no XServer is started for it.
    Child agent({DESKHAND_BIN}, Env{{"DISPLAY", ":9999"}});
    EXPECT_EQ(agent.request({{"id", 1}, {"op", "status"}}),
              (Json{{"id", 1}, {"ok", true}, {"accessibility", false}, {"screen", false}}));
    // Without a display, cursor and idle still succeed with zeros. Move fails with the
    // "accessibility" error that status reported as not granted.
    EXPECT_EQ(agent.request({{"id", 2}, {"op", "cursor"}}), (Json{{"id", 2}, {"ok", true}, {"x", 0}, {"y", 0}}));
    EXPECT_EQ(agent.request({{"id", 3}, {"op", "idle"}}), (Json{{"id", 3}, {"ok", true}, {"seconds", 0}}));
    EXPECT_EQ(agent.request({{"id", 4}, {"op", "move"}}),
              (Json{{"id", 4}, {"ok", false}, {"error", "accessibility"}}));
    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
