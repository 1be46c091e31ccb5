// open_app through deskhand on a private headless sway: a desktop entry the
// agent finds in its XDG data folders starts a window on the Wayland session,
// owned by the process the agent names for it.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/sway.h"

namespace {

using namespace testing_support;
using Json = nlohmann::json;

// The parent of a process, or 0 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("PPid:")) return pid_t(std::stol(line.substr(5)));
    return 0;
}

// True when `pid` is `ancestor` or one of its descendants.
bool descendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parentOf(pid))
        if (pid == ancestor) return true;
    return false;
}

TEST(WaylandOpenApp, ADesktopEntryStartsAWindowOnTheSession) {
    Sway sway;
    ASSERT_TRUE(sway.ok());
    std::string data = sway.scratch() + "/data";
    std::filesystem::create_directories(data + "/applications");
    std::string entry = data + "/applications/deskhand-foot.desktop";
    // The test user's login shell is nologin: the terminal runs cat instead.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Deskhand Foot\n"
                            "Exec=foot --title=deskhand-opened cat\n";
    auto agent = sway.agent({{"XDG_DATA_HOME", data}, {"XDG_DATA_DIRS", "/usr/share"}});

    EXPECT_EQ(agent->request({{"id", 1}, {"op", "open_app"}, {"name", "deskhand-foot"}}),
              (Json{{"id", 1}, {"ok", true}, {"path", entry}}));
    auto window = sway.waitForWindow("deskhand-opened");
    ASSERT_TRUE(window) << "no window of the launched foot in sway's tree";
    ASSERT_TRUE(sway.waitForFocus("deskhand-opened"));
    pid_t owner = (*window)["pid"];

    // The agent names the window's owner as the frontmost application and
    // the one at the window's centre; the agent started it.
    Json front = agent->request({{"op", "frontmost"}})["app"];
    EXPECT_EQ(front["pid"], owner) << front;
    const Json& rect = (*window)["rect"];
    int cx = int(rect["x"]) + int(rect["width"]) / 2, cy = int(rect["y"]) + int(rect["height"]) / 2;
    EXPECT_EQ(agent->request({{"op", "app_at"}, {"x", cx}, {"y", cy}})["app"]["pid"], owner);
    EXPECT_TRUE(descendsFrom(owner, agent->pid())) << owner << " was not started by the agent " << agent->pid();

    // A missing one: the usual failure, and no window.
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "open_app"}, {"name", "deskhand-missing"}}),
              (Json{{"id", 2}, {"ok", false}, {"error", "No app named deskhand-missing was found."}}));

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

}  // namespace
