// An output at scale 2, then 1.5, beside one at scale 1 on one KWin, then
// the scaled one first: every point the agent takes and gives is a point of
// the layout. Witnesses on the scaled output, under Xwayland and as native
// Wayland clients, log what reaches them in their own coordinates; a native
// GTK form there is looked up by its widgets' places.
#include <sstream>

#include <gtest/gtest.h>

#include "kde/outputs.h"
#include "kde/witness.h"

namespace {

using namespace testing_support;
using kde_witness::Witness;
using Json = nlohmann::json;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

TEST(KdeScale, ScaledOutputBesideAnUnscaledOne) {
    // Outputs of 1920x1080 pixels: at 2 the second is 960x540 points, at
    // 1.5 1280x720.
    KWin kwin(KWin::Options{.width = 1920, .height = 1080, .accessibility = true});
    ASSERT_TRUE(kwin.ok());
    auto agent = kwin.agent();
    int id = 0;
    auto request = [&](Json r) {
        r["id"] = ++id;
        return agent->request(r);
    };

    struct Case {
        std::vector<double> scales;  // of the outputs, left to right
        int scaled;                  // which one is scaled
        int x, width, height;        // its place and size in points
        int unscaledX;               // where the other one starts
    };
    const Case cases[] = {
        {{1, 2}, 1, 1920, 960, 540, 0},
        {{1, 1.5}, 1, 1920, 1280, 720, 0},
        {{2, 1}, 0, 0, 960, 540, 960},
    };
    // The witnesses, placed anew for each case; each case points at other
    // places in them, so that nothing a window saw before tells.
    Witness x11(kwin, "x11", 0, 0, 300, 200);
    Witness native(kwin, "native", 400, 0, 300, 200, "pointer", true);
    Witness other(kwin, "unscaled", 800, 0, 300, 200);
    Witness form(kwin, "form", 0, 300, 300, 200, "form", true);
    Box entry;
    for (const std::string& line : form.lines()) {
        std::istringstream in(line);
        std::string word, widget;
        Box b;
        if (in >> word >> widget >> b.x >> b.y >> b.w >> b.h && word == "geometry" && widget == "entry") entry = b;
    }
    ASSERT_GT(entry.w, 0) << form.log();
    for (const Case& c : cases) {
        int k = int(&c - cases);
        SCOPED_TRACE("scales " + std::to_string(c.scales[0]) + ", " + std::to_string(c.scales[1]));
        ASSERT_EQ(kde_outputs::scaleOutputs(kwin, c.scales), "");
        // The layout as the agent sees it, in a screenshot's display frame
        // and size: the scaled output's size in points.
        Json shot;
        EXPECT_TRUE(waitUntil("the scaled output in the layout", std::chrono::seconds(10), [&] {
            shot = request({{"op", "screenshot"}, {"display", c.scaled}, {"max_width", 4000}});
            return shot["display"] == Json{{"x", c.x}, {"y", 0}, {"width", c.width}, {"height", c.height}};
        })) << shot.dump().substr(0, 300);
        EXPECT_EQ(shot["width"], c.width);
        EXPECT_EQ(shot["height"], c.height);
        Json unscaled = request({{"op", "screenshot"}, {"display", 1 - c.scaled}, {"max_width", 4000}});
        EXPECT_EQ(unscaled["display"], (Json{{"x", c.unscaledX}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
        EXPECT_EQ(unscaled["width"], 1920);

        // Moves and clicks on the scaled output, in an Xwayland window and
        // a native one; and back on the unscaled one.
        x11.place(kwin, c.x + 80, 100);
        native.place(kwin, c.x + 480, 100);
        other.place(kwin, c.unscaledX + 100, 100);
        struct Target {
            Witness* w;
            int dx, dy;  // from the window's corner
        };
        for (const Target& t : {Target{&x11, 50 + 7 * k, 70}, Target{&native, 120 + 7 * k, 30},
                                Target{&other, 31 + 7 * k, 41}}) {
            int x = t.w->left() + t.dx, y = t.w->top() + t.dy;
            std::string seen = "motion " + std::to_string(t.dx) + " " + std::to_string(t.dy);
            // A native window is placed by KWin in its own time.
            EXPECT_TRUE(waitUntil("the pointer at " + seen, std::chrono::seconds(20), [&] {
                request({{"op", "move"}, {"x", x + 1}, {"y", y}});
                request({{"op", "move"}, {"x", x}, {"y", y}});
                return t.w->waitFor([&](const std::string& l) { return l == seen; }, std::chrono::milliseconds(300));
            })) << t.w->log();
            Json cursor = request({{"op", "cursor"}});
            EXPECT_EQ(cursor["x"], x) << cursor;
            EXPECT_EQ(cursor["y"], y) << cursor;
            EXPECT_TRUE(request({{"op", "click"}, {"x", x}, {"y", y}})["ok"]);
            EXPECT_TRUE(t.w->waitForLine("button 1 " + std::to_string(t.dx) + " " + std::to_string(t.dy) + " 1"))
                << t.w->log();
        }

        // A native form on the scaled output: its entry where the form
        // says it is.
        form.place(kwin, c.x + 180, 300);
        int entryX = c.x + 180 + entry.cx(), entryY = 300 + entry.cy();
        Json element;
        EXPECT_TRUE(waitUntil("the entry at " + std::to_string(entryX) + "," + std::to_string(entryY),
                              std::chrono::seconds(30), [&] {
                                  element = request({{"op", "element_at"}, {"x", entryX}, {"y", entryY}})["element"];
                                  return element.is_object() && element["label"] == "Name";
                              }))
            << element;
    }
}

}  // namespace
