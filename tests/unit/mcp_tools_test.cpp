// The MCP tools against the operation table they run.
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "mcp/mcp_tools.h"

namespace {

TEST(McpTools, EveryToolRunsTheOperationOfItsName) {
    const Json& tools = toolList();
    ASSERT_FALSE(tools.empty());
    for (const Json& tool : tools) {
        const Operation* operation = findOperation(tool["name"].get<std::string>());
        ASSERT_NE(operation, nullptr) << tool["name"];
        // A tool that synthesises input is never announced as read-only.
        if (operation->gated) {
            EXPECT_FALSE(tool.contains("annotations")) << tool["name"];
        }
    }
}

}  // namespace
