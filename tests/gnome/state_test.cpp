// The pointer and the user's idle time through deskhand on a private
// headless GNOME Shell: the pointer as the shell extension reads it, moved by
// the agent and by someone else; idle time that the agent's own input leaves
// alone and another RemoteDesktop session's input resets.
#include <thread>

#include <gtest/gtest.h>

#include "gnome/shell_witness.h"

namespace {

using namespace shell_witness;

class ShellState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell.ok());
        agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
        witness = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", DESKHAND_SOURCE_DIR "/tests/gnome/apps/remote_witness.py"},
            shell.env());
        ASSERT_EQ(witness->readLine(std::chrono::seconds(30)), "ready") << witness->stderrText();
    }
    Json request(Json r) { return agent->request(r); }
    // Someone else moves the pointer by (dx, dy).
    void witnessMoves(int dx, int dy) {
        witness->write("move " + std::to_string(dx) + " " + std::to_string(dy) + "\n");
        ASSERT_EQ(witness->readLine(std::chrono::seconds(10)), "moved") << witness->stderrText();
    }
    double idle() { return request({{"op", "idle"}})["seconds"].get<double>(); }
    // mutter's own idle time in ms: the last input of anyone; -1 unread.
    long long mutterIdle() {
        std::string reply = shell.call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                       "org.gnome.Mutter.IdleMonitor.GetIdletime");
        auto digits = reply.find_first_of("0123456789");
        return digits == std::string::npos ? -1 : std::stoll(reply.substr(digits));
    }

    GnomeShell shell;
    std::unique_ptr<Child> agent;
    std::unique_ptr<Child> witness;
};

TEST_F(ShellState, ThePointerWhereverItIsMovedOnBothMonitors) {
    struct Case {
        int x, y;  // where the agent moves it
        int dx, dy;  // then someone else
    };
    // mutter applies a session's motion on its input thread after the call
    // returns: the pointer gets there, later on a loaded machine.
    auto cursorReaches = [&](int x, int y) {
        Json cursor;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            cursor = request({{"op", "cursor"}});
            if (cursor == Json{{"ok", true}, {"id", nullptr}, {"x", x}, {"y", y}}) break;
        }
        return cursor;
    };
    for (const Case& c : {Case{150, 120, 37, 23}, Case{1500, 400, -41, 17}, Case{1279, 719, -30, -30}}) {
        EXPECT_TRUE(request({{"op", "move"}, {"x", c.x}, {"y", c.y}})["ok"]);
        EXPECT_EQ(cursorReaches(c.x, c.y), (Json{{"ok", true}, {"id", nullptr}, {"x", c.x}, {"y", c.y}}));
        witnessMoves(c.dx, c.dy);
        Json cursor = cursorReaches(c.x + c.dx, c.y + c.dy);
        EXPECT_EQ(cursor["x"], c.x + c.dx) << cursor;
        EXPECT_EQ(cursor["y"], c.y + c.dy) << cursor;
    }
}

TEST_F(ShellState, IdleGrowsPastTheAgentsInputAndResetsOnSomeoneElses) {
    double first = idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    double grown = idle();
    EXPECT_GE(grown, first + 1.0);
    // The agent's own input: the user is still idle, asked once mutter
    // counted it (however late a loaded machine makes that).
    EXPECT_TRUE(request({{"op", "move"}, {"x", 300}, {"y", 200}})["ok"]);
    EXPECT_TRUE(request({{"op", "scroll"}, {"x", 1200}, {"y", 650}, {"dy", 1}})["ok"]);
    EXPECT_TRUE(waitUntil("mutter counting the agent's input", std::chrono::seconds(10), [&] {
        long long ms = mutterIdle();
        return ms >= 0 && ms < 1000;
    })) << mutterIdle();
    double afterAgent = idle();
    EXPECT_GE(afterAgent, grown) << "the agent's input was taken for the user's";
    // Someone else's input, well after the agent's, once mutter counted it.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    witnessMoves(5, 5);
    double afterWitness = afterAgent;
    waitUntil("the witness's input seen", std::chrono::seconds(10), [&] {
        afterWitness = idle();
        return afterWitness < afterAgent;
    });
    EXPECT_LT(afterWitness, afterAgent) << "the witness's input was not seen";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_GE(idle(), afterWitness + 1.0);
}

}  // namespace
