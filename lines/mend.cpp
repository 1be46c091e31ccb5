#include "lines/mend.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// One rewritten token: bytes [at, at + length) of the line become `with`.
struct Mend {
    size_t at;
    size_t length;
    const char* with;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Characters of a number or a literal (true, false, null) and their look-alikes.
bool word(char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

// The value of four hex digits at p, or -1.
int hex4(std::string_view text, size_t p) {
    if (p + 4 > text.size()) return -1;
    int value = 0;
    for (size_t k = p; k < p + 4; ++k) {
        char c = text[k];
        int d = digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

bool high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The low surrogate escaped at p, or -1.
int lowEscape(std::string_view text, size_t p) {
    if (p + 6 > text.size() || text[p] != '\\' || text[p + 1] != 'u') return -1;
    int unit = hex4(text, p + 2);
    return low(unit) ? unit : -1;
}

// True when the token is a number by JSON's grammar (no leading zeros, a
// digit on each side of the point, digits in the exponent).
bool wellFormedNumber(std::string_view s) {
    size_t k = 0, n = s.size();
    auto digits = [&] {
        size_t from = k;
        while (k < n && digit(s[k])) ++k;
        return k > from;
    };
    if (k < n && s[k] == '-') ++k;
    if (k < n && s[k] == '0') ++k;
    else if (!digits()) return false;
    if (k < n && s[k] == '.') {
        ++k;
        if (!digits()) return false;
    }
    if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (!digits()) return false;
    }
    return k == n;
}

// True when a well-formed number lies beyond the double range.
bool overflows(std::string_view s) {
    auto beyond = [&] { return std::isinf(std::strtod(std::string(s).c_str(), nullptr)); };
    if (s.find_first_of("eE") != std::string_view::npos) return beyond();
    // Without an exponent only a long integer part can overflow.
    size_t intDigits = s.find('.');
    if (intDigits == std::string_view::npos) intDigits = s.size();
    return intDigits > 308 && beyond();
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // A lone surrogate comes out in this three-byte form too (WTF-8).
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of a well-formed string token's body (between its quotes),
// lone surrogates in WTF-8.
std::string decodeString(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t k = 0; k < body.size();) {
        if (body[k] != '\\' || k + 1 >= body.size()) {
            out += body[k++];
            continue;
        }
        char e = body[k + 1];
        k += 2;
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            int unit = hex4(body, k);
            if (unit < 0) break;
            k += 4;
            uint32_t cp = static_cast<uint32_t>(unit);
            if (int next = high(unit) ? lowEscape(body, k) : -1; next >= 0) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(next - 0xDC00);
                k += 6;
            }
            appendUtf8(out, cp);
            break;
        }
        default: out += e; break;  // " \ /
        }
    }
    return out;
}

// The value's text without white space outside its strings.
std::string compact(std::string_view value) {
    std::string out;
    bool inString = false;
    for (size_t k = 0; k < value.size(); ++k) {
        char c = value[k];
        if (inString) {
            out += c;
            if (c == '\\' && k + 1 < value.size()) out += value[++k];
            else if (c == '"') inString = false;
        } else if (!blank(c)) {
            out += c;
            inString = c == '"';
        }
    }
    return out;
}

// Which top-level member a key names.
enum class Member { other, id, text };

Member memberOf(std::string_view body) {
    auto of = [](std::string_view name) {
        return name == "id" ? Member::id : name == "text" ? Member::text : Member::other;
    };
    return body.find('\\') == std::string_view::npos ? of(body) : of(decodeString(body));
}

// False when the line surely needs no mending: no escape of a surrogate,
// no digit before an exponent, no run of more than 308 digits. Nearly every
// line is decided here.
bool mayNeedMending(std::string_view s) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (digit(c)) {
            if (++run > 308) return true;
            continue;
        }
        if ((c == 'e' || c == 'E') && run > 0) return true;
        if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) return true;
        run = 0;
    }
    return false;
}

}  // namespace

