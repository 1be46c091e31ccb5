// In-process fixture: the agent's logic on the simulated desktop, with the
// replies and the trace read back after each request.
#pragma once

#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "lines/lines.h"
#include "lines/reply_line.h"
#include "platform/sim/sim.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::keepTrace(true);
        replies_ = memfd_create("replies", MFD_CLOEXEC);
        ASSERT_GE(replies_, 0);
    }
    void TearDown() override {
        agent_.reset();
        sim::keepTrace(false);
        sim::reset();
        if (replies_ >= 0) ::close(replies_);
    }

    // Loads a world (merged over the defaults) and starts the agent's values.
    void world(const Json& document = Json::object()) {
        auto error = sim::load(document);
        ASSERT_FALSE(error) << *error;
        agent_.reset();
        agent_.emplace(startAgent());
        sim::traceLog().clear();
        sim::clockMicroseconds = 0;
    }

    // The agent's values, made by the last world().
    Agent& agent() {
        if (!agent_) world();
        return *agent_;
    }

    // Every reply line written while handling one request object.
    std::vector<Json> lines(const Json& request) {
        Agent& started = agent();
        ::ftruncate(replies_, 0);
        ::lseek(replies_, 0, SEEK_SET);
        ::answer(started, replies_, request);
        return readReplies();
    }

    // The one reply to a request (fails the test if there is not exactly one).
    Json request(const Json& request) {
        auto replies = lines(request);
        EXPECT_EQ(replies.size(), 1u) << request.dump();
        return replies.empty() ? Json() : replies[0];
    }

    // Feeds one raw input line through the reader's path.
    std::vector<Json> rawLine(std::string line) {
        Agent& started = agent();
        ::ftruncate(replies_, 0);
        ::lseek(replies_, 0, SEEK_SET);
        handleLine(started, replies_, line);
        return readReplies();
    }

    // Trace lines, optionally only those of one call.
    std::vector<sim::OrderedJson> calls(const std::string& name = "") {
        std::vector<sim::OrderedJson> result;
        for (const auto& line : sim::traceLog())
            if (name.empty() || line["call"] == name) result.push_back(line);
        return result;
    }

    int replies_ = -1;
    std::optional<Agent> agent_;

    // Every reply line written since the last request.
    std::vector<Json> readReplies() {
        off_t size = ::lseek(replies_, 0, SEEK_END);
        std::string text(static_cast<size_t>(size), '\0');
        ::pread(replies_, text.data(), text.size(), 0);
        std::vector<Json> result;
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            EXPECT_NE(lf, std::string::npos) << "reply without LF";
            if (lf == std::string::npos) break;
            result.push_back(Json::parse(text.substr(start, lf - start)));
            start = lf + 1;
        }
        return result;
    }
};
