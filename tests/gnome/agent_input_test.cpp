// Which of mutter's registered activities the idle source takes for the
// agent's own input: the spans the agent sent input in, each lasting until
// mutter registered its input, however late. No shell needed.
#include <gtest/gtest.h>

#include "platform/gnome/gnome_context.h"
#include "platform/gnome/gnome_input.h"

namespace {

using platform::gnome::AgentInput;
using ms = std::chrono::milliseconds;

TEST(AgentInput, AnActivityIsTheAgentsWithinASpanUntilItsInputLanded) {
    struct Span {
        int from, to;  // ms
    };
    struct Seen {
        int at;  // when mutter registered an activity, ms
        bool agents;
    };
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::vector<Seen> seen;  // in the order the idle source saw them
    };
    const Case cases[] = {
        {"registered while still being sent", {{0, 0}}, {{5, true}}},
        {"registered long after mutter answered: it landed then",
         {{0, 10}}, {{400, true}, {405, true}, {700, false}}},
        {"a text's events land as long after the first as they took to send",
         {{0, 500}}, {{900, true}, {1350, true}, {1700, false}}},
        {"an earlier span's input landing after the next one started", {{0, 10}, {20, 30}}, {{15, true}, {25, true}}},
        {"before any span: the user's", {{100, 110}}, {{50, false}, {105, true}}},
        {"after the span's input landed: the user's", {{0, 10}}, {{5, true}, {600, false}}},
        {"past the limit for landing: the user's", {{0, 10}}, {{2500, false}}},
    };
    const auto base = AgentInput::Clock::now();
    for (const Case& c : cases) {
        AgentInput agent;
        for (const Span& s : c.spans) agent.sent(base + ms(s.from), base + ms(s.to));
        for (const Seen& s : c.seen) EXPECT_EQ(agent.owns(base + ms(s.at)), s.agents) << c.what << ": at " << s.at;
    }
}

}  // namespace
