// What every operation answers, and the request helpers every operation
// shares. The lowest of the core's libraries: it includes no other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

// One operation's answer: a success with its result map, or a failure with
// its error text. A front end puts the request's id around it.
struct [[nodiscard]] Reply {
    bool ok = true;
    // A success's members, written after id and ok; one of the same name
    // takes that member's place.
    Json result;
    // A failure's text.
    std::string error;
};

// A success with the result map's members (moved: a screenshot's Base64 text
// is never copied).
inline Reply ok(Json result = Json::object()) { return {true, std::move(result), {}}; }
// A failure: its reply is exactly id, ok false and error.
inline Reply fail(std::string_view message) { return {false, Json(), std::string(message)}; }

// True when every number inside the value is finite, so it can be written as
// JSON; a reply that holds another is dropped whole.
bool encodable(const Json& value);

// A request member, or null when absent. Names are compared exactly.
const Json* member(const Json& request, const char* name);
// A numeric member as a double: numbers, and true/false as 1/0; else absent.
std::optional<double> num(const Json* value);

// Truncation toward zero, saturating at the ends of the range (NaN gives 0).
int64_t truncInt64(double value);
int32_t truncInt32(double value);
