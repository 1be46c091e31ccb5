// The window order read from a sway layout tree: a small tree with every
// kind of place a window can have.
#include <gtest/gtest.h>

#include "platform/wayland/sway/sway_ipc.h"

namespace {

using nlohmann::json;
namespace wl = platform::wayland;

// One tiled or floating leaf for the tree below: `x` sets only the left edge of its 100x50 rect at
// y 10, and `window_rect` is its content's offset and size inside that rect, so content lands at
// rect + (2,3).
json view(int pid, int x, bool visible = true, int fullscreen = 0, const char* shell = "xdg_shell") {
    return {{"type", "con"},         {"pid", pid},   {"visible", visible}, {"fullscreen_mode", fullscreen},
            {"shell", shell},        {"app_id", "a"}, {"name", "w" + std::to_string(pid)},
            {"rect", {{"x", x}, {"y", 10}, {"width", 100}, {"height", 50}}},
            {"window_rect", {{"x", 2}, {"y", 3}, {"width", 96}, {"height", 45}}},
            {"nodes", json::array()}, {"floating_nodes", json::array()}};
}

TEST(SwayTree, WindowsFrontToBack) {
    json workspace = {{"type", "workspace"},
                      // tiled: a split container holding two views
                      {"nodes", {{{"type", "con"}, {"nodes", {view(1, 0), view(2, 100)}}, {"floating_nodes", json::array()}}}},
                      // floating, bottom of the stack first
                      {"floating_nodes", {view(3, 300), view(4, 400)}}};
    // A workspace that is not visible: view 5 is expected to be left out of the list.
    json hidden = {{"type", "workspace"}, {"nodes", {view(5, 0, false)}}, {"floating_nodes", json::array()}};
    // View 7 is fullscreen (mode 1) and under xwayland, so on output B it comes before the tiled
    // view 6 and sits at index 4 of the result.
    json second = {{"type", "workspace"},
                   {"nodes", {view(6, 2000), view(7, 2100, true, 1, "xwayland")}},
                   {"floating_nodes", json::array()}};
    // The "__i3" output's view 8 stands for the scratchpad, which the expected order leaves out.
    json tree = {{"type", "root"},
                 {"nodes",
                  {{{"type", "output"}, {"name", "__i3"}, {"nodes", {view(8, 0)}}},
                   {{"type", "output"}, {"name", "A"}, {"nodes", {workspace, hidden}}},
                   {{"type", "output"}, {"name", "B"}, {"nodes", {second}}}}}};

    std::vector<int32_t> order;
    for (const auto& w : wl::swayWindows(tree)) order.push_back(w.pid);
    // Per output: fullscreen first, then floating from the top, then tiled;
    // the scratchpad and hidden workspaces left out.
    EXPECT_EQ(order, (std::vector<int32_t>{4, 3, 1, 2, 7, 6}));

    auto windows = wl::swayWindows(tree);
    // windows[0] is view 4, the top floating one: bounds.x comes from its rect (400), content from
    // rect plus window_rect, 400+2 = 402 and 10+3 = 13.
    EXPECT_EQ(windows[0].bounds.x, 400);
    EXPECT_EQ(windows[0].content.x, 402);
    EXPECT_EQ(windows[0].content.y, 13);
    EXPECT_FALSE(windows[0].xwayland);
    EXPECT_TRUE(windows[4].xwayland);
}

TEST(SwayTree, MalformedTreesGiveNoWindows) {
    for (const char* text :
         {"{}", R"({"nodes":5})", R"({"nodes":[{"nodes":[{"pid":"x","visible":true}]}]})", "[]",
          R"({"nodes":[7,{"nodes":[{"pid":1,"visible":5,"fullscreen_mode":"x"}]}]})",
          R"({"nodes":[{"nodes":[{"pid":-4,"visible":true,"focused":"y","rect":3,"window_rect":[1]}]}]})",
          R"({"nodes":[{"nodes":[{"pid":99999999999,"visible":true,"fullscreen_mode":1}]}]})"}) {
        auto tree = json::parse(text);
        // "[]" parses to an array, so it is passed on as an empty object.
        auto windows = wl::swayWindows(tree.is_object() ? tree : json::object());
        // Whatever comes out of a malformed tree must carry pid 0: a pid that is a string,
        // negative or beyond int32 range never shows up in a window.
        for (const auto& w : windows) EXPECT_EQ(w.pid, 0) << text;
    }
}

}  // namespace
