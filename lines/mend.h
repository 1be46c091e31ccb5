// Request lines that are JSON by its grammar but that the JSON reader
// refuses: lone surrogate escapes and numbers beyond the double range.
#pragma once

#include <optional>
#include <string>

// What mending a line changed that the parsed request can't show.
struct LineMends {
    // The top-level id member as sent (white space outside strings left
    // out) when a token in it was mended, so the reply echoes the same
    // value; empty otherwise.
    std::string idText;
    // The top-level text member, lone surrogates kept in their three-byte
    // form (WTF-8), when it held one: typed text sends them as they are.
    std::optional<std::string> text;
};

// Rewrites, byte for byte in place otherwise, each lone surrogate escape
// to \ufffd and each number beyond the double range to the largest finite
// double of its sign. True when anything was rewritten. A line that is not
// JSON stays not JSON: only tokens that are well-formed on their own change.
bool mendLine(std::string& line, LineMends& mends);
