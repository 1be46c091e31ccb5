// deskhand on a private headless sway, through its pipes: it chooses the
// Wayland backend by itself, and every op reaches the compositor, checked
// by witnesses no part of deskhand wrote (a GTK window, foot running cat,
// swaymsg).
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/sway.h"
#include "wayland/typing.h"
#include "wayland/witness.h"

namespace {

using namespace testing_support;
using namespace wayland_witness;
using Json = nlohmann::json;

// The environment of an agent started by a host in this session: a
// WAYLAND_DISPLAY and SWAYSOCK that may be links (re-pointed to another
// compositor by the fault test), and no X display.
Env agentEnv(const std::string& socket, const std::string& swaysock) {
    return {{"WAYLAND_DISPLAY", socket}, {"SWAYSOCK", swaysock}, {"DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt}, {"DESKHAND_BACKEND", std::nullopt}};
}

// Every window of the tree with its owner and place, for failure messages.
std::string describeWindows(const Sway& sway) {
    std::string text;
    for (const auto& n : swayNodes(sway.msg("get_tree"), [](const Json& n) { return n.contains("pid"); }))
        text += std::to_string(n.value("pid", 0)) + " " + n["rect"].dump() + (n.value("focused", false) ? " focused" : "") + "\n";
    return text;
}

class WaylandAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.ok());
        agent = std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN},
                                        agentEnv(sway.socket(), sway.swaysock()));
    }

    Json request(Json r) {
        static int id = 0;
        r["id"] = ++id;
        Json reply = agent->request(r);
        EXPECT_EQ(reply["id"], id) << reply;
        return reply;
    }

    Sway sway;
    std::unique_ptr<Child> agent;
};

TEST_F(WaylandAgent, StateAndPointerOnBothOutputs) {
    EXPECT_EQ(request({{"op", "status"}}), (Json{{"id", 1}, {"ok", true}, {"accessibility", true}, {"screen", true}}))
        << "the Wayland backend was not chosen";
    GtkWitness left(sway, "left", "pointer", 100, 100, 300, 200);
    GtkWitness right(sway, "right", "pointer", 1400, 100, 300, 200);
    struct Case {
        GtkWitness* w;
        int x, y;
    };
    for (const Case& c : {Case{&left, 150, 120}, Case{&right, 1450, 170}, Case{&left, 399, 299}}) {
        EXPECT_TRUE(request({{"op", "move"}, {"x", c.x}, {"y", c.y}})["ok"]);
        EXPECT_TRUE(c.w->waitForLine("motion " + std::to_string(c.x - c.w->left()) + " " +
                                     std::to_string(c.y - c.w->top())))
            << c.w->log();
        Json cursor = request({{"op", "cursor"}});
        EXPECT_EQ(cursor["x"], c.x);
        EXPECT_EQ(cursor["y"], c.y);
    }
    // A double click, then a scroll down, where the window is.
    EXPECT_TRUE(request({{"op", "click"}, {"x", 200}, {"y", 150}, {"count", 2}})["ok"]);
    std::string at = std::to_string(200 - left.left()) + " " + std::to_string(150 - left.top());
    // Both presses arrive at the pixel (GTK counts clicks by the events'
    // times, which a loaded machine may stretch: the count is not checked).
    int presses = 0;
    EXPECT_TRUE(left.waitFor([&](const std::string& l) { return l.starts_with("button 1 " + at + " ") && ++presses == 2; }))
        << left.log();
    EXPECT_TRUE(request({{"op", "scroll"}, {"x", 200}, {"y", 150}, {"dy", -2}})["ok"]);
    EXPECT_TRUE(left.waitForLine("smooth 0.0 3.0")) << left.log();
    Json idle = request({{"op", "idle"}});
    EXPECT_TRUE(idle["seconds"].is_number()) << idle;
}

TEST_F(WaylandAgent, TextAndChordsReachFoot) {
    FootCat foot(sway, "foot-agent");
    std::string text = utf8(mixedText(600));
    EXPECT_EQ(request({{"op", "type"}, {"text", text}}), (Json{{"id", 1}, {"ok", true}}));
    // Shift+a after the text: the base layout again, modifiers around the key.
    EXPECT_TRUE(request({{"op", "key"}, {"keys", {"shift", "a"}}})["ok"]);
    EXPECT_TRUE(request({{"op", "key"}, {"keys", {"b"}}})["ok"]);
    std::string got = foot.waitFor(text.size() + 2);
    EXPECT_TRUE(got == text + "Ab") << "got " << got.size() << " bytes of " << text.size() + 2;
}

