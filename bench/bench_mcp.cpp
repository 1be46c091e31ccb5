// What MCP costs on top of the JSON-lines agent: the round trip of `cursor`
// and `screenshot` through a pipe, one call at a time, by the agent and by
// the MCP server on the same desktop (simulated, then a private Xvfb).
// Target: under 0.2 ms added per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/xserver.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

const std::string MCP_BIN = DESKHAND_BUILD_DIR "/deskhand-mcp";

// The value below which the given fraction of the times lie.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// The request line for one call, JSON lines or MCP.
std::string lineRequest(const std::string& op, int id) {
    return "{\"id\":" + std::to_string(id) + ",\"op\":\"" + op + "\"}\n";
}
std::string mcpRequest(const std::string& op, int id) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
           ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + op + "\",\"arguments\":{}}}\n";
}

// The round-trip time of one call in milliseconds, and the reply's length
// (to show both servers carried the same image).
std::pair<double, size_t> roundTrip(Child& server, const std::string& request) {
    auto start = Clock::now();
    server.write(request);
    auto reply = server.readLine();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!reply) {
        std::printf("  no reply\n");
        std::exit(1);
    }
    return {ms, reply->size()};
}

// The two servers take turns call by call, so drift and the neighbours'
// load hit both alike.
void compare(const char* desktop, const std::vector<std::string>& lines, const std::vector<std::string>& mcp,
             const Env& env, const std::string& op, int n) {
    Child agent(lines, env);
    Child server(mcp, env);
    server.write(
        "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    server.readLine();
    std::vector<double> a, b;
    size_t aBytes = 0, bBytes = 0;
    for (int i = -n / 10; i < n; ++i) {  // the first tenth warms up
        auto [ta, na] = roundTrip(agent, lineRequest(op, i));
        auto [tb, nb] = roundTrip(server, mcpRequest(op, i));
        if (i < 0) continue;
        a.push_back(ta);
        b.push_back(tb);
        aBytes = na;
        bBytes = nb;
    }
    // The median, and the tenth percentile, which the neighbours' load
    // disturbs least.
    double ma = quantile(a, 0.5), mb = quantile(b, 0.5), fa = quantile(a, 0.1), fb = quantile(b, 0.1);
    std::printf("%-10s %-11s JSON lines %8.3f ms  MCP %8.3f ms  added %+7.3f ms  (10th percentile: %.3f / %.3f, "
                "added %+.3f; %d calls each; replies %zu / %zu bytes)\n",
                desktop, op.c_str(), ma, mb, mb - ma, fa, fb, fb - fa, n, aBytes, bBytes);
    agent.closeStdin();
    server.closeStdin();
    agent.wait();
    server.wait();
}

}  // namespace

int main() {
    TempDir dir;
    std::string world = dir.file("world.json", "{}");
    std::vector<std::string> sim = {DESKHAND_SIM_BIN, "--world", world};
    std::vector<std::string> simMcp = {DESKHAND_SIM_BIN, "--world", world, "--mcp"};
    compare("simulated", sim, simMcp, {}, "cursor", 20000);
    compare("simulated", sim, simMcp, {}, "screenshot", 2000);

    XServer x({.width = 1920, .height = 1080});
    if (!x.ok()) {
        std::printf("Xvfb could not be started: no X11 figures\n");
        return 1;
    }
    // A busy picture fills the screen, so the JPEG is as large as a real
    // desktop's (a blank one encodes to almost nothing).
    // (display exits with 1 after setting the root window's background.)
    x.run("convert -size 1920x1080 plasma:fractal -blur 0x1 " + dir.path() + "/busy.png && display -window root " +
              dir.path() + "/busy.png",
          false);
    compare("X11", {DESKHAND_BIN}, {MCP_BIN}, x.env(), "cursor", 10000);
    compare("X11", {DESKHAND_BIN}, {MCP_BIN}, x.env(), "screenshot", 500);
}
