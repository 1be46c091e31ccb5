// Accessibility elements through deskhand on a private headless GNOME Shell:
// a GTK 3 form under Wayland (its accessibles count from its surface, shadow
// included) and under Xwayland (from Xwayland's root), found at global
// points the shell extension's windows convert.
#include <gtest/gtest.h>

#include "gnome/shell_witness.h"

namespace {

using namespace shell_witness;

class ShellElements : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(shell.ok()); }
    Json request(Json r) { return agent->request(r, std::chrono::seconds(60)); }

    GnomeShell shell;
    std::unique_ptr<Child> agent;
};

TEST_P(ShellElements, AtAPointAndWithTheFocus) {
    const bool x11 = GetParam();
    Form form(shell, "Elements", 420, 320, x11, x11 ? std::optional(std::pair{200, 150}) : std::nullopt);
    agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
    struct Case {
        const char* widget;
        Json want;  // the members of the record that tell
    };
    const Case cases[] = {
        {"button", {{"role", "AXButton"}, {"title", "Press Elements"}, {"secure", false}}},
        {"entry", {{"role", "AXTextField"}, {"label", "Name"}, {"secure", false}}},
        {"password", {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"secure", true}}},
    };
    for (const Case& c : cases) {
        Box w = form.widget(c.widget);
        Json element = request({{"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}})["element"];
        ASSERT_TRUE(element.is_object()) << c.widget << " at " << w.cx() << "," << w.cy() << ": "
                                         << shownWindows(shell) << "\n" << form.log();
        for (const auto& [member, value] : c.want.items())
            EXPECT_EQ(element[member], value) << c.widget << ": " << element;
    }
    // Beside the form: the bare desktop has no element.
    Box frame = form.frame();
    EXPECT_EQ(request({{"op", "element_at"}, {"x", frame.x + frame.w + 40}, {"y", frame.cy()}})["element"], nullptr);

    // The focus follows the agent's click.
    Box password = form.widget("password");
    EXPECT_TRUE(request({{"op", "click"}, {"x", password.cx()}, {"y", password.cy()}})["ok"]);
    EXPECT_TRUE(form.waitForLine("focus password")) << form.log();
    Json focused;
    EXPECT_TRUE(waitUntil("the focus in the password field", std::chrono::seconds(20), [&] {
        focused = request({{"op", "focused"}})["element"];
        return focused.is_object() && focused["secure"] == true;
    })) << focused;
    EXPECT_EQ(focused["subrole"], "AXSecureTextField") << focused;

    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// A Wayland client, and an X11 client of Xwayland.
INSTANTIATE_TEST_SUITE_P(Clients, ShellElements, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Xwayland" : "Wayland"); });

}  // namespace
