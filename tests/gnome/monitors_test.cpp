// DisplayConfig's layout as the backend reads it, from GetCurrentState
// replies of the shapes mutter 43 gives: where each monitor lies, the stream
// pixels per unit of the layout, and the layout units per surface unit of a
// Wayland client on it. No shell needed.
#include <gtest/gtest.h>

#include "platform/gnome/gnome_monitors.h"

namespace {

using namespace platform::gnome;

// A reply with a 1920x1080 monitor at `scale` left of a 1280x1024 one at 1;
// layout mode 1 (points) or 2 (pixels).
GVariant* state(double scale, int layoutMode, int secondX) {
    std::string text =
        "(uint32 1, [(('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00'), [('1920x1080@60.000', 1920, 1080, "
        "60.0, 1.0, [1.0, 1.5, 2.0], {'is-current': <true>})], @a{sv} {}), (('Meta-1', 'MetaVendor', "
        "'MetaVirtualMonitor', '0x01'), [('1280x1024@60.000', 1280, 1024, 60.0, 1.0, [1.0], {'is-current': <true>})], "
        "@a{sv} {})], [(0, 0, " + std::to_string(scale) + ", uint32 0, true, [('Meta-0', 'MetaVendor', "
        "'MetaVirtualMonitor', '0x00')], @a{sv} {}), (" + std::to_string(secondX) + ", 0, 1.0, uint32 0, false, "
        "[('Meta-1', 'MetaVendor', 'MetaVirtualMonitor', '0x01')], @a{sv} {})], {'layout-mode': <uint32 " +
        std::to_string(layoutMode) + ">})";
    GError* error = nullptr;
    GVariant* v = g_variant_parse(G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"),
                                  text.c_str(), nullptr, nullptr, &error);
    EXPECT_TRUE(v) << (error ? error->message : "");
    g_clear_error(&error);
    return g_variant_ref_sink(v);
}

TEST(DisplayConfig, EachMonitorInTheLayoutsUnits) {
    struct Case {
        const char* what;
        double scale;
        int layoutMode, secondX;
        platform::CGRect frame;     // the scaled monitor's
        double streamScale, surfaceScale;
    };
    const Case cases[] = {
        {"scale 2 laid out in pixels: a Wayland client's surface unit is 2 pixels", 2, 2, 1920, {0, 0, 1920, 1080}, 1, 2},
        {"scale 2 laid out in points: 2 stream pixels a point", 2, 1, 960, {0, 0, 960, 540}, 2, 1},
        {"scale 1.5 laid out in points", 1.5, 1, 1280, {0, 0, 1280, 720}, 1.5, 1},
    };
    for (const Case& c : cases) {
        GVariant* reply = state(c.scale, c.layoutMode, c.secondX);
        std::vector<Monitor> monitors = monitorsFromState(reply);
        g_variant_unref(reply);
        ASSERT_EQ(monitors.size(), 2u) << c.what;
        const Monitor& m = monitors[0];
        EXPECT_EQ(m.connector, "Meta-0") << c.what;
        EXPECT_EQ(m.frame.x, c.frame.x) << c.what;
        EXPECT_EQ(m.frame.width, c.frame.width) << c.what;
        EXPECT_EQ(m.frame.height, c.frame.height) << c.what;
        EXPECT_EQ(m.scale, c.streamScale) << c.what;
        EXPECT_EQ(m.surfaceScale, c.surfaceScale) << c.what;
        // The monitor at scale 1 beside it, as it is in either layout.
        EXPECT_EQ(monitors[1].frame.x, c.secondX) << c.what;
        EXPECT_EQ(monitors[1].frame.width, 1280) << c.what;
        EXPECT_EQ(monitors[1].scale, 1) << c.what;
        EXPECT_EQ(monitors[1].surfaceScale, 1) << c.what;
    }
}

}  // namespace
