// Text and keys through the agent on a private headless GNOME Shell, read
// back byte for byte from xterm running `cat > file`: every character the
// keyboard's layout holds, on every level of it.
#include <chrono>

#include <gtest/gtest.h>

#include "gnome/witness.h"

namespace {

using namespace testing_support;
using namespace gnome_witness;
using Json = nlohmann::json;

// A text of `count` code points cycling through `alphabet`, a newline after
// every 60 (cat reads without line editing, so no line limit applies; the
// newlines check Return).
std::u32string cycled(const std::u32string& alphabet, size_t count) {
    std::u32string text;
    for (size_t i = 0; text.size() < count; ++i) {
        text += alphabet[i % alphabet.size()];
        if (text.size() % 61 == 60) text += U'\n';
    }
    return text;
}

std::u32string printableAscii() {
    std::u32string s;
    for (char32_t c = 0x20; c < 0x7f; ++c) s += c;
    return s + U"\t";
}

TEST(GnomeInput, TextIsTypedExactlyOnEveryLevelOfTheLayout) {
    struct Case {
        const char* layout;
        std::u32string alphabet;
    };
    const Case cases[] = {
        // Shift for the upper case and half the punctuation.
        {"us", printableAscii()},
        // AltGr (the third level) too: @ € { [ ] } \ ~ | µ ² ³; Shift and
        // AltGr (the fourth): ¿ ° ¡ ⅛; and the German letters.
        {"de", U"aZ09 äöüÄÖÜß€@{[]}\\~|µ²³§¿°¡⅛!\"$%&/()=?,.-;:_<>'*+#"},
        // Seventeen characters the US layout lacks (as many as it has
        // spare keys): accented letters, a check mark, emoji with a skin
        // tone and joined by ZWJ, a combining acute, CJK, the euro.
        {"us", U"Ab1 \u00e9\u00f1\u2713\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 e\u0301 "
               U"\u65E5\u672C\u8A9E\u4E2D\u6587 \u00fcz\u20AC,."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        GnomeShell shell({.monitors = {{1280, 720}}, .layout = c.layout});
        ASSERT_TRUE(shell.ok());
        XtermCat xterm(shell, "cat-" + std::string(c.layout));
        auto agent = shell.agent({{"DESKHAND_BACKEND", "gnome"}});
        int id = 0;
        xterm.prime([&](const std::string& probe) { agent->request({{"id", --id}, {"op", "type"}, {"text", probe}}); });
        std::string text = utf8(cycled(c.alphabet, 5000));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(agent->request({{"id", 1}, {"op", "type"}, {"text", text}}), (Json{{"id", 1}, {"ok", true}}));
        // A chord after the text: the modifiers around the key, none left held.
        EXPECT_EQ(agent->request({{"id", 2}, {"op", "key"}, {"keys", {"shift", "x"}}})["ok"], true);
        EXPECT_EQ(agent->request({{"id", 3}, {"op", "key"}, {"keys", {"y"}}})["ok"], true);
        std::string got = xterm.waitFor(text.size() + 2);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %zu bytes typed and read back in %.2f s\n", c.layout, text.size(), seconds);
        // German keyboards swap y and z: keys are positions.
        std::string chord = std::string(c.layout) == "de" ? "Xz" : "Xy";
        if (got != text + chord) {
            size_t at = 0;
            while (at < got.size() && at < text.size() && got[at] == text[at]) ++at;
            auto quoted = [](const std::string& bytes) {
                return Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
            };
            ADD_FAILURE() << "got " << got.size() << " bytes of " << text.size() + 2 << "; first difference at byte "
                          << at << ": expected " << quoted(text.substr(at, 24)) << ", got "
                          << quoted(got.substr(at, 24));
        }
    }
}

}  // namespace
