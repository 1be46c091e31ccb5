// A scaled monitor beside one at scale 1, as people have them: at scale 2
// laid out in pixels (mutter's default), at 2 and at 1.5 laid out in points
// (fractional scaling on). On the scaled monitor a GTK 3 form under Wayland
// and one under Xwayland: the element at each widget's global point is that
// widget, a click there reaches the form at the same point of its own
// coordinates (as it logs the press), and the pointer is read back where it
// was put.
#include <gtest/gtest.h>

#include "gnome/shell_witness.h"

namespace {

using namespace shell_witness;

struct Layout {
    const char* name;
    double scale;
    bool fractional;
    int width;  // the scaled monitor's width in the layout's units
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ScaledMonitor : public ::testing::TestWithParam<Layout> {
protected:
    ScaledMonitor() : shell({.monitors = {{1920, 1080, GetParam().scale}, {1280, 1024}}, .fractional = GetParam().fractional}) {}
    Json request(Json r) { return agent->request(r, std::chrono::seconds(60)); }

    GnomeShell shell;
    std::unique_ptr<Child> agent;
};

TEST_P(ScaledMonitor, ElementsClicksAndThePointerLandOnTheirPoints) {
    ASSERT_TRUE(shell.ok());
    const Layout& layout = GetParam();
    // The X11 form at the monitor's right end, the Wayland one placed by
    // mutter beside it.
    Form x11(shell, "ScaledX", 420, 320, true, std::pair{layout.width - 440, 100});
    Form wayland(shell, "ScaledW", 420, 320, false);
    agent = shell.agent({{"DESKHAND_BACKEND", std::nullopt}});
    Box a = x11.frame(), b = wayland.frame();
    ASSERT_TRUE(a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y)
        << "the forms overlap: " << shownWindows(shell);
    ASSERT_LE(b.x + b.w, layout.width) << "the Wayland form is not on the scaled monitor: " << shownWindows(shell);
    if (!layout.fractional) {
        EXPECT_EQ(wayland.surfaceScale(), 2.0) << shownWindows(shell);
    }

    struct Case {
        Form* form;
        const char* widget;
        Json want;  // the members of the record that tell
    };
    const Case cases[] = {
        {&wayland, "button", {{"role", "AXButton"}, {"title", "Press ScaledW"}}},
        {&wayland, "password", {{"role", "AXTextField"}, {"secure", true}}},
        {&x11, "button", {{"role", "AXButton"}, {"title", "Press ScaledX"}}},
        {&x11, "entry", {{"role", "AXTextField"}, {"label", "Name"}}},
    };
    for (const Case& c : cases) {
        Box w = c.form->widget(c.widget);
        SCOPED_TRACE(std::string(c.widget) + " at " + std::to_string(w.cx()) + "," + std::to_string(w.cy()));
        Json element = request({{"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}})["element"];
        ASSERT_TRUE(element.is_object()) << shownWindows(shell) << "\n" << c.form->log();
        for (const auto& [member, value] : c.want.items()) EXPECT_EQ(element[member], value) << element;

        // A click lands on the point in the form's own coordinates.
        EXPECT_TRUE(request({{"op", "click"}, {"x", w.cx()}, {"y", w.cy()}})["ok"]);
        auto press = c.form->nextPress();
        ASSERT_TRUE(press) << c.form->log();
        auto [lx, ly] = c.form->local(w.cx(), w.cy());
        EXPECT_NEAR(press->first, lx, 0.01) << c.form->log();
        EXPECT_NEAR(press->second, ly, 0.01) << c.form->log();
    }

    // In a layout of pixels the monitor's scale can change under a running
    // agent: the Wayland form is then drawn at 1 and its elements found there.
    if (!layout.fractional) {
        shell.run("/usr/bin/python3 " DESKHAND_SOURCE_DIR "/tests/gnome/apps/set_scale.py Meta-0 1");
        EXPECT_TRUE(waitUntil("the form drawn at 1", std::chrono::seconds(20),
                              [&] { return wayland.surfaceScale() == 1.0; }))
            << shownWindows(shell);
        Box w = wayland.widget("button");
        Json element = request({{"op", "element_at"}, {"x", w.cx()}, {"y", w.cy()}})["element"];
        ASSERT_TRUE(element.is_object()) << shownWindows(shell);
        EXPECT_EQ(element["title"], "Press ScaledW") << element;
    }

    // The pointer, put on either monitor, is read back where it was put.
    for (auto [x, y] : {std::pair{7, 9}, std::pair{layout.width - 1, 300}, std::pair{layout.width, 0},
                        std::pair{layout.width + 1279, 1023}}) {
        EXPECT_TRUE(request({{"op", "move"}, {"x", x}, {"y", y}})["ok"]);
        Json cursor;
        EXPECT_TRUE(waitUntil("the pointer at the point", std::chrono::seconds(10), [&] {
            cursor = request({{"op", "cursor"}});
            return cursor["x"] == x && cursor["y"] == y;
        })) << x << "," << y << ": " << cursor;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScaledMonitor,
                         ::testing::Values(Layout{"Pixels2", 2, false, 1920}, Layout{"Points2", 2, true, 960},
                                           Layout{"Points1_5", 1.5, true, 1280}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
