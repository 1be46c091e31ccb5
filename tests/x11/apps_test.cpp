// Applications on a real X server: the frontmost application, opening
// applications from desktop entries, and the application under a point.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/xserver.h"

using namespace testing_support;

namespace {

// The agent on this server, finding applications in the given data folder first.
std::unique_ptr<Child> agentWithData(const XServer& x, const TempDir& data) {
    Env env = x.env();
    env["XDG_DATA_HOME"] = data.path();
    env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
    return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN}, env);
}

std::string desktopEntry(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
}

int64_t windowPid(const XServer& x, unsigned long window) {
    return std::stoll(x.run("xdotool getwindowpid " + std::to_string(window)));
}

TEST(X11Apps, FrontmostFollowsActivation) {
    XServer x({.windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    x.spawn("exec xterm -T deskhand-one");
    x.spawn("exec xterm -T deskhand-two");
    unsigned long one = x.waitForWindow("deskhand-one"), two = x.waitForWindow("deskhand-two");
    ASSERT_TRUE(one && two);
    auto agent = x.agent();
    for (unsigned long window : {one, two, one}) {
        x.run("xdotool windowactivate --sync " + std::to_string(window));
        Json reply = agent->request({{"id", 1}, {"op", "frontmost"}});
        // The installed entry of xterm names it.
        EXPECT_EQ(reply, (Json{{"id", 1},
                               {"ok", true},
                               {"app",
                                {{"pid", windowPid(x, window)},
                                 {"name", "XTerm"},
                                 {"bundleId", "debian-xterm"},
                                 {"path", "/usr/share/applications/debian-xterm.desktop"}}}}));
    }
}

TEST(X11Apps, FrontmostWithoutAWindowManagerIsTheFocusedWindow) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    // Nothing has the focus yet.
    EXPECT_EQ(agent->request({{"id", 1}, {"op", "frontmost"}}), (Json{{"id", 1}, {"ok", true}, {"app", nullptr}}));
    Child& form = x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py deskhand-form");
    x.spawn("exec xterm -T deskhand-term");
    unsigned long formWindow = x.waitForWindow("deskhand-form"), term = x.waitForWindow("deskhand-term");
    ASSERT_TRUE(formWindow && term);
    x.run("xdotool windowfocus --sync " + std::to_string(formWindow));
    Json app = agent->request({{"op", "frontmost"}})["app"];
    EXPECT_EQ(app["pid"], form.pid());
    // No entry for a script: the process name, and the program as the path.
    EXPECT_EQ(app["name"], "python3");
    EXPECT_FALSE(app.contains("bundleId"));
    EXPECT_TRUE(app["path"].get<std::string>().starts_with("/usr/bin/python3")) << app;
    x.run("xdotool windowfocus --sync " + std::to_string(term));
    EXPECT_EQ(agent->request({{"op", "frontmost"}})["app"]["pid"], windowPid(x, term));
}

class X11OpenApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok());
        std::filesystem::create_directories(data.path() + "/applications");
        term = data.file("applications/deskhand-term.desktop",
                         desktopEntry("Deskhand Term", "xterm -T deskhand-opened"));
        data.file("applications/broken-missing.desktop", desktopEntry("Missing", "/nonexistent/program"));
        data.file("applications/broken-exit.desktop", desktopEntry("Exits", "false"));
        std::string script = data.file("bad-interpreter", "#!/nonexistent/interpreter\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        data.file("applications/broken-exec.desktop", desktopEntry("Bad exec", script));
        agent = agentWithData(x, data);
    }

    XServer x{XServer::Options{.windowManager = true, .dbus = true}};
    TempDir data;
    std::string term;
    std::unique_ptr<Child> agent;
};

TEST_F(X11OpenApp, ByDesktopIdOrNameStartsTheApplication) {
    const char* names[] = {"deskhand-term", "deskhand-term.desktop", "\tdeskhand-term "};
    for (const char* name : names) {
        Json reply = agent->request({{"id", 1}, {"op", "open_app"}, {"name", name}});
        EXPECT_EQ(reply, (Json{{"id", 1}, {"ok", true}, {"path", term}})) << name;
    }
    // Three launches, three windows.
    std::string windows = x.run("xdotool search --sync --name deskhand-opened");
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 3) << windows;

    // The launched application knows the entry it came from.
    unsigned long window = x.waitForWindow("deskhand-opened");
    x.run("xdotool windowactivate --sync " + std::to_string(window));
    Json app = agent->request({{"op", "frontmost"}})["app"];
    EXPECT_EQ(app, (Json{{"pid", windowPid(x, window)}, {"name", "Deskhand Term"}, {"bundleId", "deskhand-term"},
                         {"path", term}}));

    // The applications hold none of the agent's streams: its output ends
    // with the agent while they run on.
    agent->closeStdin();
    EXPECT_EQ(agent->drainStdout(std::chrono::seconds(20)), "");
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

TEST_F(X11OpenApp, FailuresAreNeverSuccess) {
    const struct {
        const char* name;
        const char* error;
    } cases[] = {
        {"broken-missing", "Could not open broken-missing."},  // GIO won't load it: found by name only
        {"broken-exit", "Could not open broken-exit."},        // exits with a failure status
        {"broken-exec", "Could not open broken-exec."},        // the program can't be executed
        {"no-such-app", "No app named no-such-app was found."},
        {"../applications/deskhand-term", "No app named ../applications/deskhand-term was found."},
        {"", "No app named  was found."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent->request({{"id", 2}, {"op", "open_app"}, {"name", c.name}}),
                  (Json{{"id", 2}, {"ok", false}, {"error", c.error}}))
            << c.name;
    }
}

}  // namespace
