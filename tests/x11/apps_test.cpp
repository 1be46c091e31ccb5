// Applications on a real X server: the frontmost application, opening
// applications from desktop entries, and the application under a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/xserver.h"

using namespace testing_support;

namespace {

// The agent on this server, finding applications in the given data folder first.
// data/share comes next, before the system's.
std::unique_ptr<Child> agentWithData(const XServer& x, const TempDir& data) {
    Env env = x.env();
    env["XDG_DATA_HOME"] = data.path();
    env["XDG_DATA_DIRS"] = data.path() + "/share/:/usr/local/share:/usr/share";
    return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN}, env);
}

std::string desktopEntry(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
}

int64_t windowPid(const XServer& x, unsigned long window) {
    return std::stoll(x.run("xdotool getwindowpid " + std::to_string(window)));
}


// A GTK window that other software must see through: kept above the others
// ("above") or an override-redirect popup menu ("popup"), at x, y.
const char* LAYER_WINDOW = R"(
import sys, gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
kind, title, x, y, w, h = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
popup = kind == "popup"
win = Gtk.Window(type=Gtk.WindowType.POPUP if popup else Gtk.WindowType.TOPLEVEL, title=title)
if popup:
    win.set_type_hint(Gdk.WindowTypeHint.POPUP_MENU)
else:
    win.set_keep_above(True)
