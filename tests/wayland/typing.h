// Text for the typing tests, and a foot terminal that writes what it is
// typed into a file.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/sway.h"

namespace wayland_witness {

// A mixed text of `count` code points: ASCII, accented Latin, Greek,
// Cyrillic, CJK, emoji, combining marks, tabs and newlines (no line longer
// than 60 characters).
inline std::u32string mixedText(size_t count) {
    const std::u32string pieces[] = {
        U"The quick brown fox, 0123456789 !?@#$%^&*()[]{}<>~`|\\/'\";:",
        U"é à ç ñ ß ø Å Ÿ œ", U"αβγδ ΩΣΦ", U"жЯщЮ ёЁ", U"日本語 中文 한국어", U"😀🎉👍🏽🚀",
        U"e\u0301 a\u0308 n\u0303", U"\t", U"\n"};
    std::u32string text;
    size_t column = 0;
    for (size_t i = 0; text.size() < count; ++i) {
        for (char32_t c : pieces[(i * 7) % std::size(pieces)]) {
            if (text.size() >= count) break;
            if (c == U'\n') column = 0;
            else if (++column > 60) {
                text += U'\n';
                column = 0;
                if (text.size() >= count) break;
            }
            text += c;
        }
    }
    return text;
}

using testing_support::utf8;

inline std::u16string utf16(const std::u32string& s) {
    std::u16string out;
    for (char32_t c : s) {
        if (c < 0x10000) out += char16_t(c);
        else {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// foot running `cat > file` in a terminal without line editing or echo, so
// every typed byte reaches the file as it comes (Return as '\n').
class FootCat {
public:
    FootCat(testing_support::Sway& sway, const std::string& title)
        : file_(sway.scratch() + "/" + title + ".txt") {
        sway.spawn("exec foot --title=" + title + " sh -c " +
                   testing_support::shellQuote("stty -icanon -echo; exec cat > " + file_));
        EXPECT_TRUE(sway.waitForWindow(title)) << "foot did not show";
        EXPECT_TRUE(sway.waitForFocus(title)) << "foot did not take the focus";
        // cat is reading once the file exists.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::ifstream(file_) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Waits until the file holds at least `bytes` bytes, or the deadline; its contents.
    std::string waitFor(size_t bytes, std::chrono::milliseconds deadline = std::chrono::seconds(60)) const {
        auto end = std::chrono::steady_clock::now() + deadline;
        std::string got;
        for (;;) {
            got = readFile(file_);
            if (got.size() >= bytes || std::chrono::steady_clock::now() > end) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::string contents() const { return readFile(file_); }

private:
    std::string file_;
};

}  // namespace wayland_witness
