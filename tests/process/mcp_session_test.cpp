// The MCP server through pipes, in C++ so the sanitizer build runs it too:
// one session with every tool and the malformed messages, checked message by
// message; the node tests drive it with the official client.
#include <gtest/gtest.h>

#include <map>

#include "support/process.h"

using namespace testing_support;

namespace {

Json call(int id, const std::string& tool, Json arguments) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
            {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
}

// Every response line of a whole session, in order, and a clean exit.
std::vector<Json> session(const std::vector<std::string>& args, const std::string& input) {
    Child server(args);
    server.write(input);
    server.closeStdin();
    std::string output = server.drainStdout();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.stderrText(), "");
    std::vector<Json> responses;
    size_t start = 0;
    for (size_t lf; (lf = output.find('\n', start)) != std::string::npos; start = lf + 1) {
        responses.push_back(Json::parse(output.substr(start, lf - start), nullptr, false));
        EXPECT_FALSE(responses.back().is_discarded()) << output.substr(start, lf - start).substr(0, 200);
    }
    EXPECT_EQ(start, output.size()) << "a response without its LF";
    return responses;
}

TEST(McpSession, EveryToolAndEveryKindOfErrorInOneSession) {
    TempDir dir;
    std::string world = dir.file("world.json", R"({"apps":[{"pid":7,"name":"Seven"}],"frontmost":7,
        "displays":[{"frame":{"x":0,"y":0,"width":800,"height":600},"width":1600,"height":1200}]})");
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
        "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
    // Tool calls: id, tool, arguments, and the response's text (exact).
    struct Case {
        std::string tool;
        Json arguments;
        std::string text;
        bool isError;
    };
    const std::vector<Case> cases = {
        {"status", Json::object(), R"({"accessibility":true,"ok":true,"screen":true})", false},
        {"move", {{"x", 3}, {"y", 4}}, R"({"ok":true})", false},
        {"cursor", Json::object(), R"({"ok":true,"x":3.0,"y":4.0})", false},
        {"idle", Json::object(), R"({"ok":true,"seconds":0.0})", false},
        {"click", {{"x", 1}, {"y", 2}, {"count", 3}}, R"({"ok":true})", false},
        {"drag", {{"x", 1}, {"y", 2}, {"x2", 3}, {"y2", 4}}, R"({"ok":true})", false},
        {"scroll", {{"x", 1}, {"y", 2}, {"dy", 5}}, R"({"ok":true})", false},
        {"type", {{"text", "Grüße\n"}}, R"({"ok":true})", false},
        {"key", {{"keys", {"cmd", "q"}}}, R"({"ok":true})", false},
        {"key", {{"keys", {"cmd"}}}, "A chord needs one non-modifier key.", true},
        {"frontmost", Json::object(), R"({"app":{"name":"Seven","pid":7},"ok":true})", false},
        {"app_at", {{"x", 1}, {"y", 1}}, R"({"app":null,"ok":true})", false},
        {"element_at", {{"x", 1}, {"y", 1}}, R"({"element":null,"ok":true})", false},
        {"focused", Json::object(), R"({"element":null,"ok":true})", false},
        {"open_app", {{"name", "Nope"}}, "No app named Nope was found.", true},
        {"move", {{"x", "3"}, {"y", 4}}, "Input validation error: Invalid arguments for tool move: x must be a number",
         true},
        {"screenshot", {{"max_width", 400}},
         R"({"display":{"height":600.0,"width":800.0,"x":0.0,"y":0.0},"displays":1,"height":300,"ok":true,"width":400})",
         false},
    };
    for (size_t i = 0; i < cases.size(); ++i) input += call(static_cast<int>(i + 1), cases[i].tool, cases[i].arguments).dump() + "\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":90,\"method\":\"tools/call\",\"params\":{\"name\":\"fly\"}}\n"
             "not json\n"
             "{\"jsonrpc\":\"2.0\",\"id\":91,\"method\":\"nope\"}\n";

    auto responses = session({DESKHAND_SIM_BIN, "--world", world, "--mcp"}, input);
    ASSERT_EQ(responses.size(), 1 + cases.size() + 3);
    EXPECT_EQ(responses[0]["result"]["protocolVersion"], "2024-11-05");
    // Protocol errors come from the reader at once, tool calls from the worker
    // in their order: sort the tool calls out by id.
    std::map<Json, Json> byId;
    for (size_t i = 1; i < responses.size(); ++i) byId[responses[i]["id"]] = responses[i];
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].tool + " " + cases[i].arguments.dump());
        const Json& result = byId[Json(i + 1)]["result"];
        const Json& content = result["content"];
        const Json& text = content.back();
        EXPECT_EQ(text["type"], "text");
        EXPECT_EQ(text["text"], cases[i].text);
        EXPECT_EQ(result.value("isError", false), cases[i].isError);
        if (cases[i].tool == "screenshot") {
            ASSERT_EQ(content.size(), 2u);
            EXPECT_EQ(content[0]["type"], "image");
            EXPECT_EQ(content[0]["mimeType"], "image/jpeg");
            const std::string& data = content[0]["data"].get_ref<const std::string&>();
            // Base64 of a JPEG: it starts with the SOI and APP0 markers.
            EXPECT_EQ(data.substr(0, 4), "/9j/");
            EXPECT_EQ(data.size() % 4, 0u);
            EXPECT_EQ(result["structuredContent"], Json::parse(cases[i].text));
        }
    }
    EXPECT_EQ(byId[Json(90)]["error"]["code"], -32602);
    EXPECT_EQ(byId[Json(nullptr)]["error"]["code"], -32700);
    EXPECT_EQ(byId[Json(91)]["error"]["code"], -32601);
}

// The real agent as an MCP server, by flag and by name, on the backend the
// flags choose: no desktop here, so state is all false and input refused.
TEST(McpSession, DeskhandServesMcpByFlagOrByName) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"move","arguments":{"x":1,"y":2}}})"
        "\n";
    const std::vector<std::vector<std::string>> commands = {
        {DESKHAND_BIN, "--mcp", "--backend", "none"},
        {DESKHAND_BIN, "--backend=none", "--mcp"},
        {DESKHAND_BIN "-mcp", "--backend", "none"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        auto responses = session(command, input);
        ASSERT_EQ(responses.size(), 2u);
        EXPECT_EQ(responses[0]["result"]["content"][0]["text"], R"({"accessibility":false,"ok":true,"screen":false})");
        EXPECT_EQ(responses[1]["result"]["content"][0]["text"], "accessibility");
        EXPECT_EQ(responses[1]["result"]["isError"], true);
    }
}

}  // namespace
