// Choosing the backend at start-up, as a host starting deskhand sees it:
// by flag, by environment, refused (one line on standard error, exit
// status 2, no reply), and the state with no desktop at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"

using namespace testing_support;

namespace {

// No desktop of any kind in reach, whatever the machine running the tests has.
Env withoutDesktop(Env more = {}) {
    Env env{{"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt}, {"DESKHAND_BACKEND", std::nullopt}};
    for (auto& [name, value] : more) env[name] = value;
    return env;
}

class BackendChoice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(DESKHAND_BIN)) GTEST_SKIP() << "deskhand is not built here";
    }
};

TEST_F(BackendChoice, VersionAndHelpNameTheBackendsBuiltIn) {
    Child version({DESKHAND_BIN, "--version"}, withoutDesktop());
    EXPECT_EQ(version.drainStdout(), "deskhand " DESKHAND_RELEASE " (protocol 1)\nbackends: wayland x11 none\n");
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.stderrText(), "");

    Child help({DESKHAND_BIN, "--help"}, withoutDesktop());
    std::string text = help.drainStdout();
    EXPECT_EQ(help.wait(), 0);
    EXPECT_TRUE(text.starts_with("usage: deskhand [--backend NAME]")) << text;
    EXPECT_NE(text.find("\n  wayland "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  x11 "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  none "), std::string::npos) << text;
}

