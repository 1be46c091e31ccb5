// The host ends the input while an application launch or a capture is still
// running on a real desktop: the reply is written, then the exit status is 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/xserver.h"

using namespace testing_support;

namespace {

TEST(X11Faults, EndOfInputDuringALaunchOrACaptureAnswersItFirst) {
    XServer x({.width = 800, .height = 600, .windowManager = true});
    ASSERT_TRUE(x.ok());
    TempDir data;
    std::filesystem::create_directories(data.path() + "/applications");
    std::string entry = data.file("applications/deskhand-late.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Deskhand Late\n"
                                  "Exec=xterm -T deskhand-late\n");
    Env env = x.env();
    env["XDG_DATA_HOME"] = data.path();
    env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
    const Json open = {{"id", "open"}, {"op", "open_app"}, {"name", "deskhand-late"}};
    const Json capture = {{"id", "capture"}, {"op", "screenshot"}, {"max_width", 800}};
    // Each input ends right behind its last request, which has no LF.
    for (const auto& order : {std::vector<Json>{capture, open}, std::vector<Json>{open, capture}}) {
        Child agent({DESKHAND_BIN}, env);
        agent.write(order[0].dump() + "\n" + order[1].dump());
        agent.closeStdin();
        std::istringstream output(agent.drainStdout(std::chrono::seconds(60)));
        EXPECT_EQ(agent.wait(), 0);
        std::vector<Json> replies;
        for (std::string line; std::getline(output, line);) replies.push_back(Json::parse(line));
        ASSERT_EQ(replies.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(order[i]["id"]);
            EXPECT_EQ(replies[i]["id"], order[i]["id"]);
            EXPECT_EQ(replies[i]["ok"], true) << replies[i].dump().substr(0, 200);
        }
        Json opened = replies[order[0] == open ? 0 : 1];
        Json captured = replies[order[0] == capture ? 0 : 1];
        EXPECT_EQ(opened["path"], entry);
        EXPECT_EQ(captured["width"], 800);
        EXPECT_GT(captured["jpeg"].get<std::string>().size(), 100u);
        EXPECT_EQ(agent.stderrText(), "");
    }
}

}  // namespace
