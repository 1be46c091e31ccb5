// frontmost, app_at and open_app through deskhand on a private headless GNOME
// Shell, from the deskhand shell extension's windows: stacking on both
// monitors, desktop entries (D-Bus-activated ones too), the extension
// refusing other callers, and clear failures without it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gnome/shell_witness.h"

namespace {

using namespace shell_witness;

class ShellApps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell.ok());
        agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
    }
    Json request(Json r) {
        static int id = 0;
        r["id"] = ++id;
        Json reply = agent->request(r);
        EXPECT_EQ(reply["id"], id) << reply;
        return reply;
    }
    Json appAt(int x, int y) { return request({{"op", "app_at"}, {"x", x}, {"y", y}}); }
    std::string windows() { return shownWindows(shell).dump(); }

    GnomeShell shell;
    std::unique_ptr<Child> agent;
};

TEST_F(ShellApps, FrontmostAndAppAtFollowTheStackingOnBothMonitors) {
    // Two overlapping X11 clients on each monitor, placed where they ask; the
    // later one on top.
    Form a(shell, "left-back", 500, 400, true, {{100, 100}});
    Form b(shell, "left-front", 500, 400, true, {{350, 250}});
    Form c(shell, "right-back", 500, 400, true, {{1380, 100}});
    Form d(shell, "right-front", 500, 400, true, {{1630, 250}});
    struct Pair {
        Form *back, *front;
    };
    for (const Pair& p : {Pair{&a, &b}, Pair{&c, &d}}) {
        Box back = p.back->frame(), front = p.front->frame();
        ASSERT_TRUE(back.contains(front.x + 10, front.y + 10) && front.x > back.x + 20)
            << "not overlapping as asked: " << windows();
        // Where they overlap the one on top owns the point; elsewhere each its own.
        EXPECT_EQ(appAt(front.x + 10, front.y + 10)["app"]["pid"], p.front->pid()) << windows();
        EXPECT_EQ(appAt(back.x + 10, back.y + 10)["app"]["pid"], p.back->pid()) << windows();
        // Edges: the left one inside, the right one outside.
        EXPECT_EQ(appAt(front.x + front.w - 1, front.y + front.h - 1)["app"]["pid"], p.front->pid()) << windows();
        EXPECT_EQ(appAt(front.x + front.w, front.y + front.h - 1)["app"], nullptr) << windows();
    }
    // The bare desktop below the windows.
    EXPECT_EQ(appAt(1270, 700)["app"], nullptr) << windows();

    // A click on the back window's uncovered part brings it to the front
    // and gives it the focus.
    Box back = a.frame(), front = b.frame();
    EXPECT_TRUE(request({{"op", "click"}, {"x", back.x + 20}, {"y", back.y + 60}})["ok"]);
    ASSERT_TRUE(waitUntil("the back window focused", std::chrono::seconds(10),
                          [&] { return a.window().value("focused", false); }))
        << windows();
    Json front_ = request({{"op", "frontmost"}})["app"];
    EXPECT_EQ(front_["pid"], a.pid()) << front_;
    EXPECT_EQ(appAt(front.x + 10, front.y + 10)["app"]["pid"], a.pid()) << windows();
}

TEST_F(ShellApps, AWaylandClientsShadowIsNotItsWindow) {
    Form w(shell, "wayland", 400, 300);
    Json shown = shownWindows(shell);
    Json window = windowOf(shown, w.pid());
    ASSERT_FALSE(window.is_null()) << shown;
    Box frame = w.frame(), buffer = boxOf(window["buffer"]);
    ASSERT_LT(buffer.x, frame.x) << "no client-side shadow: " << shown;
    EXPECT_EQ(appAt(frame.cx(), frame.cy())["app"]["pid"], w.pid());
    EXPECT_EQ(appAt(frame.x - 1, frame.cy())["app"], nullptr) << shown;
}

TEST_F(ShellApps, TheExtensionAnswersTheAgentAlone) {
    Form f(shell, "asked", 300, 200, true, {{100, 100}});
    // Another program without the token, or with a wrong one, is refused.
    for (const char* token : {"''", "0123456789abcdef0123456789abcdef"})
        EXPECT_EQ(shownWindows(shell, token), (Json{{"error", "org.freedesktop.DBus.Error.AccessDenied"}})) << token;
    // The token lives where only the user can read it.
    std::string path = *shell.env()["XDG_RUNTIME_DIR"] + "/deskhand/shell-token";
    auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(appAt(f.frame().cx(), f.frame().cy())["app"]["pid"], f.pid());
}

