#include "mcp/mcp.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "lines/reader.h"
#include "mcp/mcp_tools.h"
#include "platform/process.h"

const char* const MCP_VERSIONS[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

constexpr const char* instructions =
    "deskhand operates this computer's desktop. Take a screenshot to see a display; its text item maps image "
    "pixels to global screen points, the coordinates every other tool takes. Then click, type, key, scroll, drag "
    "or move, and take another screenshot to see the effect. element_at and focused name the control under a "
    "point or with the keyboard focus.";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json initializeResult(const Json& params) {
    std::string version = MCP_VERSIONS[0];
    if (params.is_object()) {
        auto asked = params.find("protocolVersion");
        if (asked != params.end() && asked->is_string())
            for (const char* known : MCP_VERSIONS)
                if (*asked == known) version = known;
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", "deskhand"}, {"version", VERSION}}},
            {"instructions", instructions}};
}

}  // namespace

// Writes the parts one after another as one line's bytes, or ends the
// process: a client that closed our output has no use for anything we still
// do.
void McpServer::writeParts(std::initializer_list<std::string_view> parts) {
    std::lock_guard lock(writing_);
    for (std::string_view part : parts)
        if (!os::writeAll(out_, part.data(), part.size())) os::exitNow(0);
}

void McpServer::send(const Json& message) {
    std::string line = dump(message);
    line += '\n';
    writeParts({line});
}

void McpServer::respond(const Json& id, Json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void McpServer::respondError(const Json& id, int code, std::string_view message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// A tool call's response. With an image, the Base64 text goes to the pipe
// straight from the reply that carried it: the line is written in pieces
// around it.
void McpServer::respondTool(const Json& id, ToolCall& call) {
    if (call.errorCode) return respondError(id, *call.errorCode, call.errorMessage);
    if (call.image.empty()) return respond(id, std::move(call.result));
    std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + dump(id) +
                       ",\"result\":{\"content\":[{\"type\":\"image\",\"mimeType\":\"image/jpeg\",\"data\":\"";
    std::string tail = "\"}";
    for (const Json& item : call.result["content"]) tail += "," + dump(item);
    tail += "]";
    for (const auto& [name, value] : call.result.items())
        if (name != "content") tail += "," + dump(name) + ":" + dump(value);
    tail += "}}\n";
    writeParts({head, call.image, tail});
}

// ---- Tool calls run one at a time, in the order they came ----

bool McpServer::runCall(bool wait) {
    PendingCall call;
    {
        std::unique_lock lock(queueLock_);
        if (wait) queueChanged_.wait(lock, [&] { return !calls_.empty() || inputEnded_; });
        if (calls_.empty()) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
        running_ = call.id;
        runningCancelled_ = false;
    }
    ToolCall result;
    try {
        result = callTool(agent_, call.params);
    } catch (const std::exception&) {
        // A call never ends the server; it still gets its one response.
        result = {-32603, "Internal error", {}, {}};
    }
    bool cancelled;
    {
        std::lock_guard lock(queueLock_);
        cancelled = runningCancelled_;
        running_.reset();
    }
    // A cancelled call still ran to its end (an input sequence is never
    // cut short), but its client wants no response.
    if (!cancelled) respondTool(call.id, result);
    return true;
}

void McpServer::endInput() {
    std::lock_guard lock(queueLock_);
    inputEnded_ = true;
    queueChanged_.notify_one();
}

// Forgets a call the client no longer wants: a waiting one never runs.
void McpServer::cancel(const Json& id) {
    std::lock_guard lock(queueLock_);
    if (running_ && *running_ == id) runningCancelled_ = true;
    std::erase_if(calls_, [&](const PendingCall& call) { return call.id == id; });
}

// ---- Messages, read and answered on the reader ----

void McpServer::onMessage(const Json& message) {
    if (message.is_discarded()) return respondError(nullptr, -32700, "Parse error");
    if (!message.is_object()) return respondError(nullptr, -32600, "Invalid Request");
    auto idMember = message.find("id");
    auto method = message.find("method");
    bool hasId = idMember != message.end();
    // Responses to requests of ours: the server sends none, so nothing waits.
    if (method == message.end() && hasId && (message.contains("result") || message.contains("error"))) return;
    Json params = message.value("params", Json());
    if (!hasId) {
        // A notification is never answered, whatever it holds.
        if (method != message.end() && *method == "notifications/cancelled" && params.is_object() &&
            params.contains("requestId"))
            cancel(params["requestId"]);
        return;
    }
    const Json& id = *idMember;
    if (!id.is_string() && !id.is_number_integer()) return respondError(nullptr, -32600, "Invalid Request");
    if (message.value("jsonrpc", Json()) != "2.0" || method == message.end() || !method->is_string())
        return respondError(id, -32600, "Invalid Request");
    if (!params.is_null() && !params.is_object())
        return respondError(id, -32602, "Invalid params: params must be an object");

    const std::string& name = method->get_ref<const std::string&>();
    if (name == "initialize") return respond(id, initializeResult(params));
    if (name == "ping") return respond(id, Json::object());
    if (name == "tools/list") return respond(id, {{"tools", toolList()}});
    if (name == "tools/call") {
        if (!params.is_object()) return respondError(id, -32602, "Invalid params: tools/call needs the tool's name");
        std::lock_guard lock(queueLock_);
        calls_.push_back({id, std::move(params)});
        queueChanged_.notify_one();
        return;
    }
    respondError(id, -32601, "Method not found");
}

void McpServer::onLine(std::string& line) {
    // Blank lines carry no message.
    try {
        if (line.find_first_not_of(" \t\r\n") != std::string::npos) onMessage(parseLine(line));
    } catch (const std::exception&) {
        // Only memory running out gets here; the server goes on.
    }
}

void mcpMain() {
    // A closed output must show as a failed write, not kill us mid-request.
    os::ignoreBrokenPipes();
    // One memory arena, as for the JSON-lines agent: the runner's large
    // buffers (a screenshot's pixels) are then reused, where a thread arena
    // would give them back and fault them in again on every call.
    os::useOneMemoryArena();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Agent agent = startAgent();
    McpServer server(agent, os::standardOutput());
    // Tool calls run on one thread, messages are read on another; the main
    // thread runs the platform's loop.
    std::thread([&] {
        while (server.runCall(true)) {
        }
        // Every call read has been answered: a clean end.
        os::exitNow(0);
    }).detach();
    std::thread([&] {
        // Protocol requests are answered at once, tool calls queued.
        readLines([&](std::string& line) { server.onLine(line); });
        server.endInput();
    }).detach();
    platform::runMainRunLoop();
}
