// The MCP tools: one per operation a model needs, each with the JSON Schema
// of its arguments, run through the same operation table as a JSON-lines
// request.
#pragma once

#include <optional>
#include <string>

#include "agent/agent.h"

// The tools array of a tools/list result.
const Json& toolList();

// What a tools/call gives: a JSON-RPC error (unknown tool, malformed
// params), or a CallToolResult. A screenshot's image travels apart from the
// result so the writer can send its Base64 text without copying it: when
// `image` is not empty it is the result's first content item.
struct ToolCall {
    std::optional<int> errorCode;
    std::string errorMessage;
    Json result;
    std::string image;
};

// Runs one tools/call: checks the tool and its arguments, then runs its
// operation and turns the reply into the tool's result.
ToolCall callTool(Agent& agent, const Json& params);
