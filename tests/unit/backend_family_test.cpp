// Choosing among backends where one name stands for a family of them
// (wayland: whichever Wayland backend fits the compositor).
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/backends.h"

namespace {

using platform::BackendChoice;

// Availability probes: each returns true when available, or else writes the reason it is not,
// which the expected errors below quote.
bool yes(std::string*) { return true; }
bool noSession(std::string* why) {
    *why = "not a session";
    return false;
}
bool noGnome(std::string* why) {
    *why = "no mutter";
    return false;
}
bool noKde(std::string* why) {
    *why = "no kwin";
    return false;
}
// Sits in the slot that yields a Backend. Selection must never call it in these cases, or the test
// process aborts.
const platform::Backend& nothing() { std::abort(); }

struct Case {
    const char* what;
    std::vector<BackendChoice> choices;
    std::string requested;
    // A null chosen expects a refusal carrying exactly this error text.
    const char* chosen;  // null: refused with error
    std::string error;
};

TEST(BackendFamily, AFamilyGivesItsFirstAvailableMemberAndEachMemberAnswersToItsName) {
    const BackendChoice gnome{"gnome", "", noGnome, nothing};
    const BackendChoice kde{"kde", "", noKde, nothing};
    const BackendChoice wlroots{"wlroots", "", yes, nothing};
    const BackendChoice x11{"x11", "", yes, nothing};
    // The family's own probe passes and its members are probed in listed order. Since gnome fails,
    // wlroots is picked by preference and kde is not reached.
    const BackendChoice session{"wayland", "", yes, nullptr, {gnome, wlroots, kde}};
    // Every member fails, so the family is unavailable, and its error joins the members' reasons
    // with "; " in listed order.
    const BackendChoice none{"wayland", "", yes, nullptr, {gnome, kde}};
    // The family's own probe fails, so wlroots is never probed even though it would pass; only
    // "not a session" is reported.
    const BackendChoice outside{"wayland", "", noSession, nullptr, {wlroots}};
    // An unknown name's error lists only the top-level names, families included, and never members
    // such as wlroots.
    const Case cases[] = {
        {"by preference, the member", {session, x11}, "", "wlroots", ""},
        {"by the family's name", {session, x11}, "wayland", "wlroots", ""},
        {"by a member's name", {session, x11}, "wlroots", "wlroots", ""},
        {"a member that doesn't fit, by name", {session, x11}, "kde", nullptr,
         "backend \"kde\" is unavailable: no kwin"},
        {"no member fits: every reason, in order", {none, x11}, "wayland", nullptr,
         "backend \"wayland\" is unavailable: no mutter; no kwin"},
        {"no member fits: the next backend", {none, x11}, "", "x11", ""},
        {"outside the family's session, its members go unasked", {outside, x11}, "wayland", nullptr,
         "backend \"wayland\" is unavailable: not a session"},
        {"outside the family's session, by preference", {outside, x11}, "", "x11", ""},
        {"unknown: only the families' and backends' names", {session, x11}, "sway", nullptr,
         "unknown backend \"sway\" (built in: wayland, x11)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Selection s = platform::selectBackend(c.choices, c.requested);
        if (c.chosen) {
            ASSERT_NE(s.choice, nullptr) << s.error;
            EXPECT_STREQ(s.choice->name, c.chosen);
            // Whatever is chosen is always a member or a plain backend, never the family itself.
            EXPECT_TRUE(s.choice->members.empty());
        } else {
            EXPECT_EQ(s.choice, nullptr);
            EXPECT_EQ(s.error, c.error);
        }
    }
}

}  // namespace
