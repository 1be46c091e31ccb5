// Choosing the backend where an X server answers: X11 by itself, by flag and
// by environment; none by name even so; and a Wayland session without a
// Wayland backend built in falls back to the X server its DISPLAY names.
#include <gtest/gtest.h>

#include "support/xserver.h"

using namespace testing_support;

namespace {

TEST(X11BackendChoice, TheServerAtDisplayIsUsedUnlessAnotherBackendIsNamed) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const Json granted = {{"id", 1}, {"ok", true}, {"accessibility", true}, {"screen", true}};
    const Json refused = {{"id", 1}, {"ok", true}, {"accessibility", false}, {"screen", false}};
    const struct {
        const char* what;
        std::vector<std::string> argv;
        Env env;
        Json status;
    } cases[] = {
        {"by itself", {DESKHAND_BIN}, {}, granted},
        {"by flag", {DESKHAND_BIN, "--backend", "x11"}, {}, granted},
        {"by environment", {DESKHAND_BIN}, {{"DESKHAND_BACKEND", "x11"}}, granted},
        {"none by flag", {DESKHAND_BIN, "--backend", "none"}, {}, refused},
        {"none by environment", {DESKHAND_BIN}, {{"DESKHAND_BACKEND", "none"}}, refused},
        {"a Wayland session whose compositor can't be reached", {DESKHAND_BIN},
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, granted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env env = x.env();
        env["DESKHAND_BACKEND"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        env["XDG_SESSION_TYPE"] = std::nullopt;
        for (const auto& [name, value] : c.env) env[name] = value;
        Child agent(c.argv, env);
        EXPECT_EQ(agent.request({{"id", 1}, {"op", "status"}}), c.status);
        agent.closeStdin();
        EXPECT_EQ(agent.wait(), 0);
        EXPECT_EQ(agent.stderrText(), "");
    }
}

}  // namespace
