#include "agent/envelope.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "agent/agent.h"
#include "platform/process.h"

namespace {

Json requestId;
bool replied = false;
std::function<void(Json&&)> replySink;

// True when every number inside the value is finite, so the line is JSON.
bool encodable(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& item : value)
            if (!encodable(item)) return false;
        return true;
    default:
        return true;
    }
}

// Writes all of it, or ends the process: a host that closed our output has
// no use for anything we still do.
void writeAll(const std::string& bytes) {
    if (!os::writeAll(out, bytes.data(), bytes.size())) os::exitNow(0);
}

// True when the string is printable ASCII without a quote or backslash, so
// its JSON text is the string itself between quotes (a screenshot's Base64).
// Eight bytes at a time: a byte below n in x shows as a high bit in
// (x − n·ones) & ~x & high (a borrow only starts at such a byte).
bool plain(const std::string& text) {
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

// The reply line of one object: id and ok first, then the rest, so a host
// reading by eye sees the envelope before the result.
bool encode(const Json& object, std::string& line) {
    if (!encodable(object)) return false;
    try {
        line.assign(1, '{');
        bool first = true;
        auto add = [&](const std::string& name, const Json& value) {
            if (!first) line += ',';
            first = false;
            // Strings from the system may hold ill-formed UTF-8: U+FFFD stands in.
            line += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
            line += ':';
            // A plain string is copied as it is: the serializer's
            // character-by-character escaping costs most of a large reply.
            if (value.is_string() && plain(value.get_ref<const std::string&>())) {
                line += '"';
                line += value.get_ref<const std::string&>();
                line += '"';
            } else {
                line += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            }
        };
        for (const char* name : {"id", "ok"})
            if (auto it = object.find(name); it != object.end()) add(name, *it);
        for (const auto& [name, value] : object.items())
            if (name != "id" && name != "ok") add(name, value);
        line += "}\n";
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

void beginRequest(Json id) {
    requestId = std::move(id);
    replied = false;
}

bool answered() { return replied; }

void replyTo(std::function<void(Json&& reply)> sink) { replySink = std::move(sink); }

namespace {

// The reply goes to the in-process caller if there is one, else as a line.
void deliver(Json&& object) {
    if (!replySink) return reply(object);
    if (encodable(object)) replySink(std::move(object));
}

}  // namespace

void reply(const Json& object) {
    std::string line;
    if (encode(object, line)) writeAll(line);
}

void ok(Json result) {
    if (replied) return;
    replied = true;
    Json object = {{"id", requestId}, {"ok", true}};
    for (auto it = result.begin(); it != result.end(); ++it) object[it.key()] = std::move(it.value());
    deliver(std::move(object));
}

void fail(std::string_view message) {
    if (replied) return;
    replied = true;
    deliver(Json{{"id", requestId}, {"ok", false}, {"error", message}});
}

const Json* member(const Json& request, const char* name) {
    if (!request.is_object()) return nullptr;
    auto it = request.find(name);
    return it == request.end() ? nullptr : &*it;
}

std::optional<double> num(const Json* value) {
    if (!value) return std::nullopt;
    switch (value->type()) {
    case Json::value_t::number_integer:
        return static_cast<double>(value->get<int64_t>());
    case Json::value_t::number_unsigned:
        return static_cast<double>(value->get<uint64_t>());
    case Json::value_t::number_float:
        return value->get<double>();
    case Json::value_t::boolean:
        return value->get<bool>() ? 1.0 : 0.0;
    default:
        return std::nullopt;
    }
}

int64_t truncInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact in a double; anything at or past it saturates.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

int32_t truncInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return INT32_MAX;
    if (value <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}
