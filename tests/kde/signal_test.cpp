// Ending deskhand on a private virtual KWin in the middle of input: a
// SIGTERM during a drag releases the button where the drag had got to.
#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "kde/witness.h"

namespace {

using namespace testing_support;
using kde_witness::Clock;
using kde_witness::Witness;

TEST(KdeSignals, TermDuringADragReleasesTheButton) {
    KWin kwin;
    ASSERT_TRUE(kwin.ok());
    Witness w(kwin, "drag", 100, 100, 600, 400);
    const std::string end = "release 1 550 350";
    // The signal must land while the drag is under way; on a loaded machine
    // the whole drag may be over first, and then the try proves nothing.
    bool landed = false;
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!landed && Clock::now() < deadline) {
        w.clear();
        auto agent = kwin.agent();
        agent->send({{"id", 1}, {"op", "drag"}, {"x", 150}, {"y", 150}, {"x2", 650}, {"y2", 450}});
        bool pressed = false;
        int motions = 0;
        ASSERT_TRUE(w.waitFor([&](const std::string& l) {
            if (l.starts_with("button 1 ")) pressed = true;
            return pressed && l.starts_with("motion ") && ++motions == 3;
        })) << w.log();
        agent->kill(SIGTERM);
        EXPECT_EQ(agent->wait(), 128 + SIGTERM);
        // A reply means the drag had ended before the signal.
        bool finished = agent->readLine(std::chrono::milliseconds(100)).has_value();
        ASSERT_TRUE(w.waitFor([](const std::string& l) { return l.starts_with("release 1 "); })) << w.log();
        if (finished || w.lines().back() == end) continue;
        landed = true;
        auto motion = std::find_if(w.lines().rbegin(), w.lines().rend(),
                                   [](const std::string& l) { return l.starts_with("motion "); });
        ASSERT_NE(motion, w.lines().rend()) << w.log();
        EXPECT_EQ(w.lines().back(), "release 1 " + motion->substr(7)) << w.log();
    }
    EXPECT_TRUE(landed) << "no SIGTERM landed inside a drag within 120 s";
}

}  // namespace
