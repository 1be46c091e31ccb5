// Characters the keyboard layout lacks, typed through the agent on a private
// headless GNOME Shell: read back byte for byte from xterm under Xwayland
// and from a native Wayland GTK window, the user's keymap back afterwards;
// and refused whole where the shell can't bind keys for them.
#include <filesystem>

#include <gtest/gtest.h>

#include "gnome/witness.h"

namespace {

using namespace testing_support;
using namespace gnome_witness;
using Json = nlohmann::json;

// Off the German layout: accented letters, a check mark, an emoji with a
// skin tone, a family joined by ZWJ, a combining acute, CJK; between
// characters the layout has on every level.
const std::string mixed =
    "Gr\u00fc\u00dfe \u00e9\u00e8\u00ea \u2713 \U0001F44D\U0001F3FD "
    "\U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301 \u65E5\u672C\u8A9E @\u20AC~\n"
    "\u00e9\u2713\U0001F44D\u65E5 zy\tend";

std::string symbolsFile(const GnomeShell& shell) { return shell.scratch() + "/.config/xkb/symbols/deskhand"; }

// Waits until the agent has put the user's keymap back: the extension
// removes its symbols file then.
bool restored(const GnomeShell& shell) {
    return waitUntil("the keymap restored", std::chrono::seconds(15),
                     [&] { return !std::filesystem::exists(symbolsFile(shell)); });
}

TEST(GnomeUnicode, TextTheLayoutLacksReachesXtermExactThenTheLayoutIsBack) {
    GnomeShell shell({.monitors = {{1280, 720}}, .layout = "de"});
    ASSERT_TRUE(shell.ok());
    XtermCat xterm(shell, "cat-unicode");
    auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
    int id = 0;
    xterm.prime([&](const std::string& probe) { agent->request({{"id", --id}, {"op", "type"}, {"text", probe}}); });
    // Xwayland's copy of the keymap, once it has the user's.
    std::string keymap = shell.run("xmodmap -pke");
    EXPECT_EQ(agent->request({{"id", 1}, {"op", "type"}, {"text", mixed}}), (Json{{"id", 1}, {"ok", true}}));
    std::string got = xterm.waitFor(mixed.size());
    EXPECT_EQ(Json(got).dump(), Json(mixed).dump());
    ASSERT_TRUE(restored(shell));
    // The key at US y is z on the German layout: the layout's own keys again.
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "key"}, {"keys", {"y"}}}), (Json{{"id", 2}, {"ok", true}}));
    EXPECT_EQ(Json(xterm.waitFor(mixed.size() + 1)).dump(), Json(mixed + "z").dump());
    EXPECT_EQ(shell.run("xmodmap -pke"), keymap);
    // Typing again binds again, and restores again.
    EXPECT_EQ(agent->request({{"id", 3}, {"op", "type"}, {"text", "\u2713\u00e9"}}), (Json{{"id", 3}, {"ok", true}}));
    EXPECT_EQ(Json(xterm.waitFor(mixed.size() + 6)).dump(), Json(mixed + "z\u2713\u00e9").dump());
    EXPECT_TRUE(restored(shell));
    EXPECT_EQ(shell.run("xmodmap -pke"), keymap);
    // Far more characters than spare keys: bound afresh chunk by chunk,
    // none read under a binding that came after it.
    std::u32string many;
    for (char32_t c = 0x4E00; c < 0x4E00 + 96; ++c) many += c;
    std::string text = utf8(many + many);
    std::string before = xterm.contents();
    EXPECT_EQ(agent->request({{"id", 4}, {"op", "type"}, {"text", text}}), (Json{{"id", 4}, {"ok", true}}));
    EXPECT_EQ(Json(xterm.waitFor(before.size() + text.size())).dump(), Json(before + text).dump());
    EXPECT_TRUE(restored(shell));
    EXPECT_EQ(shell.run("xmodmap -pke"), keymap);
}

TEST(GnomeUnicode, TextTheLayoutLacksReachesANativeGtkWindowExact) {
    GnomeShell shell({.monitors = {{1280, 720}}, .layout = "de"});
    ASSERT_TRUE(shell.ok());
    XWitness view(shell, "unicode-native", 0, "text", "wayland");
    auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
    // The window may get the keyboard after it says it is focused: typed
    // until the view shows the text, the view emptied between tries.
    auto shows = [](const std::string& line) {
        return line.starts_with("text ") && Json::parse(line.substr(5), nullptr, false) == Json(mixed);
    };
    bool typed = false;
    for (int tries = 0; tries < 5 && !typed; ++tries) {
        EXPECT_EQ(agent->request({{"id", 1}, {"op", "type"}, {"text", mixed}})["ok"], true);
        typed = view.waitFor(shows, std::chrono::seconds(5));
        if (!typed) {
            agent->request({{"id", 2}, {"op", "key"}, {"keys", {"ctrl", "a"}}});
            agent->request({{"id", 3}, {"op", "key"}, {"keys", {"backspace"}}});
            view.waitFor([](const std::string& l) { return l == "text \"\""; }, std::chrono::seconds(5));
        }
    }
    EXPECT_TRUE(typed) << view.log();
    EXPECT_TRUE(restored(shell));
}

// An extension that can't bind keys (disabled here; one older than the
// agent until the next login): the text is refused, none of it typed, and
// the next text goes through.
TEST(GnomeUnicode, WithoutTheExtensionATextTheLayoutLacksIsRefusedWhole) {
    GnomeShell shell({.monitors = {{1280, 720}}});
    ASSERT_TRUE(shell.ok());
    XtermCat xterm(shell, "cat-refused");
    auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
    int id = 0;
    xterm.prime([&](const std::string& probe) { agent->request({{"id", --id}, {"op", "type"}, {"text", probe}}); });
    std::string runtime = *shell.env()["XDG_RUNTIME_DIR"];
    shell.run("gnome-extensions disable deskhand@deskhand.dev");
    ASSERT_TRUE(waitUntil("the extension disabled", std::chrono::seconds(10), [&] {
        return !std::filesystem::exists(runtime + "/deskhand/shell-token");
    }));
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"ab\u00e9cd", "cannot type U+00E9 '\u00e9': the keyboard layout has no key for it"},
        {"x\U0001F44Dy\u2713", "cannot type U+1F44D '\U0001F44D': the keyboard layout has no key for it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent->request({{"id", 1}, {"op", "type"}, {"text", c.text}}),
                  (Json{{"id", 1}, {"ok", false}, {"error", c.error}}));
    EXPECT_EQ(agent->request({{"id", 2}, {"op", "type"}, {"text", "ok\n"}}), (Json{{"id", 2}, {"ok", true}}));
    EXPECT_EQ(xterm.waitFor(3), "ok\n");
}

}  // namespace