TEST_F(BackendChoice, AnUnknownOrUnavailableBackendIsRefusedBeforeAnyRequest) {
    const struct {
        const char* what;
        std::vector<std::string> argv;
        Env env;
        std::string error;  // the one line on standard error
    } cases[] = {
        {"unknown by flag", {DESKHAND_BIN, "--backend", "quartz"}, withoutDesktop(),
         "deskhand: unknown backend \"quartz\" (built in: wayland, x11, none)\n"},
        {"unknown by flag with =", {DESKHAND_BIN, "--backend=quartz"}, withoutDesktop(),
         "deskhand: unknown backend \"quartz\" (built in: wayland, x11, none)\n"},
        {"unknown by environment", {DESKHAND_BIN}, withoutDesktop({{"DESKHAND_BACKEND", "quartz"}}),
         "deskhand: unknown backend \"quartz\" (built in: wayland, x11, none)\n"},
        {"a name holding a line break stays one line", {DESKHAND_BIN, "--backend", "x\n11"}, withoutDesktop(),
         "deskhand: unknown backend \"x?11\" (built in: wayland, x11, none)\n"},
        {"the flag wins over the environment", {DESKHAND_BIN, "--backend", "quartz"},
         withoutDesktop({{"DESKHAND_BACKEND", "none"}}), "deskhand: unknown backend \"quartz\" (built in: wayland, x11, none)\n"},
        {"x11 without DISPLAY", {DESKHAND_BIN, "--backend", "x11"}, withoutDesktop(),
         "deskhand: backend \"x11\" is unavailable: DISPLAY is not set\n"},
        {"x11 where no server answers", {DESKHAND_BIN}, withoutDesktop({{"DESKHAND_BACKEND", "x11"}, {"DISPLAY", ":4711"}}),
         "deskhand: backend \"x11\" is unavailable: no X server answers at DISPLAY=:4711\n"},
        {"wayland outside a Wayland session", {DESKHAND_BIN, "--backend", "wayland"}, withoutDesktop(),
         "deskhand: backend \"wayland\" is unavailable: not a Wayland session (WAYLAND_DISPLAY is not set)\n"},
        {"wayland where no compositor answers", {DESKHAND_BIN, "--backend", "wayland"},
         withoutDesktop({{"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}}),
         "deskhand: backend \"wayland\" is unavailable: no Wayland compositor answers at "
         "WAYLAND_DISPLAY=/nonexistent/wayland-9\n"},
        {"an empty name", {DESKHAND_BIN, "--backend", ""}, withoutDesktop(), "deskhand: --backend needs a name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child agent(c.argv, c.env);
        // A request is waiting: it must get no reply.
        agent.tryWrite("{\"id\":1,\"op\":\"ping\"}\n");
        EXPECT_EQ(agent.wait(), 2);
        EXPECT_EQ(agent.drainStdout(), "");
        EXPECT_EQ(agent.stderrText(), c.error);
    }
}

TEST_F(BackendChoice, NoneByFlagOrEnvironmentOrForLackOfADesktop) {
    const struct {
        const char* what;
        std::vector<std::string> argv;
        Env env;
    } cases[] = {
        {"by flag", {DESKHAND_BIN, "--backend", "none"}, withoutDesktop()},
        {"by environment", {DESKHAND_BIN}, withoutDesktop({{"DESKHAND_BACKEND", "none"}})},
        {"the flag wins over the environment", {DESKHAND_BIN, "--backend=none"},
         withoutDesktop({{"DESKHAND_BACKEND", "quartz"}})},
        {"nothing in reach", {DESKHAND_BIN}, withoutDesktop()},
        {"DISPLAY names no server", {DESKHAND_BIN}, withoutDesktop({{"DISPLAY", ":4711"}})},
        {"an empty DESKHAND_BACKEND is no name", {DESKHAND_BIN}, withoutDesktop({{"DESKHAND_BACKEND", ""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child agent(c.argv, c.env);
        EXPECT_EQ(agent.request({{"id", 1}, {"op", "status"}}),
                  (Json{{"id", 1}, {"ok", true}, {"accessibility", false}, {"screen", false}}));
        agent.closeStdin();
        EXPECT_EQ(agent.wait(), 0);
        EXPECT_EQ(agent.stderrText(), "");
    }
}

// With no desktop every request is still answered: state as a desktop out of
// reach, input refused for want of accessibility.
TEST_F(BackendChoice, TheNoDesktopStateAnswersEveryRequest) {
    const struct {
        Json request;
        Json reply;         // exact reply, or null when `error` is given instead
        std::string error;  // the prefix the failure text must start with
    } cases[] = {
        {{{"op", "status"}}, {{"ok", true}, {"accessibility", false}, {"screen", false}}, ""},
        {{{"op", "request_accessibility"}}, {{"ok", true}, {"accessibility", false}}, ""},
        {{{"op", "request_screen"}}, {{"ok", true}, {"screen", false}}, ""},
        {{{"op", "cursor"}}, {{"ok", true}, {"x", 0.0}, {"y", 0.0}}, ""},
        {{{"op", "idle"}}, {{"ok", true}, {"seconds", 0.0}}, ""},
        {{{"op", "move"}, {"x", 5}, {"y", 5}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "click"}, {"x", 5}, {"y", 5}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "drag"}, {"x2", 9}, {"y2", 9}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "scroll"}, {"dy", -3}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "type"}, {"text", "nowhere"}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "key"}, {"keys", {"ctrl", "a"}}}, {{"ok", false}, {"error", "accessibility"}}, ""},
        {{{"op", "frontmost"}}, {{"ok", true}, {"app", nullptr}}, ""},
        {{{"op", "app_at"}, {"x", 5}, {"y", 5}}, {{"ok", true}, {"app", nullptr}}, ""},
        {{{"op", "element_at"}, {"x", 5}, {"y", 5}}, {{"ok", true}, {"element", nullptr}}, ""},
        {{{"op", "screenshot"}}, nullptr, "screen: "},
    };
    Child agent({DESKHAND_BIN}, withoutDesktop({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        Json reply = agent.request(c.request);
        reply.erase("id");
        if (!c.reply.is_null()) {
            EXPECT_EQ(reply, c.reply);
        } else {
            EXPECT_EQ(reply["ok"], false);
            EXPECT_TRUE(reply["error"].is_string() && reply["error"].get<std::string>().starts_with(c.error))
                << reply.dump();
        }
    }
    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
