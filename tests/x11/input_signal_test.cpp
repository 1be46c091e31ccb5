// Ending the agent in the middle of input: SIGTERM, SIGINT or SIGHUP during
// a drag, a chord or typed text leaves no key or button down and no
// keycode rebound; and a display that goes away mid-request ends nothing.
#include <csignal>
#include <unistd.h>

#include "input_witness.h"

using namespace input_witness;

namespace {

TEST(X11Signals, TermDuringADragReleasesTheButton) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    // The signal must land while the drag is under way; on a loaded machine
    // the whole drag may be over first, and then the try proves nothing.
    bool landed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!landed && std::chrono::steady_clock::now() < deadline) {
        auto agent = x.agent();
        agent->send({{"id", 1}, {"op", "drag"}, {"x", 50}, {"y", 50}, {"x2", 450}, {"y2", 250}});
        // Some steps in, the button is down.
        auto before = xev.until([](const auto& e) { return count(e, "MotionNotify") >= 5 && count(e, "ButtonPress") == 1; });
        ASSERT_EQ(count(before, "ButtonPress"), 1u) << describe(before);
        agent->kill(SIGTERM);
        EXPECT_EQ(agent->wait(), 128 + SIGTERM);
        // A reply means the drag had ended before the signal.
        bool finished = agent->readLine(std::chrono::milliseconds(100)).has_value();
        EXPECT_EQ(held(x), "");
        auto after = xev.until([](const auto& e) { return count(e, "ButtonRelease") == 1; });
        ASSERT_EQ(count(after, "ButtonRelease"), 1u) << describe(after);
        xev.collect(std::chrono::milliseconds(100));
        int releasedAt = only(after, {"ButtonRelease"})[0].rootX;
        if (finished || releasedAt == 450) continue;
        landed = true;
        // Released where the drag had got to, not at its end.
        before.insert(before.end(), after.begin(), after.end());
        auto motions = only(before, {"MotionNotify"});
        ASSERT_FALSE(motions.empty());
        EXPECT_EQ(releasedAt, motions.back().rootX) << describe(before);
    }
    EXPECT_TRUE(landed) << "no SIGTERM landed inside a drag within 120 s";
}

TEST(X11Signals, TermOrIntDuringAChordReleasesEveryKey) {
    XServer x;
    ASSERT_TRUE(x.ok());
    Xev xev(x, 0, 0, 600, 400);
    int midChord = 0;
    for (int attempt = 0; attempt < 10 && !(attempt >= 2 && midChord > 0); ++attempt) {
        int signal = attempt % 2 ? SIGINT : SIGTERM;
        auto agent = x.agent();
        expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
        xev.collect(std::chrono::milliseconds(100));
        std::string chords;
        for (int i = 0; i < 50; ++i) chords += R"({"op":"key","keys":["ctrl","shift","a"]})" "\n";
        agent->write(chords);
        // Kill as soon as the third chord's key is down: it stays down 15 ms.
        auto events = xev.until([](const auto& e) {
            size_t downs = 0;
            for (const auto& ev : e) downs += ev.type == "KeyPress" && ev.keysym == "A";
            return downs == 3;
        });
        agent->kill(signal);
        EXPECT_EQ(agent->wait(), 128 + signal);
        EXPECT_EQ(held(x), "") << "attempt " << attempt;
        auto rest = xev.collect(std::chrono::milliseconds(300));
        events.insert(events.end(), rest.begin(), rest.end());
        // Every press has its release, modifiers included.
        EXPECT_EQ(count(events, "KeyPress"), count(events, "KeyRelease")) << describe(events);
        // Was the last key released early, by the clean-up?
        long down = -1, up = -1;
        for (const auto& e : events) {
            if (e.type == "KeyPress" && e.keysym == "A") down = e.time;
            if (e.type == "KeyRelease" && e.keysym == "A") up = e.time;
        }
        if (up >= down && up - down < 14) ++midChord;
    }
    // The kill landed inside a chord at least once.
    EXPECT_GT(midChord, 0);
}

TEST(X11Signals, HupDuringTypingRestoresTheKeymap) {
    XServer x;
    ASSERT_TRUE(x.ok());
    std::string keymap = x.run("xmodmap -pke");
    Xev xev(x, 0, 0, 600, 400);
    auto agent = x.agent();
    expectOk(*agent, {{"op", "move"}, {"x", 300}, {"y", 200}});
    // Characters that are on no key: every chunk rebinds spare keycodes.
    std::string text;
    for (int i = 0; i < 1500; ++i) text += i % 2 ? "\xE6\xBC\xA2" : "\xCE\xBB";
    agent->send({{"id", 1}, {"op", "type"}, {"text", text}});
    auto events = xev.until([](const auto& e) { return count(e, "KeyPress") >= 100; });
    ASSERT_GE(count(events, "KeyPress"), 100u);
    agent->kill(SIGHUP);
    EXPECT_EQ(agent->wait(), 128 + SIGHUP);
    EXPECT_EQ(held(x), "");
    EXPECT_EQ(x.run("xmodmap -pke"), keymap);
    EXPECT_EQ(x.run("xprop -root | grep -c _DESKHAND_KEYS_ || true"), "0\n");
}

TEST(X11Signals, ADisplayGoneMidRequestEndsNothing) {
    // The number stays held once the server is gone: were another test's
    // server to take it, the agent would rightly reconnect to that one.
    XServer x({.highDisplay = true});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\xCE\xBB";
    agent->send({{"id", 1}, {"op", "type"}, {"text", text}});
    // Typing is under way once the agent has recorded its key bindings.
    waitUntil("the agent's key bindings on the root", std::chrono::seconds(30), [&] {
        return x.run("xprop -root | grep -c _DESKHAND_KEYS_ || true") != "0\n";
    });
    x.killKeepingDisplay();
    // The request still gets its reply, and the agent goes on.
    auto typed = agent->readLine();
    ASSERT_TRUE(typed);
    EXPECT_EQ(Json::parse(*typed), (Json{{"id", 1}, {"ok", true}}));
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "ping"}}).value("ok", false), true);
    // Input is then sent only where no server answers.
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "status"}}),
              (Json{{"id", 3}, {"ok", true}, {"accessibility", false}, {"screen", false}}));
    EXPECT_EQ(agent->request({{"id", 4}, {"op", "drag"}, {"x2", 100}}),
              (Json{{"id", 4}, {"ok", false}, {"error", "accessibility"}}));
    EXPECT_EQ(agent->request({{"id", 5}, {"op", "cursor"}}).value("ok", false), true);
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

}  // namespace
