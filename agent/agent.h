// The agent's operations on one desktop connection, and the table both
// front ends (JSON lines, MCP) run them through.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "envelope/envelope.h"
#include "input/input.h"
#include "platform/platform.h"

// The protocol's version, as ping reports it.
extern const std::string VERSION;

// What the operations share on one desktop connection, made at start-up.
struct Agent {
    Input input;
};
// The agent's values on the connected backend (also for in-process tests).
Agent startAgent();

// One operation: its name in requests; whether it synthesises input, and so
// runs only for a process trusted for Accessibility; and what it does with
// the request and the request's point (x, y, 0 when absent).
struct Operation {
    std::string_view name;
    bool gated;
    Reply (*run)(Agent& agent, const Json& request, platform::CGPoint at);
};
// Every operation, in the protocol's order.
std::span<const Operation> operations();
// The operation of that name; null when there is none.
const Operation* findOperation(std::string_view name);

// Runs one operation on a request: the gate, then the operation. Never
// throws: an exception becomes the reply "internal error".
Reply perform(Agent& agent, const Operation& operation, const Json& request);
// Handles one request object by its op member: the operation's reply, or
// "unknown op". Never throws.
Reply handle(Agent& agent, const Json& request);