bool mendLine(std::string& line, LineMends& result) {
    if (!mayNeedMending(line)) return false;
    const std::string_view s = line;
    const size_t n = s.size();
    std::vector<Mend> mends;
    size_t surrogateMends = 0;

    // The top-level object's members, tracked so the id and the text can be
    // found again; the last of two same-named members wins, as in the reader.
    int depth = 0;
    bool sawTop = false, topObject = false, expectKey = false, awaitingValue = false;
    Member key = Member::other, valueMember = Member::other;
    size_t valueStart = 0, lastEnd = 0, mendsBefore = 0, surrogatesBefore = 0;
    bool idMended = false, textLone = false;
    size_t idStart = 0, idEnd = 0, textStart = 0, textEnd = 0;
    auto finishValue = [&] {
        if (valueMember == Member::id) {
            idStart = valueStart, idEnd = lastEnd;
            idMended = mends.size() > mendsBefore;
        } else if (valueMember == Member::text) {
            textStart = valueStart, textEnd = lastEnd;
            textLone = s[valueStart] == '"' && surrogateMends > surrogatesBefore;
        }
        valueMember = Member::other;
    };

    for (size_t i = 0; i < n;) {
        char c = s[i];
        if (blank(c)) {
            ++i;
            continue;
        }
        if (awaitingValue) {
            valueStart = i;
            awaitingValue = false;
        }
        const bool top = depth == 1 && topObject;
        if (c == '"') {
            size_t j = i + 1;
            while (j < n && s[j] != '"') {
                if (s[j] != '\\') {
                    ++j;
                    continue;
                }
                int unit = j + 1 < n && s[j + 1] == 'u' ? hex4(s, j + 2) : -1;
                if (unit < 0) {
                    j += 2;
                } else if (high(unit) && lowEscape(s, j + 6) >= 0) {
                    j += 12;
                } else {
                    if (high(unit) || low(unit)) {
                        mends.push_back({j, 6, "\\ufffd"});
                        ++surrogateMends;
                    }
                    j += 6;
                }
            }
            if (j >= n) return false;  // unterminated: not JSON whatever we do
            if (top && expectKey) {
                key = memberOf(s.substr(i + 1, j - i - 1));
                expectKey = false;
            }
            i = lastEnd = j + 1;
            continue;
        }
        if (word(c)) {
            // The whole run, so "+1e400", "1e400x" or "x1e400" is no number.
            size_t j = i;
            while (j < n && word(s[j])) ++j;
            std::string_view token = s.substr(i, j - i);
            if (wellFormedNumber(token) && overflows(token))
                mends.push_back({i, j - i, c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308"});
            i = lastEnd = j;
            continue;
        }
        if (c == '{' || c == '[') {
            if (!sawTop) sawTop = true, topObject = c == '{';
            if (++depth == 1 && topObject) expectKey = true;
        } else if (c == '}' || c == ']') {
            if (top) finishValue();
            --depth;
        } else if (top && c == ':') {
            awaitingValue = true;
            valueMember = key;
            mendsBefore = mends.size();
            surrogatesBefore = surrogateMends;
            ++i;
            continue;
        } else if (top && c == ',') {
            finishValue();
            expectKey = true;
            ++i;
            continue;
        }
        i = lastEnd = i + 1;
    }
    if (mends.empty()) return false;

    if (idMended) result.idText = compact(s.substr(idStart, idEnd - idStart));
    if (textLone) result.text = decodeString(s.substr(textStart + 1, textEnd - textStart - 2));

    std::string mended;
    mended.reserve(n + 24 * (mends.size() - surrogateMends));
    size_t from = 0;
    for (const Mend& mend : mends) {
        mended.append(s, from, mend.at - from);
        mended += mend.with;
        from = mend.at + mend.length;
    }
    mended.append(s, from, n - from);
    line.swap(mended);
    return true;
}
