// The headless GNOME Shell the GNOME tests run on: its monitors where and
// at the scale asked for, and a restart on the same buses.
#include <regex>

#include <gtest/gtest.h>

#include "support/gnome_shell.h"

namespace {

using namespace testing_support;

// DisplayConfig's logical monitors, as "x,y scale connector" in its order.
std::vector<std::string> logicalMonitors(const GnomeShell& shell) {
    std::string state = shell.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                   "org.gnome.Mutter.DisplayConfig.GetCurrentState");
    // The logical monitors: "(X, Y, SCALE, uint32 T, PRIMARY, [('CONNECTOR', …".
    std::vector<std::string> found;
    std::regex entry(R"(\((-?\d+), (-?\d+), ([\d.]+), (?:uint32 )?\d+, (?:true|false), \[\('([^']+)')");
    for (auto it = std::sregex_iterator(state.begin(), state.end(), entry); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str() + "," + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
    return found;
}

TEST(GnomeHarness, MonitorsAreLaidOutAtTheirScales) {
    struct Case {
        GnomeShell::Options options;
        std::vector<std::string> monitors;
    };
    const Case cases[] = {
        // Laid out in pixels: the second monitor starts at the first's width.
        {{.monitors = {{1920, 1080, 2}, {1280, 1024}}}, {"0,0 2.0 Meta-0", "1920,0 1.0 Meta-1"}},
        // In logical points: at half the first's width.
        {{.monitors = {{1920, 1080, 2}, {1280, 1024}}, .fractional = true}, {"0,0 2.0 Meta-0", "960,0 1.0 Meta-1"}},
    };
    for (const Case& c : cases) {
        GnomeShell shell(c.options);
        ASSERT_TRUE(shell.ok());
        EXPECT_EQ(logicalMonitors(shell), c.monitors) << (c.options.fractional ? "logical" : "physical");
    }
}

TEST(GnomeHarness, RestartKeepsTheBuses) {
    GnomeShell shell;
    ASSERT_TRUE(shell.ok());
    std::string before = shell.run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                   "--method org.freedesktop.DBus.GetNameOwner org.gnome.Mutter.RemoteDesktop");
    ASSERT_TRUE(shell.restart());
    std::string after = shell.run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                  "--method org.freedesktop.DBus.GetNameOwner org.gnome.Mutter.RemoteDesktop");
    EXPECT_NE(before, after);
    // Xwayland of the new shell answers at the display the fixture reports.
    EXPECT_NE(shell.run("xdotool getmouselocation"), "");
}

}  // namespace
