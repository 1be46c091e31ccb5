// Keyboard chords and text on the simulated desktop, read back
// from the trace.
#include <algorithm>

#include "input/input.h"
#include "input_trace.h"
#include "text/text.h"

namespace {

using Lines = std::vector<std::string>;

class Keyboard : public InputTest {};

// A chord's two events with the 15 ms between them.
Lines chord(int code, const std::string& flags) {
    return {"key down " + std::to_string(code) + " flags " + flags, "pause 15",
            "key up " + std::to_string(code) + " flags " + flags};
}

TEST_F(Keyboard, Chords) {
    const struct {
        Json keys;
        int code;
        const char* flags;
    } cases[] = {
        {{"cmd", "c"}, 8, "0x100000"},
        {{"c", "cmd"}, 8, "0x100000"},
        {{"SHIFT", "TAB"}, 48, "0x20000"},
        {{"ctrl", "alt", "cmd", "shift", "fn", "f5"}, 96, "0x9e0000"},
        {{"a", "b"}, 11, "0"},
        {{"A"}, 0, "0"},
        {{"cmd", "cmd", "Command", "meta", "v"}, 9, "0x100000"},
        {{"Option", "opt", "alt", "x"}, 7, "0x80000"},
        {{"control", "Ctrl", "z"}, 6, "0x40000"},
        {{"Fn", "left"}, 123, "0x800000"},
        {{"enter"}, 36, "0"},
        {{"return"}, 36, "0"},
        {{"delete"}, 51, "0"},
        {{"backspace"}, 51, "0"},
        {{"forwarddelete"}, 117, "0"},
        {{"Escape", "esc"}, 53, "0"},
        {{"space", "shift"}, 49, "0x20000"},
        {{"F12"}, 111, "0"},
        {{"cmd", "\\"}, 42, "0x100000"},
        // Canonically equivalent to ";" (U+037E GREEK QUESTION MARK).
        {{"\xCD\xBE"}, 41, "0"},
        // KELVIN SIGN lowercases to "k".
        {{"\xE2\x84\xAA"}, 40, "0"},
    };
    for (const auto& c : cases) {
        world();
        expectOk({{"id", 1}, {"op", "key"}, {"keys", c.keys}});
        EXPECT_EQ(transcript(), chord(c.code, c.flags)) << c.keys.dump();
        EXPECT_EQ(pausedMs(), 15) << c.keys.dump();
    }
}

TEST_F(Keyboard, ChordFailuresPostNothing) {
    const std::string needsKey = "A chord needs one non-modifier key.";
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz1234";
    // 25 characters of two code points each: the cut counts characters.
    std::string accented;
    for (int i = 0; i < 25; ++i) accented += "e\xCC\x81";
    const struct {
        Json request;
        std::string error;
    } cases[] = {
        {{{"op", "key"}}, needsKey},
        {{{"op", "key"}, {"keys", Json::array()}}, needsKey},
        {{{"op", "key"}, {"keys", {"cmd", "shift"}}}, needsKey},
        {{{"op", "key"}, {"keys", {"fn"}}}, needsKey},
        {{{"op", "key"}, {"keys", {1}}}, needsKey},
        {{{"op", "key"}, {"keys", {"a", 1}}}, needsKey},
        {{{"op", "key"}, {"keys", {"a", nullptr}}}, needsKey},
        {{{"op", "key"}, {"keys", "a"}}, needsKey},
        {{{"op", "key"}, {"keys", {{"a", 1}}}}, needsKey},
        {{{"op", "key"}, {"keys", {"cmd", "a", "bogus"}}}, "Unknown key bogus"},
        {{{"op", "key"}, {"keys", {"Bogus", "a"}}}, "Unknown key Bogus"},
        {{{"op", "key"}, {"keys", {" a"}}}, "Unknown key  a"},
        {{{"op", "key"}, {"keys", {"a", ""}}}, "Unknown key "},
        {{{"op", "key"}, {"keys", {"cmd", name30}}}, "Unknown key abcdefghijklmnopqrst"},
        {{{"op", "key"}, {"keys", {accented}}}, "Unknown key " + firstCharacters(accented, 20)},
        // Later names are not read once one is unknown.
        {{{"op", "key"}, {"keys", {"nope", 5}}}, needsKey},
        {{{"op", "key"}, {"keys", {"nope", "also"}}}, "Unknown key nope"},
        {{{"op", "key"}, {"keys", {"keypad1"}}}, "Unknown key keypad1"},
        {{{"op", "key"}, {"keys", {"f13"}}}, "Unknown key f13"},
        {{{"op", "key"}, {"keys", {"shift_l"}}}, "Unknown key shift_l"},
    };
    for (const auto& c : cases) {
        world();
        Json req = c.request;
        req["id"] = 7;
        EXPECT_EQ(request(req), (Json{{"id", 7}, {"ok", false}, {"error", c.error}})) << req.dump();
        EXPECT_TRUE(posted().empty()) << req.dump();
        EXPECT_EQ(pausedMs(), 0) << req.dump();
    }
    // The cut kept whole characters: 20 of them, 40 code points.
    EXPECT_EQ(characterCount(firstCharacters(accented, 20)), 20u);
    EXPECT_EQ(firstCharacters(accented, 20).size(), 60u);
}

TEST_F(Keyboard, TheKeyTableHasItsSeventySixEntries) {
    const std::map<std::string, int> expected = {
        {"a", 0},      {"b", 11},     {"c", 8},       {"d", 2},         {"e", 14},        {"f", 3},
        {"g", 5},      {"h", 4},      {"i", 34},      {"j", 38},        {"k", 40},        {"l", 37},
        {"m", 46},     {"n", 45},     {"o", 31},      {"p", 35},        {"q", 12},        {"r", 15},
        {"s", 1},      {"t", 17},     {"u", 32},      {"v", 9},         {"w", 13},        {"x", 7},
        {"y", 16},     {"z", 6},      {"0", 29},      {"1", 18},        {"2", 19},        {"3", 20},
        {"4", 21},     {"5", 23},     {"6", 22},      {"7", 26},        {"8", 28},        {"9", 25},
        {"=", 24},     {"-", 27},     {"]", 30},      {"[", 33},        {"'", 39},        {";", 41},
        {"\\", 42},    {",", 43},     {"/", 44},      {".", 47},        {"`", 50},        {"enter", 36},
        {"return", 36}, {"tab", 48},  {"space", 49},  {"backspace", 51}, {"delete", 51},  {"esc", 53},
        {"escape", 53}, {"forwarddelete", 117}, {"home", 115}, {"end", 119}, {"pageup", 116},
        {"pagedown", 121}, {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
        {"f1", 122},   {"f2", 120},   {"f3", 99},     {"f4", 118},      {"f5", 96},       {"f6", 97},
        {"f7", 98},    {"f8", 100},   {"f9", 101},    {"f10", 109},     {"f11", 103},     {"f12", 111},
    };
    ASSERT_EQ(expected.size(), 76u);
    auto table = keycodeTable();
    EXPECT_EQ(table.size(), 76u);
    for (const auto& [name, code] : expected) {
        EXPECT_EQ(table.count(name), 1u) << name;
        EXPECT_EQ(table[name], code) << name;
        // And through the op, by the name written in capitals.
        world();
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        expectOk({{"op", "key"}, {"keys", {upper}}});
        EXPECT_EQ(transcript(), chord(code, "0")) << upper;
    }
    // No modifier name is a key name.
    for (const char* m : {"cmd", "command", "meta", "shift", "alt", "option", "opt", "ctrl", "control", "fn"}) {
        EXPECT_EQ(table.count(m), 0u) << m;
        EXPECT_NE(modifierMask(m), 0u) << m;
    }
}

TEST_F(Keyboard, FailingKeyboardEventsAreSkippedWithThePauseStillTaken) {
    world({{"failing_events", {"keyboard"}}});
    expectOk({{"id", 1}, {"op", "key"}, {"keys", {"cmd", "q"}}});
    EXPECT_EQ(transcript(), (Lines{"pause 15"}));
    world({{"failing_events", {"keyboard"}}});
    expectOk({{"id", 2}, {"op", "type"}, {"text", std::string(17, 'x')}});
    EXPECT_EQ(transcript(), (Lines{"pause 12", "pause 12"}));
}

// A text with a character the keyboard can't type is refused whole: nothing
// posted, the first such character named (as a code point, whatever its
// UTF-16 form), and only the part the request types is asked about.
TEST_F(Keyboard, ATextWithACharacterTheKeyboardLacksIsRefusedWhole) {
    const struct {
        const char* lacks;
        std::string text;
        const char* error;  // null: typed
    } cases[] = {
        {"\u00e9", "abc\u00e9", "cannot type U+00E9 '\u00e9': the keyboard layout has no key for it"},
        {"\u2713\u00e9", "x\u00e9y\u2713", "cannot type U+00E9 '\u00e9': the keyboard layout has no key for it"},
        {"\U0001F44D", std::string(40, 'a') + "\U0001F44D", "cannot type U+1F44D '\U0001F44D': the keyboard layout has no key for it"},
        {"\u00e9", "plain", nullptr},
        // Past the 5,000 characters a request types: never typed, never asked.
        {"\u00e9", std::string(5000, 'a') + "\u00e9", nullptr},
    };
    for (const auto& c : cases) {
        world({{"keyboard_lacks", c.lacks}});
        Json reply = request({{"id", 3}, {"op", "type"}, {"text", c.text}});
        if (c.error) {
            EXPECT_EQ(reply, (Json{{"id", 3}, {"ok", false}, {"error", c.error}})) << c.text;
            EXPECT_TRUE(posted().empty()) << c.text;
        } else {
            EXPECT_EQ(reply, (Json{{"id", 3}, {"ok", true}})) << c.text;
            EXPECT_FALSE(posted().empty()) << c.text;
        }
    }
}

// The text events of units cut at the given chunk lengths.
Lines textLines(const std::u16string& units, const std::vector<size_t>& lengths) {
    Lines lines;
    size_t start = 0;
    for (size_t length : lengths) {
        Json chunk = Json::array();
        for (size_t i = start; i < start + length; ++i) chunk.push_back(static_cast<uint16_t>(units[i]));
        lines.push_back("text down " + chunk.dump());
        lines.push_back("text up " + chunk.dump());
        lines.push_back("pause 12");
        start += length;
    }
    EXPECT_EQ(start, units.size());
    return lines;
}

TEST_F(Keyboard, TypingChunksSixteenUnitsWithoutSplittingAPair) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
    const struct {
        std::string text;
        std::vector<size_t> chunks;
    } cases[] = {
        {"a", {1}},
        {"hello\n", {6}},
        {"\t", {1}},
        {std::string(16, 'a'), {16}},
        {std::string(17, 'b'), {16, 1}},
        {std::string(32, 'c'), {16, 16}},
        {std::string(33, 'c'), {16, 16, 1}},
        // The pair would take units 16 and 17: the first chunk ends one early.
        {std::string(15, 'd') + emoji + "e", {15, 3}},
        {std::string(15, 'd') + emoji, {15, 2}},
        // The pair is units 15 and 16: it fits.
        {std::string(14, 'f') + emoji + "g", {16, 1}},
        // The pair would take units 32 and 33.
        {std::string(31, 'h') + emoji, {16, 15, 2}},
        // Pairs only: eight fit in each chunk.
        {emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji + emoji, {16, 2}},
        // Combining marks are units like any other: the cut may fall between them.
        {std::string(15, 'i') + "e\xCC\x81", {16, 1}},
    };
    for (const auto& c : cases) {
        world();
        expectOk({{"id", 1}, {"op", "type"}, {"text", c.text}});
        EXPECT_EQ(transcript(), textLines(utf16(c.text), c.chunks)) << c.text;
        EXPECT_EQ(pausedMs(), 12.0 * c.chunks.size()) << c.text;
    }
}

TEST_F(Keyboard, LoneSurrogatesGoAsTheyStand) {
    // JSON text can't carry one, so straight to typeText.
    world();
    std::u16string units(15, u'a');
    units += char16_t(0xD800);  // a high half with no low half after it
    units += u'b';
    units += char16_t(0xDC00);  // a low half alone
    typeText(agent().input, units);
    EXPECT_EQ(transcript(), textLines(units, {16, 2}));
    auto chunks = textChunks(units);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].back(), char16_t(0xD800));
    // A high half at the very end stays where it is too.
    units = std::u16string(15, u'a') + char16_t(0xD83D);
    EXPECT_EQ(textChunks(units).size(), 1u);
}

