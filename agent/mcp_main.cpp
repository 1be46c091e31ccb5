// deskhand-mcp: the agent on this machine's desktop as an MCP server.
#include <fcntl.h>
#include <unistd.h>

#include "agent/mcp.h"

int main() {
    // Standard error stays silent whatever a system library might print.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    mcpMain();
}