// Without the extension app_at fails saying what to do, frontmost knows no
// application, and what doesn't need the extension works.
TEST(ShellAppsWithoutTheExtension, AppAtSaysWhatToDoAndTheRestWorks) {
    TempDir none;
    struct Case {
        const char* what;
        bool installed;  // installed and enabled at login, then disabled
        const char* error;
    };
    const Case cases[] = {
        {"disabled", true,
         "The deskhand GNOME Shell extension is disabled: enable it (gnome-extensions enable deskhand@deskhand.dev)."},
        {"not installed", false,
         "The deskhand GNOME Shell extension is not active: install it, enable it (gnome-extensions enable "
         "deskhand@deskhand.dev) and log in again."},
    };
    for (const Case& c : cases) {
        if (!c.installed) ::setenv("DESKHAND_GNOME_EXTENSION", none.path().c_str(), 1);
        GnomeShell shell;
        ::unsetenv("DESKHAND_GNOME_EXTENSION");
        ASSERT_TRUE(shell.ok());
        std::string runtime = *shell.env()["XDG_RUNTIME_DIR"];
        if (c.installed) {
            shell.run("gnome-extensions disable deskhand@deskhand.dev");
            // disable() takes its token away.
            EXPECT_TRUE(waitUntil("the token gone", std::chrono::seconds(10), [&] {
                return !std::filesystem::exists(runtime + "/deskhand/shell-token");
            }));
        }
        Form f(shell, "alone", 300, 200, true, {{100, 100}}, false);
        auto agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
        EXPECT_EQ(agent->request({{"id", 1}, {"op", "app_at"}, {"x", 150}, {"y", 150}}),
                  (Json{{"id", 1}, {"ok", false}, {"error", c.error}}))
            << c.what;
        EXPECT_EQ(agent->request({{"id", 2}, {"op", "frontmost"}}), (Json{{"id", 2}, {"ok", true}, {"app", nullptr}}))
            << c.what;
        EXPECT_EQ(agent->request({{"id", 3}, {"op", "status"}})["accessibility"], true) << c.what;
        EXPECT_EQ(agent->request({{"id", 4}, {"op", "move"}, {"x", 200}, {"y", 150}}), (Json{{"id", 4}, {"ok", true}}))
            << c.what;
        Json cursor = agent->request({{"id", 5}, {"op", "cursor"}});
        EXPECT_EQ(cursor["x"], 200) << c.what << cursor;
        EXPECT_EQ(cursor["y"], 150) << c.what << cursor;
        EXPECT_TRUE(agent->request({{"id", 6}, {"op", "idle"}})["seconds"].is_number()) << c.what;
        if (c.installed) {
            // Enabled again, the shell runs it at once: it knew it from login.
            shell.run("gnome-extensions enable deskhand@deskhand.dev");
            ASSERT_TRUE(waitUntil("the extension back", std::chrono::seconds(10),
                                  [&] { return shownWindows(shell).contains("windows"); }));
            EXPECT_EQ(agent->request({{"id", 7}, {"op", "app_at"}, {"x", 150}, {"y", 150}})["app"]["pid"], f.pid())
                << c.what;
        }
        agent->closeStdin();
        EXPECT_EQ(agent->wait(), 0);
        EXPECT_EQ(agent->stderrText(), "");
    }
}

TEST_F(ShellApps, DesktopEntriesOpenWindowsTheirRecordsName) {
    std::string data = *shell.env()["XDG_DATA_HOME"];
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(data + "/dbus-1/services");
    std::string plain = data + "/applications/deskhand-form.desktop";
    std::ofstream(plain) << "[Desktop Entry]\nType=Application\nName=Deskhand Form\nExec=/usr/bin/python3 "
                         << DESKHAND_SOURCE_DIR << "/tests/gnome/apps/shell_form.py Opened 300 200\n";
    // Started by the bus: GIO gives no pid.
    std::string activated = data + "/applications/dev.deskhand.ShellApp.desktop";
    std::ofstream(activated) << "[Desktop Entry]\nType=Application\nName=Deskhand Activated\nDBusActivatable=true\n"
                                "Exec=/usr/bin/python3 "
                             << DESKHAND_SOURCE_DIR << "/tests/gnome/apps/shell_app.py dev.deskhand.ShellApp\n";
    std::ofstream(data + "/dbus-1/services/dev.deskhand.ShellApp.service")
        << "[D-BUS Service]\nName=dev.deskhand.ShellApp\nExec=/usr/bin/python3 " << DESKHAND_SOURCE_DIR
        << "/tests/gnome/apps/shell_app.py dev.deskhand.ShellApp\n";
    // What the bus starts runs on this display.
    shell.run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
              "org.freedesktop.DBus.UpdateActivationEnvironment \"{'DISPLAY': '$DISPLAY', 'XAUTHORITY': "
              "'$XAUTHORITY', 'WAYLAND_DISPLAY': '${WAYLAND_DISPLAY:-wayland-deskhand}'}\"");

    struct Case {
        const char* name;  // as the request names it
        std::string path;
        const char* bundleId;
        const char* shownName;
    };
    const Case cases[] = {
        {"Deskhand Form", plain, "deskhand-form", "Deskhand Form"},
        {"dev.deskhand.ShellApp", activated, "dev.deskhand.ShellApp", "Deskhand Activated"},
    };
    for (const Case& c : cases) {
        Json before = shownWindows(shell);
        EXPECT_EQ(request({{"op", "open_app"}, {"name", c.name}})["path"], c.path) << c.name;
        // The new window, and the record of its owner at its centre.
        Json opened;
        EXPECT_TRUE(waitUntil(std::string("a window of ") + c.name, std::chrono::seconds(20), [&] {
            for (const Json& w : shownWindows(shell).value("windows", Json::array()))
                if (windowOf(before, w["pid"]).is_null()) opened = w;
            return !opened.is_null();
        }));
        if (opened.is_null()) continue;
        Box frame = boxOf(opened["frame"]);
        Json app = appAt(frame.cx(), frame.cy())["app"];
        EXPECT_EQ(app["pid"], opened["pid"]) << c.name << " " << app;
        EXPECT_EQ(app["bundleId"], c.bundleId) << c.name << " " << app;
        EXPECT_EQ(app["name"], c.shownName) << c.name << " " << app;
        ::kill(pid_t(opened["pid"]), SIGTERM);
    }
}

}  // namespace
