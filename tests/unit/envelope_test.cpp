#include "harness.h"

namespace {

class Envelope : public SimTest {};

TEST_F(Envelope, PingAnswersVersionAndPid) {
    Json reply = request({{"id", 3}, {"op", "ping"}});
    EXPECT_EQ(reply, (Json{{"id", 3}, {"ok", true}, {"version", "1"}, {"pid", ::getpid()}}));
}

}  // namespace