TEST_F(WaylandAgent, AppsFollowFocusAndStacking) {
    GtkWitness a(sway, "window-a", "pointer", 100, 100, 400, 300);
    GtkWitness b(sway, "window-b", "pointer", 300, 200, 400, 300);
    EXPECT_EQ(request({{"op", "frontmost"}})["app"]["pid"], b.pid());
    // Where they overlap the one on top owns the point; elsewhere each its own.
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 350}, {"y", 250}})["app"]["pid"], b.pid()) << describeWindows(sway);
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 150}, {"y", 150}})["app"]["pid"], a.pid()) << describeWindows(sway);
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 1800}, {"y", 700}})["app"], nullptr)
        << describeWindows(sway);
    sway.command("[title=\"^window-a$\"] focus");
    ASSERT_TRUE(sway.waitForFocus("window-a"));
    EXPECT_EQ(request({{"op", "frontmost"}})["app"]["pid"], a.pid());
    EXPECT_EQ(request({{"op", "app_at"}, {"x", 350}, {"y", 250}})["app"]["pid"], a.pid());
}

TEST_F(WaylandAgent, ScreenshotsAndTheWindowThatCantBeLeftOut) {
    GtkWitness w(sway, "shown", "pointer", 1400, 100, 300, 200);
    Json shot = request({{"op", "screenshot"}, {"display", 1}, {"max_width", 512}});
    ASSERT_TRUE(shot["ok"]) << shot.dump().substr(0, 300);
    EXPECT_EQ(shot["width"], 512);
    EXPECT_EQ(shot["height"], 384);
    EXPECT_EQ(shot["display"], (Json{{"x", 1280}, {"y", 0}, {"width", 1024}, {"height", 768}}));
    EXPECT_EQ(shot["displays"], 2);
    EXPECT_EQ(request({{"op", "screenshot"}, {"display", 1}, {"exclude_pid", w.pid()}}),
              (Json{{"id", 2},
                    {"ok", false},
                    {"error", "screen: This desktop can't leave applications' windows out of a screenshot."}}));
    // Its window is not on the first display: nothing to leave out there.
    EXPECT_TRUE(request({{"op", "screenshot"}, {"display", 0}, {"exclude_pid", w.pid()}})["ok"]);
}

// The compositor dies in the middle of a text; a new one answers at the same
// socket before the agent is asked again. Nothing of the old text reaches it.
TEST(WaylandAgentFaults, NothingTypedIntoANewCompositorAfterTheOldOneDied) {
    TempDir links;
    std::string socket = links.path() + "/wayland", swaysock = links.path() + "/sway.sock";
    auto pointAt = [&](const Sway& s) {
        std::filesystem::remove(socket);
        std::filesystem::remove(swaysock);
        std::filesystem::create_symlink(s.socket(), socket);
        std::filesystem::create_symlink(s.swaysock(), swaysock);
    };
    Sway first;
    ASSERT_TRUE(first.ok());
    pointAt(first);
    FootCat before(first, "foot-before");
    Child agent({DESKHAND_BIN}, agentEnv(socket, swaysock));
    ASSERT_EQ(agent.request({{"id", 1}, {"op", "status"}})["accessibility"], true);

    Sway second;
    ASSERT_TRUE(second.ok());
    FootCat after(second, "foot-after");
    // A long text: the agent is typing it when the compositor goes.
    agent.send({{"id", 2}, {"op", "type"}, {"text", std::string(4000, 'x')}});
    before.waitFor(64, std::chrono::seconds(30));
    first.kill();
    pointAt(second);
    auto reply = agent.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(reply);
    EXPECT_EQ(Json::parse(*reply)["ok"], true);
    EXPECT_LT(before.contents().size(), 4000u);
    // The next request reaches the new compositor.
    EXPECT_EQ(agent.request({{"id", 3}, {"op", "type"}, {"text", "NEW"}})["ok"], true);
    EXPECT_EQ(after.waitFor(3, std::chrono::seconds(20)), "NEW");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(after.contents(), "NEW");
}

}  // namespace
