#include "lines/reply_line.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/process.h"

namespace {

// True when the string is printable ASCII without a quote or backslash, so
// its JSON text is the string itself between quotes (a screenshot's Base64).
// Eight bytes at a time: a byte below n in x shows as a high bit in
// (x − n·ones) & ~x & high (a borrow only starts at such a byte).
bool plain(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    auto below = [&](uint64_t x, uint64_t n) { return (x - n * ones) & ~x & high; };
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    uint64_t bad = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        bad |= (x & high) | below(x, 0x20) | below(x ^ (0x7F * ones), 1) | below(x ^ ('"' * ones), 1) |
               below(x ^ ('\\' * ones), 1);
    }
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        bad |= !(c >= 0x20 && c < 0x7F && c != '"' && c != '\\');
    }
    return bad == 0;
}

// Appends a string's JSON text. A plain string is copied as it is: the
// serializer's character-by-character escaping costs most of a large reply.
// Strings from the system may hold ill-formed UTF-8: U+FFFD stands in.
void appendText(std::string& line, std::string_view text) {
    if (plain(text)) {
        line += '"';
        line += text;
        line += '"';
    } else {
        line += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

void appendValue(std::string& line, const Json& value) {
    if (value.is_string()) appendText(line, value.get_ref<const std::string&>());
    else line += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends a member's name and colon, after a comma unless it is the first.
void appendName(std::string& line, std::string_view name) {
    if (line.size() > 1) line += ',';
    appendText(line, name);
    line += ':';
}

}  // namespace

bool encodeReply(const Reply& reply, const Json& id, const std::string& idText, std::string& line) {
    static const Json True(true), False(false);
    const Json* result = reply.ok && reply.result.is_object() ? &reply.result : nullptr;
    auto own = [&](const char* name) -> const Json* {
        if (!result) return nullptr;
        auto it = result->find(name);
        return it == result->end() ? nullptr : &*it;
    };
    const Json* ownId = own("id");
    const Json* ownOk = own("ok");
    if (!encodable(ownId ? *ownId : id) || (result && !encodable(*result))) return false;
    try {
        // id and ok first, then the rest, so a host reading by eye sees the
        // envelope before the result.
        line.assign(1, '{');
        appendName(line, "id");
        if (!ownId && !idText.empty()) line += idText;
        else appendValue(line, ownId ? *ownId : id);
        appendName(line, "ok");
        appendValue(line, ownOk ? *ownOk : reply.ok ? True : False);
        if (!reply.ok) {
            appendName(line, "error");
            appendText(line, reply.error);
        } else if (result) {
            for (const auto& [name, value] : result->items()) {
                if (name == "id" || name == "ok") continue;
                appendName(line, name);
                appendValue(line, value);
            }
        }
        line += "}\n";
    } catch (...) {
        return false;
    }
    return true;
}

void writeReply(int out, const Reply& reply, const Json& id, const std::string& idText) {
    std::string line;
    if (!encodeReply(reply, id, idText, line)) return;
    if (!os::writeAll(out, line.data(), line.size())) os::exitNow(0);
}
