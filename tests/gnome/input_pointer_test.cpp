// The pointer through the agent on a private headless GNOME Shell: motion on
// every monitor (scaled ones too), clicks, a drag, wheels and a chord, each
// checked by a window that logs what reaches it.
#include <gtest/gtest.h>

#include "gnome/witness.h"

namespace {

using namespace testing_support;
using namespace gnome_witness;
using Json = nlohmann::json;

class Agent {
public:
    explicit Agent(const GnomeShell& shell) : child_(shell.agent({{"DESKHAND_BACKEND", std::nullopt}})) {}
    Json request(Json r) {
        r["id"] = ++id_;
        Json reply = child_->request(r);
        EXPECT_EQ(reply["id"], id_) << reply;
        reply.erase("id");
        return reply;
    }
    // A request that must succeed.
    void ok(const Json& r) { EXPECT_EQ(request(r), (Json{{"ok", true}})) << r; }

private:
    std::unique_ptr<Child> child_;
    int id_ = 0;
};

std::string point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

TEST(GnomeInput, PointerWheelsAndChordsOnBothMonitors) {
    GnomeShell shell;  // 1280x720 at 0,0 and 1024x768 at 1280,0
    ASSERT_TRUE(shell.ok());
    XWitness left(shell, "left", 0), right(shell, "right", 1);
    Agent agent(shell);

    // The session's first pointer event is the first case: it must arrive.
    struct Move {
        XWitness* w;
        int x, y;
    };
    for (const Move& m : {Move{&left, 150, 120}, Move{&right, 1290, 10}, Move{&right, 2303, 767}, Move{&left, 0, 0},
                          Move{&left, 1279, 719}}) {
        SCOPED_TRACE(point(m.x, m.y));
        agent.ok({{"op", "move"}, {"x", m.x}, {"y", m.y}});
        EXPECT_TRUE(m.w->waitForLine("motion " + point(m.x, m.y))) << m.w->log();
        EXPECT_EQ(agent.request({{"op", "cursor"}}), (Json{{"ok", true}, {"x", double(m.x)}, {"y", double(m.y)}}));
    }

    // Buttons: each press and release at the point, on either monitor.
    struct Click {
        XWitness* w;
        int x, y;
        const char* button;
        int number;
    };
    for (const Click& c : {Click{&left, 300, 200, "left", 1}, Click{&right, 1500, 400, "right", 3},
                           Click{&left, 640, 360, "middle", 2}}) {
        SCOPED_TRACE(c.button);
        agent.ok({{"op", "click"}, {"x", c.x}, {"y", c.y}, {"button", c.button}});
        EXPECT_TRUE(c.w->waitForLine("button " + std::to_string(c.number) + " " + point(c.x, c.y) + " 1"))
            << c.w->log();
        EXPECT_TRUE(c.w->waitForLine("release " + std::to_string(c.number) + " " + point(c.x, c.y))) << c.w->log();
    }

    // A drag: pressed at the start, moved, released at the end.
    left.clear();
    agent.ok({{"op", "drag"}, {"x", 100}, {"y", 100}, {"x2", 400}, {"y2", 300}});
    EXPECT_TRUE(left.waitForLine("release 1 " + point(400, 300))) << left.log();
    auto presses = left.linesStarting("button 1 ");
    ASSERT_EQ(presses.size(), 1u) << left.log();
    EXPECT_TRUE(presses[0].starts_with("button 1 " + point(100, 100))) << left.log();
    EXPECT_FALSE(left.linesStarting("motion " + point(400, 300)).empty()) << left.log();

    // Wheels in whole notches, each way (a positive dx scrolls left).
    struct Scroll {
        int dx, dy;
        const char* direction;
    };
    for (const Scroll& s : {Scroll{0, -2, "down"}, Scroll{0, 3, "up"}, Scroll{2, 0, "left"}, Scroll{-1, 0, "right"}}) {
        SCOPED_TRACE(s.direction);
        right.clear();
        agent.ok({{"op", "scroll"}, {"x", 1500}, {"y", 300}, {"dx", s.dx}, {"dy", s.dy}});
        int notches = std::abs(s.dx + s.dy), seen = 0;
        EXPECT_TRUE(right.waitFor([&](const std::string& l) {
            return l == std::string("scroll ") + s.direction && ++seen == notches;
        })) << right.log();
    }

    // A chord: the modifier around the key, to the window under the pointer.
    right.clear();
    agent.ok({{"op", "click"}, {"x", 1500}, {"y", 300}});
    agent.ok({{"op", "key"}, {"keys", {"ctrl", "shift", "k"}}});
    EXPECT_TRUE(right.waitForLine("keyup Control_L")) << right.log();
    EXPECT_EQ(right.linesStarting("key "),
              (std::vector<std::string>{"key Control_L 0", "key Shift_L 4", "key K 5"}))
        << right.log();
}

// A scaled monitor, laid out in pixels (mutter's default) and in logical
// points (fractional scaling on): the agent's point lands on the same point
// of the layout.
TEST(GnomeInput, PointerOnAScaledMonitor) {
    struct Case {
        bool fractional;
        std::vector<std::pair<int, int>> points;  // on the scaled monitor, then the other
    };
    const Case cases[] = {
        {false, {{10, 20}, {1919, 1079}, {1920, 0}, {3199, 1023}}},
        {true, {{10, 20}, {959, 539}, {960, 0}, {2239, 1023}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fractional ? "logical" : "physical");
        GnomeShell shell({.monitors = {{1920, 1080, 2}, {1280, 1024}}, .fractional = c.fractional});
        ASSERT_TRUE(shell.ok());
        XWitness scaled(shell, "scaled", 0), plain(shell, "plain", 1);
        Agent agent(shell);
        for (size_t i = 0; i < c.points.size(); ++i) {
            auto [x, y] = c.points[i];
            XWitness& w = i < 2 ? scaled : plain;
            agent.ok({{"op", "move"}, {"x", x}, {"y", y}});
            EXPECT_TRUE(w.waitForLine("motion " + point(x, y))) << point(x, y) << "\n" << w.log();
        }
    }
}

}  // namespace
