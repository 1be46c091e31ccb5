// What the accessibility layer remembers between lookups, each kept by an
// object of its own: the toolkit quirks it derives, and that every table
// keeps to its bound and is forgotten on reconnection.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/atspi/atspi_focus.h"
#include "platform/linux/atspi/atspi_hints.h"
#include "platform/linux/atspi/atspi_quiet.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_toolkits.h"
#include "platform/linux/atspi/atspi_windows.h"

namespace ax = platform::ax;

namespace {

// Every case expects known to be true, the empty name and version included. The lowercase "gtk"
// and uppercase "QT" rows show that names match regardless of case, and a major version of 40 does
// not count as GTK 4.
TEST(AtspiToolkits, QuirksFollowTheToolkitsNameAndVersion) {
    const struct {
        const char *name, *version;
        bool windowCoordinates, onlyMultiLineMarked, getAll;
    } cases[] = {
        {"GTK", "3.24.38", false, false, true},
        {"gtk", "4.8.3", true, true, true},
        {"GTK", "40.1", false, false, true},  // not GTK 4
        {"Qt", "5.15.8", false, true, false},  // Qt 5 may crash on GetAll
        {"QT", "6.4.2", false, true, false},
        {"Gecko", "115.0", false, false, false},
        {"", "", false, false, false},
    };
    for (const auto& c : cases) {
        ax::Toolkit t = ax::toolkitNamed(c.name, c.version);
        EXPECT_TRUE(t.known) << c.name << " " << c.version;
        EXPECT_EQ(t.windowCoordinates, c.windowCoordinates) << c.name << " " << c.version;
        EXPECT_EQ(t.onlyMultiLineMarked, c.onlyMultiLineMarked) << c.name << " " << c.version;
        EXPECT_EQ(t.getAll, c.getAll) << c.name << " " << c.version;
    }
    // Before anything is learnt an application is taken as it comes.
    ax::Applications apps;
    // An unlearnt bus name gives a default Toolkit and pid 0, and pid 0 yields no applications.
    EXPECT_EQ(apps.toolkitOf(":1.5"), ax::Toolkit{});
    EXPECT_EQ(apps.pidOf(":1.5"), 0);
    EXPECT_TRUE(apps.ofProcess(0, ax::QuietList{}).empty());
}

TEST(AtspiMemory, QuietApplicationsKeepToTheirBoundAndAreForgotten) {
    ax::QuietList quiet;
    quiet.timedOut(":1.7");
    EXPECT_TRUE(quiet.quiet(":1.7"));
    EXPECT_FALSE(quiet.quiet(":1.8"));
    // With ":1.7" already in, this loop adds bound + 1 more names, so adding ":3.0" goes past the
    // bound; forget then empties the list.
    for (size_t i = 0; i <= ax::QuietList::bound; ++i) quiet.timedOut(":2." + std::to_string(i));
    quiet.timedOut(":3.0");
    EXPECT_FALSE(quiet.quiet(":1.7")) << "past the bound the list starts over";
    EXPECT_TRUE(quiet.quiet(":3.0"));
    quiet.forget();
    EXPECT_FALSE(quiet.quiet(":3.0"));
}

TEST(AtspiMemory, FocusRemembersTheLastFocusedObjectPerApplication) {
    ax::FocusMemory focus;
    focus.focused({":1.4", "/a"});
    focus.focused({":1.4", "/b"});
    // Only losing focus on the object last focused in an application removes that application's
    // entry, as the next steps show.
    focus.unfocused({":1.4", "/a"});  // an older object losing the focus changes nothing
    ASSERT_EQ(focus.lastFocused().size(), 1u);
    EXPECT_EQ(focus.lastFocused().at(":1.4").path, "/b");
    focus.unfocused({":1.4", "/b"});
    EXPECT_TRUE(focus.lastFocused().empty());

    // Bound + 2 applications are each focused and marked as lacking a collection. The size stays
    // at most bound + 1, the first one is gone and the last one stays.
    for (size_t i = 0; i <= ax::FocusMemory::bound + 1; ++i) {
        focus.focused({":2." + std::to_string(i), "/f"});
        focus.withoutCollection(":2." + std::to_string(i));
    }
    EXPECT_LE(focus.lastFocused().size(), ax::FocusMemory::bound + 1);
    EXPECT_FALSE(focus.lacksCollection(":2.0")) << "past the bound the table starts over";
    EXPECT_TRUE(focus.lacksCollection(":2." + std::to_string(ax::FocusMemory::bound + 1)));
    focus.forget();
    EXPECT_TRUE(focus.lastFocused().empty());
    EXPECT_FALSE(focus.lacksCollection(":2." + std::to_string(ax::FocusMemory::bound + 1)));
}

TEST(AtspiMemory, WindowsComparedAreRememberedForTheirProcessOnly) {
    ax::RecentWindows recent;
    std::vector<ax::Object> two{{":1.2", "/w1"}, {":1.2", "/w2"}};
    recent.compared(42, two);
    ASSERT_NE(recent.comparedOf(42), nullptr);
    EXPECT_EQ(*recent.comparedOf(42), two);
    EXPECT_EQ(recent.comparedOf(43), nullptr);
    EXPECT_EQ(recent.comparedOf(0), nullptr);

    // A list of bound + 1 windows is not stored for pid 43, and the entry kept for 42 is
    // untouched.
    std::vector<ax::Object> many(ax::RecentWindows::bound + 1, ax::Object{":1.3", "/w"});
    recent.compared(43, many);
    EXPECT_EQ(recent.comparedOf(43), nullptr) << "more windows than the bound are not asked ahead";
    EXPECT_NE(recent.comparedOf(42), nullptr);

    // The pid recorded by pointed survives forget, while the compared windows do not.
    recent.pointed(42);
    recent.forget();
    EXPECT_EQ(recent.comparedOf(42), nullptr);
    EXPECT_EQ(recent.lastPointedPid(), 42) << "a process outlives the connection";
}

TEST(AtspiMemory, EarlyAskingNeedsTheSameWindowSearchedTwiceInARow) {
    ax::Hints hints;
    const ax::Object a{":1.2", "/a"}, b{":1.2", "/b"};
    const struct {
        ax::Object window;
        bool again;
    } steps[] = {{a, false}, {a, true}, {a, true}, {b, false}, {a, false}, {a, true}};
    for (const auto& step : steps) {
        hints.searched(step.window, 10, 20);
        ASSERT_TRUE(hints.lastSearched());
        EXPECT_EQ(hints.lastSearched()->window, step.window);
        EXPECT_EQ(hints.lastSearched()->again, step.again) << step.window.path;
    }
    // After forget, lastSearched is empty and size is 0.
    hints.forget();
    EXPECT_FALSE(hints.lastSearched());
    EXPECT_EQ(hints.size(), 0u);
    // A window never searched foresees only itself.
    EXPECT_EQ(hints.foreseenWay(a, 5, 5), std::vector<ax::Object>{a});
}

// Bus names may mean other applications on a new connection.
TEST(AtspiMemory, ANewConnectionForgetsEverythingRemembered) {
    // One item is planted in each of the session's quiet, focus, windows and hints members, and
    // Session::forget is expected to clear all four.
    ax::Session s;
    const ax::Object window{":1.2", "/w"};
    s.quiet.timedOut(":1.2");
    s.focus.focused(window);
    s.focus.withoutCollection(":1.2");
    s.windows.compared(7, {window});
    s.hints.searched(window, 0, 0);
    s.forget();
    EXPECT_FALSE(s.quiet.quiet(":1.2"));
    EXPECT_TRUE(s.focus.lastFocused().empty());
    EXPECT_FALSE(s.focus.lacksCollection(":1.2"));
    EXPECT_EQ(s.windows.comparedOf(7), nullptr);
    EXPECT_FALSE(s.hints.lastSearched());
}

}  // namespace