TEST_F(Keyboard, NothingToType) {
    for (const Json& text : {Json(""), Json(nullptr), Json(5), Json::array({"a"}), Json(true)}) {
        world();
        Json req = {{"id", 1}, {"op", "type"}};
        if (!text.is_null()) req["text"] = text;
        expectOk(req);
        EXPECT_TRUE(posted().empty()) << req.dump();
        EXPECT_EQ(pausedMs(), 0) << req.dump();
    }
}

TEST_F(Keyboard, TypingStopsAtFiveThousandCharacters) {
    // 6000 ASCII characters: 5000 units, 313 chunks.
    world();
    expectOk({{"id", 1}, {"op", "type"}, {"text", std::string(6000, 'x')}});
    std::vector<size_t> chunks(312, 16);
    chunks.push_back(8);
    EXPECT_EQ(transcript(), textLines(std::u16string(5000, u'x'), chunks));
    EXPECT_EQ(pausedMs(), 12.0 * 313);

    // 6000 characters of two code points each: 5000 characters are 10000
    // units, never half a character.
    std::string accented;
    for (int i = 0; i < 6000; ++i) accented += "e\xCC\x81";
    world();
    expectOk({{"id", 2}, {"op", "type"}, {"text", accented}});
    std::u16string sent;
    for (const auto& event : posted()) {
        if (!event["down"].get<bool>()) continue;
        for (const auto& unit : event["unicode"]) sent += static_cast<char16_t>(unit.get<uint16_t>());
    }
    EXPECT_EQ(sent.size(), 10000u);
    EXPECT_EQ(sent, utf16(firstCharacters(accented, 5000)));
    EXPECT_EQ(posted().size(), 2u * 625);

    // Emoji: 5000 characters of two units each, no chunk splitting a pair.
    std::string emoji;
    for (int i = 0; i < 6000; ++i) emoji += "\xF0\x9F\x98\x80";
    world();
    expectOk({{"id", 3}, {"op", "type"}, {"text", emoji}});
    size_t units = 0;
    for (const auto& event : posted()) {
        if (!event["down"].get<bool>()) continue;
        EXPECT_EQ(event["unicode"].size(), 16u);  // 10000 = 625 × 16
        EXPECT_EQ(event["unicode"].front(), 0xD83D);
        units += event["unicode"].size();
    }
    EXPECT_EQ(units, 10000u);
}

TEST_F(Keyboard, ControlCharactersTravelInsideTheText) {
    world();
    expectOk({{"id", 1}, {"op", "type"}, {"text", "\n"}});
    EXPECT_EQ(transcript(), (Lines{"text down [10]", "text up [10]", "pause 12"}));
    world();
    expectOk({{"id", 2}, {"op", "type"}, {"text", "a\tb\r\n\x1b"}});
    EXPECT_EQ(transcript(), (Lines{"text down [97,9,98,13,10,27]", "text up [97,9,98,13,10,27]", "pause 12"}));
}

}  // namespace