win.set_default_size(w, h)
win.move(x, y)
win.show_all()
Gtk.main()
)";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// Where a client window lies in root coordinates, as xwininfo tells.
Geometry geometry(const XServer& x, unsigned long window) {
    std::string out = x.run("xwininfo -id " + std::to_string(window));
    auto value = [&](const std::string& label) {
        size_t at = out.find(label + ":");
        return at == std::string::npos ? 0 : std::stoi(out.substr(at + label.size() + 1));
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

// Waits until a window of that title is viewable; found by name alone, it
// may not be mapped yet.
unsigned long shown(const XServer& x, const std::string& title) {
    std::string id = x.run("xdotool search --sync --onlyvisible --name '^" + title + "$' | head -1");
    return id.empty() ? 0 : std::stoul(id);
}

// True when the window under a point holds (or is) the client of that title.
bool shows(const XServer& x, int px, int py, const std::string& title) {
    std::string out = x.run("xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
                            " getmouselocation --shell");
    size_t at = out.find("WINDOW=");
    if (at == std::string::npos || out.compare(at, 9, "WINDOW=0\n") == 0) return false;
    std::string tree = x.run("xwininfo -tree -id " + out.substr(at + 7, out.find('\n', at) - at - 7));
    return tree.find("\"" + title + "\"") != std::string::npos;
}

TEST(X11Apps, FrontmostFollowsActivation) {
    XServer x({.windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    x.spawn("exec xterm -T deskhand-one");
    x.spawn("exec xterm -T deskhand-two");
    unsigned long one = shown(x, "deskhand-one"), two = shown(x, "deskhand-two");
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
    unsigned long formWindow = shown(x, "deskhand-form"), term = shown(x, "deskhand-term");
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

TEST(X11Apps, AppAtFindsTheOrdinaryWindowUnderThePoint) {
    XServer x({.windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    Child& term = x.spawn("exec xterm -T deskhand-term -geometry 40x10+100+100");
    Child& form = x.spawn("exec /usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/gtk_form.py deskhand-form");
    unsigned long termWindow = shown(x, "deskhand-term"), formWindow = shown(x, "deskhand-form");
    ASSERT_TRUE(termWindow && formWindow);
    x.run("xdotool windowmove --sync " + std::to_string(formWindow) + " 700 100");
    Geometry t = geometry(x, termWindow), f = geometry(x, formWindow);

    // A panel kept above the terminal, and a popup menu over the form.
    x.spawn("exec /usr/bin/python3 -c '" + std::string(LAYER_WINDOW) + "' above deskhand-above " +
            std::to_string(t.x) + " " + std::to_string(t.y) + " " + std::to_string(t.width) + " 60");
    x.spawn("exec /usr/bin/python3 -c '" + std::string(LAYER_WINDOW) + "' popup deskhand-popup " +
            std::to_string(f.centreX() - 50) + " " + std::to_string(f.centreY() - 50) + " 100 100");
    unsigned long above = shown(x, "deskhand-above"), popup = shown(x, "deskhand-popup");
    ASSERT_TRUE(above && popup);
    x.run("xdotool windowactivate --sync " + std::to_string(termWindow));
    Geometry a = geometry(x, above);

    // The popup is an override-redirect window mapped over the form.
    std::string popupInfo = x.run("xwininfo -id " + std::to_string(popup));
    EXPECT_NE(popupInfo.find("Override Redirect State: yes"), std::string::npos) << popupInfo;
    EXPECT_NE(popupInfo.find("Map State: IsViewable"), std::string::npos) << popupInfo;
    Geometry p = geometry(x, popup);
    EXPECT_TRUE(p.x <= f.centreX() && f.centreX() < p.x + p.width && p.y <= f.centreY() &&
                f.centreY() < p.y + p.height);

    auto agent = x.agent();
    const struct {
        const char* what;
        int x, y;
        const char* witness;  // the window on top there; null: the bare desktop
        Json pid;
    } cases[] = {
        {"terminal", t.x + 10, t.y + t.height - 10, "deskhand-term", term.pid()},
        {"form", f.x + 10, f.y + 10, "deskhand-form", form.pid()},
        {"through the panel kept above", a.x + 10, a.y + 10, "deskhand-above", term.pid()},
        {"through the popup menu", f.centreX(), f.centreY(), nullptr, form.pid()},
        {"bare desktop", 1270, 790, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The panel and the popup really lie on top where they are looked through.
        if (c.witness) {
            EXPECT_TRUE(shows(x, c.x, c.y, c.witness)) << c.what;
        }
        Json reply = agent->request({{"id", 3}, {"op", "app_at"}, {"x", c.x}, {"y", c.y}});
        EXPECT_EQ(reply["ok"], true) << c.what;
        EXPECT_EQ(reply["app"].is_null() ? Json(nullptr) : reply["app"]["pid"], c.pid) << c.what << reply;
    }
    EXPECT_EQ(agent->request({{"op", "app_at"}, {"x", t.centreX()}, {"y", t.centreY()}})["app"]["name"], "XTerm");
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
        data.file("applications/garbage.desktop", "not a desktop entry\n\x01\n");
        // Programs that end at once with status 0 have opened.
        std::filesystem::create_directories(data.path() + "/share/applications");
        data.file("applications/twice.desktop", desktopEntry("Twice", "true"));
        data.file("share/applications/twice.desktop", desktopEntry("Twice", "true"));
        data.file("share/applications/once.desktop", desktopEntry("Once", "true"));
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
    // The folders in precedence order (names with a space around them are
    // no desktop ids: the folder search finds them).
    EXPECT_EQ(agent->request({{"op", "open_app"}, {"name", " twice"}})["path"], data.path() + "/applications/twice.desktop");
    EXPECT_EQ(agent->request({{"op", "open_app"}, {"name", "once "}})["path"],
              data.path() + "/share/applications/once.desktop");

    // Three launches, three windows.
    std::string windows = x.run("xdotool search --sync --name deskhand-opened");
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 3) << windows;

    // The launched application knows the entry it came from.
    unsigned long window = shown(x, "deskhand-opened");
    x.run("xdotool windowactivate --sync " + std::to_string(window));
    Json app = agent->request({{"op", "frontmost"}})["app"];
    EXPECT_EQ(app, (Json{{"pid", windowPid(x, window)}, {"name", "Deskhand Term"}, {"bundleId", "deskhand-term"},
                         {"path", term}}));

    // The applications hold none of the agent's streams: theirs are on
    // /dev/null, and the agent's output ends with the agent while they run on.
    for (int fd : {0, 1, 2}) {
        std::string stream = "/proc/" + std::to_string(app["pid"].get<int64_t>()) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(std::filesystem::read_symlink(stream), "/dev/null") << stream;
    }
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
        {"garbage", "Could not open garbage."},                  // not a desktop entry at all
        {"no-such-app", "No app named no-such-app was found."},
        {"../applications/deskhand-term", "No app named ../applications/deskhand-term was found."},
        {"", "No app named  was found."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent->request({{"id", 2}, {"op", "open_app"}, {"name", c.name}}),
                  (Json{{"id", 2}, {"ok", false}, {"error", c.error}}))
            << c.name;
    }
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// The session bus's owner of a name, as dbus-send reads it: its pid, or 0
// when nobody owns it.
int64_t busOwnerPid(const XServer& x, const std::string& name) {
    std::string out = x.run("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.GetConnectionUnixProcessID string:" + name + " 2>/dev/null",
                            false);
    size_t at = out.find("uint32 ");
    return at == std::string::npos ? 0 : std::stoll(out.substr(at + 7));
}

std::string cmdline(int64_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Applications the session bus starts (DBusActivatable entries): GIO asks
// the bus, which reports no pid.
class X11OpenActivated : public ::testing::Test {
protected:
    X11OpenActivated() {
        std::filesystem::create_directories(data.path() + "/share/applications");
        std::filesystem::create_directories(data.path() + "/share/dbus-1/services");
        const std::string app = "/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/x11/apps/activatable.py ";
        // Each: the entry's Name and the command the bus starts.
        const std::pair<std::string, std::string> services[] = {
            {"org.deskhand.Activated", app + "org.deskhand.Activated 1"},  // a second to start
            {"org.deskhand.Fails", "/bin/false"},                            // ends before it takes its name
            // Never takes its name; found by the data folder in its arguments.
            {"org.deskhand.Silent", app + "org.deskhand.Silent 3600 " + data.path()},
        };
        for (const auto& [id, exec] : services) {
            data.file("share/applications/" + id + ".desktop",
                      "[Desktop Entry]\nType=Application\nName=" + id + " app\nDBusActivatable=true\nExec=" + exec +
                          "\n");
            data.file("share/dbus-1/services/" + id + ".service",
                      "[D-BUS Service]\nName=" + id + "\nExec=" + exec + "\n");
        }
        // An entry whose service the bus doesn't know.
        data.file("share/applications/org.deskhand.Unknown.desktop",
                  "[Desktop Entry]\nType=Application\nName=Unknown\nDBusActivatable=true\nExec=true\n");
    }

    ~X11OpenActivated() override {
        for (int64_t pid : silentPids()) ::kill(pid_t(pid), SIGKILL);
    }

    // The processes the bus started for org.deskhand.Silent ("[a]" keeps
    // the shell that runs pgrep from matching its own command line).
    std::vector<int64_t> silentPids() const {
        std::vector<int64_t> pids;
        std::istringstream out(
            run("pgrep -f '[a]ctivatable.py org.deskhand.Silent 3600 " + data.path() + "'", {}, false));
        for (int64_t pid; out >> pid;) pids.push_back(pid);
        return pids;
    }

    TempDir data;
    XServer x{XServer::Options{.windowManager = true,
                               .dbus = true,
                               .busDataDirs = data.path() + "/share:/usr/local/share:/usr/share"}};
};

TEST_F(X11OpenActivated, TheReplyWaitsForTheApplicationOnTheBus) {
    ASSERT_TRUE(x.ok());
    auto agent = agentWithData(x, data);
    const std::string path = data.path() + "/share/applications/org.deskhand.Activated.desktop";
    ASSERT_EQ(busOwnerPid(x, "org.deskhand.Activated"), 0);
    // By id, then by its name while it already runs.
    for (const char* name : {"org.deskhand.Activated", "ORG.DESKHAND.ACTIVATED APP"}) {
        EXPECT_EQ(agent->request({{"id", 1}, {"op", "open_app"}, {"name", name}}),
                  (Json{{"id", 1}, {"ok", true}, {"path", path}}))
            << name;
        // Answered once the application is there: it owns its name already.
        int64_t owner = busOwnerPid(x, "org.deskhand.Activated");
        ASSERT_GT(owner, 0) << name;
        EXPECT_NE(cmdline(owner).find("activatable.py org.deskhand.Activated"), std::string::npos) << cmdline(owner);
    }
}

TEST_F(X11OpenActivated, FailuresTheBusReportsAreFailures) {
    ASSERT_TRUE(x.ok());
    auto agent = agentWithData(x, data);
    const struct {
        const char* name;
        Json reply;  // the members after id
    } cases[] = {
        {"org.deskhand.Fails", {{"ok", false}, {"error", "Could not open org.deskhand.Fails."}}},
        {"org.deskhand.Unknown", {{"ok", false}, {"error", "Could not open org.deskhand.Unknown."}}},
        // Still starting without a failure when the wait ends: opened, as a
        // launched program that runs the whole wait.
        {"org.deskhand.Silent",
         {{"ok", true}, {"path", data.path() + "/share/applications/org.deskhand.Silent.desktop"}}},
    };
    for (const auto& c : cases) {
        Json expected = {{"id", 2}};
        expected.update(c.reply);
        EXPECT_EQ(agent->request({{"id", 2}, {"op", "open_app"}, {"name", c.name}}), expected) << c.name;
    }
}

TEST_F(X11OpenActivated, TheAgentOutlivesTheSessionBus) {
    ASSERT_TRUE(x.ok());
    auto agent = agentWithData(x, data);
    // The session ends while the agent waits for an application to appear.
    agent->send({{"id", 1}, {"op", "open_app"}, {"name", "org.deskhand.Silent"}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (silentPids().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the bus never started org.deskhand.Silent";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    x.stopBus();
    EXPECT_EQ(Json::parse(agent->readLine().value_or("null")),
              (Json{{"id", 1}, {"ok", false}, {"error", "Could not open org.deskhand.Silent."}}));
    // The session's end is no reason for the agent to end.
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "ping"}})["ok"], true);
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
}

TEST(X11OpenAppByName, TheNamePeopleSeeLocalizedOrNotIgnoringCase) {
    XServer x({.windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    TempDir data;
    std::filesystem::create_directories(data.path() + "/applications");
    std::filesystem::create_directories(data.path() + "/share/applications");
    const std::string first = data.file("applications/deskhand-first.desktop", desktopEntry("Deskhand Same", "true"));
    data.file("share/applications/deskhand-second.desktop", desktopEntry("Deskhand Same", "true"));
    const std::string localized = data.file(
        "share/applications/deskhand-localized.desktop",
        desktopEntry("Deskhand Plain", "true") + "Name[xx]=Größe Straße\nName[de]=Nur Deutsch\n");
    Env env = x.env();
    env["XDG_DATA_HOME"] = data.path();
    env["XDG_DATA_DIRS"] = data.path() + "/share/:/usr/local/share:/usr/share";
    env["LANG"] = "xx";
    for (const char* unset : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env[unset] = std::nullopt;
    Child agent({DESKHAND_BIN}, env);

    const struct {
        const char* name;
        Json reply;  // the members after id
    } cases[] = {
        {"Deskhand Same", {{"ok", true}, {"path", first}}},  // the first folder wins
        {"deskhand plain", {{"ok", true}, {"path", localized}}},
        {"Größe Straße", {{"ok", true}, {"path", localized}}},
        {"GRÖSSE STRASSE", {{"ok", true}, {"path", localized}}},  // full case folding
        {"\tDeskhand Plain\u3000", {{"ok", true}, {"path", localized}}},
        {"XTerm", {{"ok", true}, {"path", "/usr/share/applications/debian-xterm.desktop"}}},
        {"Deskhand", {{"ok", false}, {"error", "No app named Deskhand was found."}}},
        {"Nur Deutsch", {{"ok", false}, {"error", "No app named Nur Deutsch was found."}}},  // another language's
    };
    for (const auto& c : cases) {
        Json expected = {{"id", 4}};
        expected.update(c.reply);
        EXPECT_EQ(agent.request({{"id", 4}, {"op", "open_app"}, {"name", c.name}}), expected) << c.name;
    }
    // The xterm it opened.
    EXPECT_NE(x.waitForWindow("xterm"), 0u);
}

TEST(X11OpenAppByName, GnomeTextEditorByItsName) {
    if (!std::filesystem::exists("/usr/share/applications/org.gnome.TextEditor.desktop"))
        GTEST_SKIP() << "gnome-text-editor is not installed";
    XServer x({.windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    auto agent = x.agent();
    EXPECT_EQ(agent->request({{"id", 5}, {"op", "open_app"}, {"name", "text editor"}}),
              (Json{{"id", 5}, {"ok", true}, {"path", "/usr/share/applications/org.gnome.TextEditor.desktop"}}));
    EXPECT_GT(busOwnerPid(x, "org.gnome.TextEditor"), 0);
}

}  // namespace
