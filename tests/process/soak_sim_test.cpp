// 200,000 mixed requests on the simulated desktop: every request answered
// once and in order, resident memory flat after warm-up, no descriptor left
// open. The resident-memory curve is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "process/soak_requests.h"

using namespace testing_support;

namespace {

// The simulated desktop, written to world.json and passed with --world; its two displays span x 0
// to 480 (320 + 160) and y 0 to 200, the same as options.width and options.height below.
const char* world = R"({
  "pointer": {"x": 10, "y": 20},
  "apps": [{"pid": 42, "name": "Notes", "bundleId": "com.example.notes", "path": "/Applications/Notes.app"},
           {"pid": 43, "name": "Calc"}],
  "frontmost": 42,
  "windows": [{"kCGWindowLayer": 0, "kCGWindowOwnerPID": 42, "kCGWindowBounds": {"X": 0, "Y": 0, "Width": 300, "Height": 200}},
              {"kCGWindowLayer": 0, "kCGWindowOwnerPID": 43, "kCGWindowBounds": {"X": 200, "Y": 100, "Width": 300, "Height": 200}}],
  "elements": [{"frame": {"x": 0, "y": 0, "width": 100, "height": 30}, "attributes": {"AXRole": "AXButton", "AXTitle": "OK"}},
               {"frame": {"x": 0, "y": 40, "width": 200, "height": 30}, "attributes": {"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField"}}],
  "focused": {"AXRole": "AXTextField", "AXValue": "never reported"},
  "bundles": {"com.example.notes": "/Applications/Notes.app"},
  "displays": [{"frame": {"x": 0, "y": 0, "width": 320, "height": 200}, "width": 320, "height": 200},
               {"frame": {"x": 320, "y": 0, "width": 160, "height": 100}, "width": 160, "height": 100}]
})";

TEST(Soak, SimulatedDesktop) {
    // DESKHAND_SOAK_REQUESTS runs a longer soak by hand.
    const char* wanted = std::getenv("DESKHAND_SOAK_REQUESTS");
    // When the variable is unset the count is 200,000, so every is 20,000: the interval handed to
    // soak::run, one tenth of the run.
    const int64_t count = wanted ? std::atoll(wanted) : 200000;
    const int64_t every = count / 10;
    TempDir dir;
    Child agent({DESKHAND_SIM_BIN, "--world", dir.file("world.json", world)});
    // One ping is answered before the descriptor baseline is read, so files the agent opens while
    // starting up are not counted against it.
    ASSERT_EQ(agent.request({{"id", "warm"}, {"op", "ping"}})["ok"], true);
    int files = soak::openFiles(agent.pid());
    soak::Options options;
    options.width = 480;
    options.height = 200;
    soak::Traffic traffic(options);
    std::map<int64_t, long> rss;
    // Resident kilobytes are stored under the number of requests answered so far; the ordered map
    // keeps the printed curve in request order.
    soak::run(agent, traffic, count, every, [&](int64_t answered) {
        rss[answered] = residentKilobytes(agent.pid());
    });
    std::string curve;
    for (const auto& [answered, kb] : rss) curve += " " + std::to_string(answered) + ":" + std::to_string(kb);
    std::printf("resident kB after n requests:%s\n", curve.c_str());
    // Flat after warm-up: the first fifth may grow, the rest not.
#if !defined(__SANITIZE_ADDRESS__)
    long settled = rss.at(2 * every);
    for (const auto& [answered, kb] : rss) {
        if (answered > 2 * every) {
            // Each later sample may exceed the settled one by at most 1024 kB; a failure message
            // carries the whole curve.
            EXPECT_LE(kb, settled + 1024) << "after " << answered << ":" << curve;
        }
    }
#endif
    // The descriptor count must return to the value read after warm-up.
    EXPECT_EQ(soak::openFiles(agent.pid()), files);
    // Closing stdin lets the agent end by itself; it must then exit with 0 and have written
    // nothing to stderr.
    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
