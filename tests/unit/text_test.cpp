// Text helpers: every limit counts grapheme clusters.
#include <gtest/gtest.h>

#include "text/text.h"

namespace {

// Limits count grapheme clusters, not bytes or code points: an n past the end returns the whole
// text, and n of 0 or empty text gives "". Four regional indicators make two flags, so n = 1 keeps
// the first pair.
TEST(Text, FirstCharactersKeepsClustersWhole) {
    const struct {
        std::string text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"hello", 3, "hel"},
        {"hello", 5, "hello"},
        {"hello", 9, "hello"},
        {"", 3, ""},
        {"abc", 0, ""},
        {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},                   // combining accents
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},  // ZWJ family
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, "\U0001F1EB\U0001F1F7"},  // flags
        {"\r\nab", 1, "\r\n"},
        {"中文字", 2, "中文"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstCharacters(c.text, c.n), c.expected) << c.text << " " << c.n;
    // The e with its combining acute is one cluster and the thumbs-up with its skin-tone modifier
    // is another, so the count is 3.
    EXPECT_EQ(characterCount("e\u0301\U0001F44D\U0001F3FDa"), 3u);
}

// The full mapping can make the result longer than the input and can depend on a letter's place in
// the word.
TEST(Text, LowercaseIsTheFullDefaultMapping) {
    EXPECT_EQ(lowercase("ShIfT"), "shift");
    EXPECT_EQ(lowercase("F12"), "f12");
    EXPECT_EQ(lowercase("\u0130"), "i\u0307");  // İ → i + combining dot (full mapping)
    EXPECT_EQ(lowercase("ΣΑΣ"), "σας");         // final sigma
    EXPECT_EQ(lowercase("\u1E9E"), "ß");
}

// Only tabs and Unicode space separators such as the no-break, ideographic and em spaces are
// stripped, and only at the two ends.
TEST(Text, TrimRemovesSpaceSeparatorsAndTabsOnly) {
    EXPECT_EQ(trimWhitespace(" \t\u00A0\u3000 Safari \u2003\t"), "Safari");
    EXPECT_EQ(trimWhitespace("\nSafari\n"), "\nSafari\n");  // line breaks stay
    EXPECT_EQ(trimWhitespace("  "), "");
    EXPECT_EQ(trimWhitespace("a b"), "a b");
}

TEST(Text, Utf16RoundTripAndReplacement) {
    EXPECT_EQ(utf16("a😀"), (std::u16string{u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(utf8(u"a😀é"), "a😀é");
    EXPECT_EQ(utf8(std::u16string{u'a', 0xD83D}), "a\uFFFD");  // a lone surrogate
    // Each broken sequence becomes one U+FFFD: the lone 0xff, the 0xc3 cut off by '(', and the
    // two-byte start of a three-byte character at the end.
    std::string bad = "ok\xff\xc3(\xe2\x82";
    sanitizeUtf8(bad);
    EXPECT_EQ(bad, "ok\uFFFD\uFFFD(\uFFFD");
    std::string good = "déjà vu 😀";
    sanitizeUtf8(good);
    EXPECT_EQ(good, "déjà vu 😀");
}

// Surrogate code points written as three bytes (ED A0..BF xx) come back as their lone UTF-16 unit,
// in the order given, even a low unit before a high one.
TEST(Text, LoneSurrogatesKeptFromTheirThreeByteForm) {
    const struct {
        std::string text;
        std::u16string units;
    } cases[] = {
        {"ab\xED\xA0\xBD", {u'a', u'b', 0xD83D}},
        {"\xED\xB0\x80\xED\xA0\x80", {0xDC00, 0xD800}},
        {"\xED\xBF\xBFz\U0001F600", {0xDFFF, u'z', 0xD83D, 0xDE00}},
        {"\xED\x9F\xBF", {0xD7FF}},  // the last code point before them
        {"\xED\xA0", {0xFFFD, 0xFFFD}},  // cut short: ill-formed as ever
        {"x\xff\xED\xA0\x80\xc3", {u'x', 0xFFFD, 0xD800, 0xFFFD}},
        {"plain", u"plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16KeepingSurrogates(c.text), c.units) << c.text;
}

// A lone surrogate is one cluster, and so are e with its accent and a paired surrogate. Four
// clusters therefore take the first six units, and nine clusters, more than the text has, take it
// all.
TEST(Text, FirstCharactersOfUnitsCountsALoneSurrogateAsOne) {
    const std::u16string text = {0xD83D, u'e', 0x0301, 0xD83D, 0xDE00, 0xDC00, u'x'};
    EXPECT_EQ(firstCharacters(text, 1), (std::u16string{0xD83D}));
    EXPECT_EQ(firstCharacters(text, 2), (std::u16string{0xD83D, u'e', 0x0301}));
    EXPECT_EQ(firstCharacters(text, 3), (std::u16string{0xD83D, u'e', 0x0301, 0xD83D, 0xDE00}));
    EXPECT_EQ(firstCharacters(text, 4), text.substr(0, 6));
    EXPECT_EQ(firstCharacters(text, 9), text);
}

}  // namespace
