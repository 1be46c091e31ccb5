// Start-up, the request loop, the dispatcher and the process-wide values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "agent/envelope.h"
#include "platform/platform.h"

extern const std::string VERSION;
// Marks every event the agent synthesises.
extern const int64_t EVENT_TAG;
// File descriptor the replies go to.
extern int out;
// The shared event source; null when the platform gave none.
extern platform::CGEventSourceRef source;
// Key name → virtual key code.
extern std::unordered_map<std::string, uint16_t> KEYCODES;

// Handles one request object; has written its one reply when it returns.
// A non-empty idText is the id as sent, echoed in place of the parsed id.
void handle(const Json& request, const std::string& idText = {});

// One input line (LF or CR LF removed here) as a JSON value: discarded
// unless it is exactly one JSON text without NUL and nested at most 1000
// deep; ill-formed UTF-8 becomes U+FFFD first.
// Calls onLine with each line of standard input (LF included when there was
// one) until it ends; the line's memory is given back after a huge one.
void readLines(const std::function<void(std::string& line)>& onLine);

struct LineMends;
Json parseLine(std::string& line, LineMends* mends = nullptr);

// Handles one input line: parses it and hands an object to handle; drops
// anything else without a reply.
void handleLine(std::string& line);

// Start-up, then the request loop on its own thread; never returns.
[[noreturn]] void agentMain();

// Sets the process-wide values (also used by in-process tests).
void startUp();
