/*
 * Request helpers that every operation shares. member finds a key in an object request, num reads
 * it as a double, and the trunc functions bound that double as an integer. encodable checks a
 * reply's numbers before it is written.
 */
#include "envelope/envelope.h"

#include <cmath>

bool encodable(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        // Only floats can be NaN or infinite, so every integer type falls through as encodable.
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
        // A boolean counts as a number, so "count": true reads as 1.
        return value->get<bool>() ? 1.0 : 0.0;
    default:
        return std::nullopt;
    }
}

int64_t truncInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact in a double; anything at or past it saturates.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 itself is exact and fits, so only values below it saturate.
    if (value < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

int32_t truncInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return INT32_MAX;
    // Values just above this, such as -2147483648.5, still truncate toward zero to INT32_MIN.
    if (value <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}
