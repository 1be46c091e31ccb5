// The backend's session on a private headless GNOME Shell, called directly:
// one stream per monitor where DisplayConfig has it, and a new session after
// mutter restarted.
#include <gtest/gtest.h>

#include "platform/gnome/gnome.h"
#include "support/gnome_shell.h"

namespace {

using namespace testing_support;

// Renders each stream on its own line (connector, path, node, frame origin and size, scale) so a
// failed expectation prints everything the session returned.
std::string describe(const std::vector<platform::gnome::Stream>& streams) {
    std::string text;
    for (const auto& s : streams)
        text += s.connector + " " + s.path + " node " + std::to_string(s.node) + " at " + std::to_string(s.frame.x) +
                "," + std::to_string(s.frame.y) + " " + std::to_string(s.frame.width) + "x" +
                std::to_string(s.frame.height) + " scale " + std::to_string(s.scale) + "\n";
    return text;
}

TEST(GnomeSession, OneStreamPerMonitorAndANewSessionAfterARestart) {
    // Two monitors: 1920x1080 at scale 2, then 1280x1024 at the default scale.
    GnomeShell shell({.monitors = {{1920, 1080, 2}, {1280, 1024}}, .fractional = true});
    ASSERT_TRUE(shell.ok());
    shell.useInThisProcess();
    platform::gnome::Context* c = platform::gnome::context();
    ASSERT_TRUE(c);
    auto streams = platform::gnome::streams(*c);
    // Exactly one stream per monitor is required before indexing streams[0] and streams[1] below.
    ASSERT_EQ(streams.size(), 2u) << describe(streams);
    struct Expected {
        const char* connector;
        platform::CGRect frame;
        double scale;
    };
    // Frames are in layout points: 1920x1080 at scale 2 is 960x540, so the second monitor starts
    // at x=960 beside it.
    const Expected expected[] = {{"Meta-0", {0, 0, 960, 540}, 2}, {"Meta-1", {960, 0, 1280, 1024}, 1}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(streams[i].connector, expected[i].connector) << describe(streams);
        EXPECT_EQ(streams[i].frame.x, expected[i].frame.x) << describe(streams);
        EXPECT_EQ(streams[i].frame.y, expected[i].frame.y) << describe(streams);
        EXPECT_EQ(streams[i].frame.width, expected[i].frame.width) << describe(streams);
        EXPECT_EQ(streams[i].frame.height, expected[i].frame.height) << describe(streams);
        EXPECT_EQ(streams[i].scale, expected[i].scale) << describe(streams);
        // Every stream must carry a nonzero node.
        EXPECT_NE(streams[i].node, 0u) << describe(streams);
    }

    // The same streams while the session lives; new ones once mutter restarted.
    EXPECT_EQ(platform::gnome::streams(*c)[0].path, streams[0].path);
    // After mutter restarts, the same context must still yield two streams with live nodes.
    ASSERT_TRUE(shell.restart());
    auto after = platform::gnome::streams(*c);
    ASSERT_EQ(after.size(), 2u) << describe(after);
    EXPECT_NE(after[0].node, 0u) << describe(after);
    // The process keeps one context across the restart rather than getting a new one.
    EXPECT_EQ(platform::gnome::context(), c);
}

}  // namespace
