// The MCP server: the Model Context Protocol over standard input and output
// (JSON-RPC 2.0, one message per line), driving the agent's operations in
// process as tools.
#pragma once

// The protocol versions the server speaks, newest first.
extern const char* const MCP_VERSIONS[4];

// Start-up, then the server until standard input ends; never returns.
[[noreturn]] void mcpMain();
