// The rows every Linux backend shares, over a window system of the test's
// own: the window list, the front application's pid, and when a screen
// source that can't leave windows out must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "platform/linux/assembly.h"

namespace {

using lnx::ListedWindow;

// What the fake window system answers.
struct Desktop {
    bool reachable = true;
    std::optional<std::vector<ListedWindow>> windows = {};
    std::optional<int32_t> active = {}, front = {};
};
Desktop desktop;

bool reachable() { return desktop.reachable; }
std::string noBus() { return {}; }
std::optional<lnx::WindowAt> noWindow(platform::CGPoint) { return std::nullopt; }
lnx::ScreenPoint same(platform::CGPoint p) { return {int(p.x), int(p.y)}; }
bool noWindows(int32_t) { return false; }
std::optional<int32_t> active() { return desktop.active; }
std::optional<int32_t> front() { return desktop.front; }
std::optional<std::vector<ListedWindow>> windows() { return desktop.windows; }

const lnx::WindowSystem withFront{.reachable = reachable,
                                  .accessibilityBus = noBus,
                                  .windowAt = noWindow,
                                  .toScreen = same,
                                  .hasWindow = noWindows,
                                  .activePid = active,
                                  .windows = windows,
                                  .frontmostPid = front};
const lnx::WindowSystem focusOnly{.reachable = reachable,
                                  .accessibilityBus = noBus,
                                  .windowAt = noWindow,
                                  .toScreen = same,
                                  .hasWindow = noWindows,
                                  .activePid = active,
                                  .windows = windows};

TEST(LinuxWindowList, EntriesOrUnsupportedOnlyWhenTheDesktopAnswersWithout) {
    desktop = {true, std::vector<ListedWindow>{{42, {1, 2, 3, 4}, 0}, {0, {5, 6, 7, 8}, 101}}};
    auto list = lnx::windowList(focusOnly);
    ASSERT_TRUE(list.windows);
    ASSERT_EQ(list.windows->size(), 2u);
    EXPECT_EQ((*list.windows)[0].ownerPID, 42);
    EXPECT_EQ((*list.windows)[0].bounds->width, 3);
    EXPECT_FALSE((*list.windows)[1].ownerPID) << "an unknown owner is left out, not 0";
    EXPECT_EQ((*list.windows)[1].layer, 101);
    EXPECT_FALSE(list.unsupported);

    desktop = {true, std::nullopt};
    EXPECT_TRUE(lnx::windowList(focusOnly).unsupported);
    desktop = {false, std::nullopt};
    list = lnx::windowList(focusOnly);
    EXPECT_FALSE(list.windows);
    EXPECT_FALSE(list.unsupported) << "a desktop out of reach gives no list, as on macOS";
}

// A desktop that says why it gives no list: the reason goes with
// "unsupported", and only then.
TEST(LinuxWindowList, TheReasonForNoListGoesWithUnsupported) {
    static const lnx::WindowSystem saying{.reachable = reachable,
                                          .accessibilityBus = noBus,
                                          .windowAt = noWindow,
                                          .toScreen = same,
                                          .hasWindow = noWindows,
                                          .windows = windows,
                                          .windowsProblem = [] { return std::string("Enable the extension."); }};
    struct Case {
        Desktop desktop;
        std::string why;
    };
    const Case cases[] = {
        {{true, std::nullopt}, "Enable the extension."},
        {{false, std::nullopt}, ""},
        {{true, std::vector<ListedWindow>{}}, ""},
    };
    for (const Case& c : cases) {
        desktop = c.desktop;
        auto list = lnx::windowList(saying);
        EXPECT_EQ(list.why, c.why) << "reachable " << c.desktop.reachable;
        EXPECT_EQ(list.unsupported, !c.why.empty());
    }
}

TEST(LinuxWindowList, TheFrontApplicationIsTheFrontPidElseTheActiveOne) {
    const int32_t self = ::getpid();
    const struct {
        const char* what;
        const lnx::WindowSystem* system;
        std::optional<int32_t> active, front;
        std::optional<int32_t> expected;
    } cases[] = {
        {"front pid asked first", &withFront, 1, self, self},
        {"no front window", &withFront, self, std::nullopt, std::nullopt},
        {"a front pid of 0 is no pid", &withFront, self, 0, std::nullopt},
        {"without a front hook, the active window's owner", &focusOnly, self, 1, self},
        {"no focus", &focusOnly, std::nullopt, self, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop = {true, std::vector<ListedWindow>{}, c.active, c.front};
        auto app = lnx::frontmostApplication(*c.system);
        ASSERT_EQ(app.has_value(), c.expected.has_value());
        if (app) {
            EXPECT_EQ(app->processIdentifier, *c.expected);
        }
    }
}

platform::ShareableContentResult noContent(const lnx::WindowSystem&) { return {}; }
platform::CaptureResult noCapture(const lnx::WindowSystem&, const platform::SCContentFilter&,
                                  const platform::SCStreamConfiguration&) {
    return {};
}

TEST(LinuxScreenSource, ASourceThatCantLeaveWindowsOutRefusesOnlyWhereItWouldHaveTo) {
    const lnx::ScreenSource copies{.granted = nullptr, .content = noContent, .capture = noCapture};
    const lnx::ScreenSource composes{
        .granted = nullptr, .content = noContent, .capture = noCapture, .leavesApplicationsOut = true};
    const int32_t self = ::getpid();
    const platform::SCDisplay right{2, {1000, 0, 800, 600}, 800, 600};
    const std::vector<ListedWindow> onRight{{77, {1700, 500, 300, 300}, 0}};  // crosses into the right display
    const std::vector<ListedWindow> onLeft{{77, {0, 0, 999, 600}, 0}};
    const struct {
        const char* what;
        const lnx::ScreenSource* source;
        std::optional<std::vector<ListedWindow>> windows;
        std::vector<int32_t> excluded;
        bool refused;
    } cases[] = {
        {"nothing excluded", &copies, onRight, {}, false},
        {"only the agent excluded", &copies, onRight, {self}, false},
        {"an excluded window on the display", &copies, onRight, {self, 77}, true},
        {"an excluded window on another display", &copies, onLeft, {77}, false},
        {"another application's window", &copies, onRight, {78}, false},
        {"windows unknown", &copies, std::nullopt, {77}, true},
        {"a source that leaves windows out", &composes, onRight, {77}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop = {true, c.windows};
        platform::SCContentFilter filter{right, {}};
        for (int32_t pid : c.excluded) filter.excludingApplications.push_back({pid});
        EXPECT_EQ(lnx::cannotLeaveOut(*c.source, focusOnly, filter), c.refused);
    }
}

TEST(LinuxScreenSource, TheAgentIsListedOnceAmongTheApplications) {
    const int32_t self = ::getpid();
    for (std::vector<platform::SCRunningApplication> apps :
         {std::vector<platform::SCRunningApplication>{{5}}, std::vector<platform::SCRunningApplication>{{self}, {5}}}) {
        auto result = lnx::withSelf({platform::SCShareableContent{{}, apps}, std::nullopt});
        ASSERT_TRUE(result.content);
        EXPECT_EQ(std::count_if(result.content->applications.begin(), result.content->applications.end(),
                                [&](const auto& a) { return a.processID == self; }),
                  1);
    }
    EXPECT_FALSE(lnx::withSelf({std::nullopt, platform::NSError{"d", 1, "gone"}}).content);
}

}  // namespace
