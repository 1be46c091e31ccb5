// Hostile input through the pipe: huge lines, and the end of input while a
// waiting operation runs. For the real agent (no display) and the simulated
// desktop alike.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/process.h"

using namespace testing_support;

namespace {

struct Binary {
    bool sim;
};


class Faults : public ::testing::TestWithParam<Binary> {
protected:
    std::unique_ptr<Child> start(const std::string& world = "{}") {
        if (GetParam().sim)
            return std::make_unique<Child>(
                std::vector<std::string>{DESKHAND_SIM_BIN, "--world", dir_.file("world.json", world)});
        return std::make_unique<Child>(std::vector<std::string>{DESKHAND_BIN},
                                       Env{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    }
    TempDir dir_;
};

constexpr size_t hundredMegabytes = 100u << 20;

TEST_P(Faults, HugeLinesAreAnsweredOrDroppedAndTheirMemoryIsGivenBack) {
    const std::string big(hundredMegabytes, 'x');
    std::string dense = "[0";
    dense.reserve(20u << 20);
    while (dense.size() < (20u << 20)) dense += ",0";
    dense += "]";
    const struct {
        const char* name;
        std::string line;
        bool answered;
    } cases[] = {
        {"object with a 100 MB string", R"({"id":"big","op":"ping","pad":")" + big + "\"}", true},
        {"object with a 100 MB unknown op", R"({"id":"big","op":")" + big + "\"}", true},
        {"array with a 100 MB string", "[\"" + big + "\"]", false},
        {"100 MB of spaces", std::string(hundredMegabytes, ' '), false},
        {"100 MB object cut short", R"({"id":"big","pad":")" + big, false},
        {"object with ten million numbers", R"({"id":"big","op":"ping","pad":)" + dense + "}", true},
    };
    auto agent = start();
    ASSERT_EQ(agent->request({{"id", 0}, {"op", "ping"}})["ok"], true);
    [[maybe_unused]] long baseline = residentKilobytes(agent->pid());
    int next = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent->write(c.line + "\n");
        if (c.answered) {
            auto line = agent->readLine(std::chrono::seconds(120));
            ASSERT_TRUE(line);
            Json reply = Json::parse(*line);
            EXPECT_EQ(reply["id"], "big");
            EXPECT_TRUE(reply["ok"].is_boolean());
        }
        // The next request is answered next: nothing was answered twice or
        // out of turn.
        EXPECT_EQ(agent->request({{"id", next}, {"op", "ping"}}, std::chrono::seconds(120))["id"], next);
        ++next;
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocator keeps freed memory in quarantine; the
        // plain build must be back near where it started.
        long now = residentKilobytes(agent->pid());
        EXPECT_LT(now, baseline + 16 * 1024) << "baseline " << baseline << " kB, now " << now << " kB";
#endif
    }
    agent->closeStdin();
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->stderrText(), "");
}

// The end of input arrives while operations that wait for the platform are
// still to be answered: every reply is written, then the exit status is 0.
TEST_P(Faults, EndOfInputDuringWaitingOperationsAnswersThemFirst) {
    const std::string world = R"({"bundles":{"com.example.notes":"/Applications/Notes.app"},)"
                              R"("displays":[{"frame":{"x":0,"y":0,"width":640,"height":400},"width":1280,"height":800}]})";
    for (const char* last : {R"({"id":2,"op":"open_app","name":"com.example.notes"})",
                             R"({"id":2,"op":"screenshot"})"}) {
        SCOPED_TRACE(last);
        auto agent = start(world);
        // The last request has no LF: the input ends right behind it.
        agent->write(R"({"id":1,"op":"screenshot","max_width":1280})" "\n" + std::string(last));
        agent->closeStdin();
        std::string output = agent->drainStdout(std::chrono::seconds(120));
        EXPECT_EQ(agent->wait(), 0);
        std::istringstream lines(output);
        std::string line;
        std::vector<Json> replies;
        while (std::getline(lines, line)) replies.push_back(Json::parse(line));
        ASSERT_EQ(replies.size(), 2u) << output.substr(0, 300);
        EXPECT_EQ(replies[0]["id"], 1);
        EXPECT_EQ(replies[1]["id"], 2);
        EXPECT_EQ(agent->stderrText(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Agents, Faults, ::testing::Values(Binary{false}, Binary{true}),
                         [](const auto& info) { return std::string(info.param.sim ? "Sim" : "X11NoDisplay"); });

}  // namespace
