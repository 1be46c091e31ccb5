// libFuzzer target: arbitrary bytes through the MCP server's message path on
// the simulated desktop.
//
// The first line of an input is the world, as for the request fuzzer; every
// further line goes to the server as its reader hands it over. Tool calls
// wait in the server's queue while tools/call lines follow one another (so a
// cancellation can reach them), and run at the next other line or the end.
// Every response written is checked: one JSON-RPC response a line, exactly
// one for each request, none for a notification, each tool call answered in
// the order it came unless it was cancelled, and a tool result whose text is
// its structured content.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "lines/reader.h"
#include "mcp/mcp.h"
#include "platform/sim/sim.h"
#include "tests/fuzz/fuzz_world.h"

namespace {

using fuzz::loadWorld;

int responses = -1;

[[noreturn]] void fault(const char* what, const std::string& line, const std::string& output) {
    std::fprintf(stderr, "FAULT: %s\n  line:   %.400s\n  output: %.400s\n", what, line.c_str(), output.c_str());
    std::abort();
}

// Everything written since the last call, as lines without their LF.
std::vector<std::string> take(const std::string& line) {
    off_t size = ::lseek(responses, 0, SEEK_END);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && ::pread(responses, text.data(), text.size(), 0) != size) std::abort();
    if (::ftruncate(responses, 0) != 0 || ::lseek(responses, 0, SEEK_SET) != 0) std::abort();
    if (!text.empty() && text.back() != '\n') fault("output that does not end a line", line, text);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

bool base64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t end = text.find_last_not_of('=');
    if (text.size() - end - 1 > 2) return false;
    for (size_t i = 0; i <= end; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    }
    return true;
}

// A tool call's result: an error with one text, or the image (a screenshot)
// and a text that is the structured content's JSON.
void checkToolResult(const Json& result, const std::string& line, const std::string& output) {
    auto content = result.find("content");
    if (content == result.end() || !content->is_array() || content->empty()) fault("no content", line, output);
    for (const Json& item : *content) {
        if (!item.is_object()) fault("a content item that is not an object", line, output);
        auto data = item.find("data"), text = item.find("text");
        if (item.value("type", "") == "image") {
            if (item.value("mimeType", "") != "image/jpeg" || data == item.end() || !data->is_string() ||
                !base64(data->get<std::string>()))
                fault("an image that is not Base64 JPEG", line, output);
        } else if (item.value("type", "") != "text" || text == item.end() || !text->is_string()) {
            fault("a content item that is neither image nor text", line, output);
        }
    }
    if (result.value("isError", false)) {
        if (content->size() != 1 || (*content)[0].value("type", "") != "text")
            fault("an error without one text", line, output);
        return;
    }
    const Json& text = content->back();
    auto structured = result.find("structuredContent");
    if (text.value("type", "") != "text" || structured == result.end() || !structured->is_object())
        fault("a success without text and structured content", line, output);
    if (structured->value("ok", Json()) != true) fault("a success whose structured content is not ok", line, output);
    if (Json::parse(text.value("text", ""), nullptr, false) != *structured)
        fault("a text that is not the structured content", line, output);
}

// One response line to the request with that id (null for a message that
// has none the server could take).
Json checkResponse(const std::string& response, const Json& id, const std::string& line) {
    Json message = Json::parse(response, nullptr, false);
    if (!message.is_object()) fault("a response that is not a JSON object", line, response);
    if (message["jsonrpc"] != "2.0") fault("a response without jsonrpc 2.0", line, response);
    if (message["id"] != id) fault("a response to another id", line, response);
    bool result = message.contains("result"), error = message.contains("error");
    if (result == error) fault("not exactly one of result and error", line, response);
    if (error) {
        const Json& e = message["error"];
        if (!e.is_object() || !e.value("code", Json()).is_number_integer() || !e.value("message", Json()).is_string())
            fault("an error without code and message", line, response);
    } else if (!message["result"].is_object()) {
        fault("a result that is not an object", line, response);
    }
    return message;
}

struct Pending {
    Json id;
    std::string line;
};

// Runs every queued call; their responses come in the order they were queued.
void drain(McpServer& server, std::vector<Pending>& pending) {
    while (server.runCall(false)) {
    }
    std::vector<std::string> lines = take("(queued calls)");
    if (lines.size() != pending.size()) {
        std::string all;
        for (const auto& p : pending) all += p.line + "\n";
        fault("not one response for each queued call", all, lines.empty() ? "" : lines[0]);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        Json message = checkResponse(lines[i], pending[i].id, pending[i].line);
        if (message.contains("result")) checkToolResult(message["result"], pending[i].line, lines[i]);
    }
    pending.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    responses = memfd_create("responses", MFD_CLOEXEC);
    if (responses < 0) std::abort();
    sim::traceTo(-1);
    sim::keepTrace(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t lf = input.find('\n');
    sim::reset();
    loadWorld(input.substr(0, lf));
    Agent agent = startAgent();
    McpServer server(agent, responses);
    std::vector<Pending> pending;
    size_t start = lf == std::string::npos ? input.size() : lf + 1;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? input.size() : end + 1;
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\n') bare.pop_back();
        std::string copy = line;
        Json message = parseLine(copy);
        server.onLine(line);
        std::vector<std::string> out = take(bare);

        bool blank = bare.find_first_not_of(" \t\r\n") == std::string::npos;
        auto has = [&](const char* name) { return message.is_object() && message.contains(name); };
        bool request = has("id") && (has("method") || !(has("result") || has("error")));
        bool validId = request && (message["id"].is_string() || message["id"].is_number_integer());
        bool queued = validId && message["jsonrpc"] == "2.0" && message["method"] == "tools/call" &&
                      message["params"].is_object();
        if (blank || (!message.is_discarded() && message.is_object() && !request)) {
            if (!out.empty()) fault("a response to a notification or a response", bare, out[0]);
            if (!blank && !has("id") && message["method"] == "notifications/cancelled" &&
                message["params"].is_object() && message["params"].contains("requestId")) {
                const Json& cancelled = message["params"]["requestId"];
                std::erase_if(pending, [&](const Pending& p) { return p.id == cancelled; });
            }
            continue;
        }
        if (queued) {
            if (!out.empty()) fault("a response to a queued call before it ran", bare, out[0]);
            pending.push_back({message["id"], bare});
            continue;
        }
        if (out.size() != 1) fault("not exactly one response to a request", bare, out.empty() ? "" : out[1]);
        Json response = checkResponse(out[0], validId ? message["id"] : Json(nullptr), bare);
        if (message.is_discarded() && response["error"]["code"] != -32700) fault("no parse error", bare, out[0]);
        drain(server, pending);
    }
    drain(server, pending);
    return 0;
}
