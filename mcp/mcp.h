// The MCP server: the Model Context Protocol over standard input and output
// (JSON-RPC 2.0, one message per line), running the agent's operations in
// process as tools.
#pragma once

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"

// The protocol versions the server speaks, newest first.
extern const char* const MCP_VERSIONS[4];

struct ToolCall;

// One server: its agent and the descriptor its responses go to. Protocol
// requests are answered as they are read; tool calls wait in a queue and run
// one at a time, in the order they came, on whichever thread runs them.
class McpServer {
public:
    McpServer(Agent& agent, int out) : agent_(agent), out_(out) {}

    // Takes one input line (LF included or not): a protocol request is
    // answered at once, a tool call queued, a notification acted on.
    void onLine(std::string& line);
    // No more lines will come: once the queue is empty, runCall says so.
    void endInput();
    // Runs the oldest queued call and writes its response unless it was
    // cancelled meanwhile; when none is queued, waits for one if wait is set.
    // False when there was none to run (and, waiting, input has ended).
    bool runCall(bool wait);

private:
    struct PendingCall {
        Json id;
        Json params;
    };

    void onMessage(const Json& message);
    void cancel(const Json& id);
    void writeParts(std::initializer_list<std::string_view> parts);
    void send(const Json& message);
    void respond(const Json& id, Json result);
    void respondError(const Json& id, int code, std::string_view message);
    void respondTool(const Json& id, ToolCall& call);

    Agent& agent_;
    const int out_;
    // Responses from the reader (protocol requests) and the runner (tool
    // calls) are whole lines: one writer at a time.
    std::mutex writing_;
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<PendingCall> calls_;
    bool inputEnded_ = false;
    // The call in progress, and whether its client has cancelled it.
    std::optional<Json> running_;
    bool runningCancelled_ = false;
};

// Start-up, then the server until standard input ends; never returns.
[[noreturn]] void mcpMain();
