// Mending request lines: lone surrogate escapes and numbers beyond the
// double range are rewritten, and nothing else.
#include <optional>

#include "lines/mend.h"
#include "harness.h"

namespace {

const std::string big = "1.7976931348623157e308";

TEST(MendLine, RewritesOnlyTheOffendingTokens) {
    const struct {
        std::string line, mended;
    } cases[] = {
        {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
        {R"({"a":"\uDBFF"})", R"({"a":"\ufffd"})"},
        {R"({"a":"\udc00\ud800"})", R"({"a":"\ufffd\ufffd"})"},                 // inverted pair
        {R"({"a":"ab\ud83d"})", R"({"a":"ab\ufffd"})"},                          // high at the end
        {R"({"a":"\ud83d\u0041"})", R"({"a":"\ufffd\u0041"})"},                  // high, then no low
        {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"\ufffd\ud83d\ude00"})"},      // high, then a pair
        {R"({"\ud800":1})", R"({"\ufffd":1})"},                                  // member name
        {R"({"a":[{"b":"x\udfff"}]})", R"({"a":[{"b":"x\ufffd"}]})"},          // nested
        {R"({"a":1e400})", "{\"a\":" + big + "}"},
        {R"({"a":-1e400})", "{\"a\":-" + big + "}"},
        {R"({"a":123123e100000})", "{\"a\":" + big + "}"},
        {R"({"a":1.5E+309})", "{\"a\":" + big + "}"},
        {"{\"a\":" + std::string(400, '9') + "}", "{\"a\":" + big + "}"},     // long integer
        {R"({"a":[1e400,-1e999]})", "{\"a\":[" + big + ",-" + big + "]}"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        LineMends mends;
        EXPECT_TRUE(mendLine(line, mends)) << c.line;
        EXPECT_EQ(line, c.mended) << c.line;
        EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
    }
}

TEST(MendLine, LeavesEverythingElseAlone) {
    const std::string lines[] = {
        R"({"id":1,"op":"ping"})",
        R"({"a":"\ud83d\ude00 \uD83D\uDE00 \u00e9 \\ud800"})",  // pairs; an escaped backslash
        R"({"a":"1e400"})",                                      // a number's text in a string
        R"({"a":1e308,"b":1e-400,"c":-0.0,"d":123456789012345678901234567890})",
        "{\"a\":" + std::string(308, '9') + "}",
        // Not numbers by JSON's grammar: they stay, and the line stays invalid.
        R"({"a":01e400})", R"({"a":1.e400})", R"({"a":.1e400})", R"({"a":1e400.5})", R"({"a":+1e400})",
        R"({"a":1e})", R"({"a":--1e400})", R"({"a":1e400e1})",
        // Bad escapes stay as they are.
        R"({"a":"\ud8"})", R"({"a":"\uqqqq"})", R"({"a":"\x"})",
        R"({"a":"\ud800","b":"unterminated \ud800)",
        R"({"a":1e400x})", R"({"a":x1e400})",
    };
    for (const auto& original : lines) {
        std::string line = original;
        LineMends mends;
        bool changed = mendLine(line, mends);
        EXPECT_FALSE(changed) << original;
        EXPECT_EQ(line, original);
        EXPECT_EQ(mends.idText, "");
        EXPECT_FALSE(mends.text);
    }
}

TEST(MendLine, TheIdAsSentWhenItWasMended) {
    const struct {
        std::string line;
        std::string idText;
    } cases[] = {
        {R"({"id":1e400,"op":"ping"})", "1e400"},
        {R"({"op":"ping", "id" : -1E400 })", "-1E400"},
        {R"({"id":[ 1e400 , "a b" , {"c" : 2} ]})", R"([1e400,"a b",{"c":2}])"},
        {R"({"id":"\ud800","op":"ping"})", R"("\ud800")"},
        {R"({"id":"x\"\\\ud800 y"})", R"("x\"\\\ud800 y")"},
        {R"({"i\u0064":1e400})", "1e400"},                    // the name escaped
        {R"({"id":5,"id":1e400})", "1e400"},                  // the last one wins
        {R"({"id":1e400,"id":5})", ""},
        {R"({"id":5,"x":1e400})", ""},                        // only the id's own tokens
        {R"({"a":{"id":1e400},"id":2})", ""},                 // a nested id is not the id
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        LineMends mends;
        EXPECT_TRUE(mendLine(line, mends)) << c.line;
        EXPECT_EQ(mends.idText, c.idText) << c.line;
    }
}

TEST(MendLine, TextKeepsItsLoneSurrogates) {
    const struct {
        std::string line;
        std::optional<std::string> text;
    } cases[] = {
        {R"({"op":"type","text":"ab\ud83d"})", "ab\xED\xA0\xBD"},
        {R"({"text":"\udc00\ud800\ud83d\ude00\n\"\u00e9"})", "\xED\xB0\x80\xED\xA0\x80\U0001F600\n\"\u00e9"},
        {R"({"te\u0078t":"\udfff"})", "\xED\xBF\xBF"},
        {R"({"text":"ok","x":"\ud800"})", std::nullopt},  // elsewhere in the line
        {R"({"text":["\ud800"]})", std::nullopt},         // not a string
        {R"({"a":{"text":"\ud800"}})", std::nullopt},     // not the top level
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        LineMends mends;
        EXPECT_TRUE(mendLine(line, mends)) << c.line;
        EXPECT_EQ(mends.text, c.text) << c.line;
    }
}

// Through the reader: other ops read U+FFFD, typed text goes as sent.
class Reader : public SimTest {};

TEST_F(Reader, LoneSurrogatesAreReplacementCharactersExceptInTypedText) {
    world();
    auto replies = rawLine(R"({"id":1,"op":"key","keys":["\udc00x\ud800"]})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["error"], "Unknown key \uFFFDx\uFFFD");

    replies = rawLine(R"({"id":2,"op":"type","text":"\udc00\ud800ab\ud83d\ude00c\ud83d"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"id", 2}, {"ok", true}}));
    auto posts = calls("CGEventPost");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["unicode"], (Json{0xDC00, 0xD800, 'a', 'b', 0xD83D, 0xDE00, 'c', 0xD83D}));
}

TEST_F(Reader, NumbersBeyondTheRangeSaturate) {
    world();
    auto replies = rawLine(R"({"id":1,"op":"move","x":1e400,"y":-123123e100000})");
    ASSERT_EQ(replies.size(), 1u);
    auto posts = calls("CGEventPost");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["x"].get<double>(), std::numeric_limits<double>::max());
    EXPECT_EQ(posts[0]["y"].get<double>(), -std::numeric_limits<double>::max());
}

}  // namespace
