// The request and reply envelope: the only ways to answer a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

// Starts a request: every ok or fail until the next call answers this id.
void beginRequest(Json id);
// True once the current request has been answered.
bool answered();

// Hands every reply object to an in-process caller instead of writing it
// as a line (replies that can't be encoded are still dropped); an empty
// function restores the line.
void replyTo(std::function<void(Json&& reply)> sink);

// Writes the success reply: id, ok true, then the result map's members
// (moved, so a screenshot's Base64 text is never copied).
void ok(Json result = Json::object());
// Writes the failure reply: exactly id, ok false and error.
void fail(std::string_view message);
// Writes one object as one line on standard output, or nothing if it can't
// be encoded (a non-finite number anywhere in it).
void reply(const Json& object);

// A request member, or null when absent. Names are compared exactly.
const Json* member(const Json& request, const char* name);
// A numeric member as a double: numbers, and true/false as 1/0; else absent.
std::optional<double> num(const Json* value);

// Truncation toward zero, saturating at the ends of the range (NaN gives 0).
int64_t truncInt64(double value);
int32_t truncInt32(double value);
