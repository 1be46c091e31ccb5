// deskhand-sim: the agent on a simulated desktop described by a world file.
//
//   deskhand-sim --world WORLD.json [--trace TRACE.jsonl] [--mcp]
//
// With --mcp it speaks the MCP server's protocol instead of JSON lines.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "lines/lines.h"
#include "mcp/mcp.h"
#include "platform/sim/sim.h"

namespace {

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "deskhand-sim: %s (usage: deskhand-sim --world WORLD.json [--trace TRACE.jsonl] [--mcp])\n",
                 message);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string worldPath;
    std::string tracePath;
    bool mcp = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--mcp") mcp = true;
        else if ((arg == "--world" || arg == "--trace") && i + 1 < argc)
            (arg == "--world" ? worldPath : tracePath) = argv[++i];
        else usage(("unexpected argument " + arg).c_str());
    }
    if (worldPath.empty()) usage("--world is required");
    if (auto error = sim::loadFile(worldPath)) {
        std::fprintf(stderr, "deskhand-sim: %s\n", error->c_str());
        return 2;
    }
    if (!tracePath.empty()) {
#ifdef _WIN32
        // Bytes as written (no CR before LF), and no child inherits it.
        int fd = ::_open(tracePath.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, 0644);
#else
        int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
        if (fd < 0) {
            std::fprintf(stderr, "deskhand-sim: can't write the trace %s: %s\n", tracePath.c_str(),
                         std::strerror(errno));
            return 2;
        }
        sim::traceTo(fd);
    }
    if (mcp) mcpMain();
    linesMain();
}
