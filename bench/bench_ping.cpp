// Requests per second for ping through a pipe, and the agent's resident
// memory as the requests go by. Target: 100,000 pings a second, flat memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"

using namespace testing_support;

namespace {


void bench(const char* label, const std::vector<std::string>& argv, const Env& env) {
    const int total = 100000;
    Child agent(argv, env);
    // Warm up, then measure one batch written by a thread while we read.
    for (int i = 0; i < 1000; ++i) agent.request({{"id", i}, {"op", "ping"}});
    long rssStart = residentKilobytes(agent.pid());
    std::string batch;
    for (int i = 0; i < 10000; ++i) batch += "{\"id\":" + std::to_string(i) + ",\"op\":\"ping\"}\n";
    std::vector<long> curve;
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (int b = 0; b < total / 10000; ++b) agent.write(batch);
    });
    for (int i = 0; i < total; ++i) {
        if (!agent.readLine()) {
            std::printf("%s: reply %d missing\n", label, i);
            break;
        }
        if ((i + 1) % 20000 == 0) curve.push_back(residentKilobytes(agent.pid()));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    std::printf("%-28s %9.0f pings/s  (%d in %.3f s)\n", label, total / seconds, total, seconds);
    std::printf("%-28s RSS after warm-up %ld KiB; every 20,000:", label, rssStart);
    for (long kib : curve) std::printf(" %ld", kib);
    std::printf(" KiB\n");
    agent.closeStdin();
    agent.wait();
}

}  // namespace

int main() {
    TempDir dir;
    std::string world = dir.file("world.json", "{}");
    bench("deskhand-sim", {DESKHAND_SIM_BIN, "--world", world}, {});
    bench("deskhand (no display)", {DESKHAND_BIN}, {{"DISPLAY", std::nullopt}});
}
