// An X server killed in the middle of an input sequence (a long text, a
// drag), and a new one started on the same display number: nothing of the
// rest of that sequence reaches the new server, and the request is answered
// as usual. The new server lets the agent in only once its witness
// (xinput test-xi2 --root) is listening, so nothing can slip past unseen.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <unistd.h>

#include "support/process.h"

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

// A display number nobody uses now, picked from this process's id so that
// tests running side by side don't collide.
int freeDisplayNumber() {
    for (int i = 0; i < 400; ++i) {
        int n = 100 + (::getpid() * 7 + i) % 400;
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
    return -1;
}

// Xvfb servers on one display number that admit only holders of a cookie
// until access is opened to everyone.
class Servers {
public:
    Servers() : number_(freeDisplayNumber()), display_(":" + std::to_string(number_)) {
        auth_ = dir_.path() + "/auth";
        std::random_device random;
        char cookie[33];
        std::snprintf(cookie, sizeof cookie, "%08x%08x%08x%08x", random(), random(), random(), random());
        run("xauth -q -f " + auth_ + " add " + display_ + " . " + cookie + " 2>/dev/null");
    }

    const std::string& display() const { return display_; }
    // What the test's own clients use.
    Env env() const { return {{"DISPLAY", display_}, {"XAUTHORITY", auth_}}; }
    // What the agent uses: no cookie.
    Env agentEnv() const {
        return {{"DISPLAY", display_}, {"XAUTHORITY", dir_.path() + "/none"}, {"NO_AT_BRIDGE", "1"}};
    }

    // Starts a server and waits until it answers; access stays closed.
    void start() {
        server_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/Xvfb", display_, "-auth", auth_, "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"});
        server_->closeStdin();
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (run("xdpyinfo >/dev/null 2>&1 && echo up", env(), false) != "up\n") {
            ASSERT_LT(Clock::now(), deadline) << "Xvfb did not start on " << display_ << ": " << server_->stderrText();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Lets every local client in, the agent too.
    void open() { run("xhost + >/dev/null", env()); }

    // Kills the server without a word to its clients, and waits until it is gone.
    void kill() {
        server_->kill(SIGKILL);
        ASSERT_GE(server_->wait(std::chrono::seconds(20)), 0);
        server_.reset();
    }

private:
    TempDir dir_;
    int number_;
    std::string display_;
    std::string auth_;
    std::unique_ptr<Child> server_;
};

// One event as xinput test-xi2 reports it.
struct XiEvent {
    std::string type;  // "KeyPress", "RawMotion", "ButtonPress" …
    std::string root;  // "x/y" of pointer events, e.g. "33.00/44.00"
    int detail = -1;   // the key or button
};

bool isKey(const XiEvent& e) { return e.type.find("Key") != std::string::npos; }
bool isButton(const XiEvent& e) { return e.type.find("Button") != std::string::npos; }
bool isMotion(const XiEvent& e) { return e.type.find("Motion") != std::string::npos; }

// xinput test-xi2 --root on the current server: every XI2 event there, in
// the server's order.
class Witness {
public:
    explicit Witness(const Servers& servers)
        : child_({"/usr/bin/stdbuf", "-oL", "/usr/bin/xinput", "test-xi2", "--root"}, servers.env()) {}

    // Reads events until one matches (as soon as the lines read of it do),
    // or the deadline passes; every event read before it. found tells
    // whether it came.
    std::vector<XiEvent> until(const std::function<bool(const XiEvent&)>& match, bool& found,
                               std::chrono::seconds within = std::chrono::seconds(30)) {
        std::vector<XiEvent> before;
        found = false;
        auto deadline = Clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return before;
            auto line = child_.readLine(left);
            if (!line) return before;
            if (line->starts_with("EVENT type ")) {
                if (pending_) before.push_back(*pending_);
                XiEvent e;
                auto open = line->find('('), close = line->find(')');
                if (open != std::string::npos && close != std::string::npos)
                    e.type = line->substr(open + 1, close - open - 1);
                pending_ = e;
            } else if (pending_) {
                auto field = line->find_first_not_of(' ');
                if (field == std::string::npos) continue;
                std::string text = line->substr(field);
                if (text.starts_with("root: ")) pending_->root = text.substr(6);
                else if (text.starts_with("detail: ")) pending_->detail = std::atoi(text.c_str() + 8);
            }
            if (pending_ && match(*pending_)) {
                pending_.reset();
                found = true;
                return before;
            }
        }
    }

private:
    Child child_;
    std::optional<XiEvent> pending_;
};

// A witness on the current server, proven to listen by an event of our own
// (a key or a pointer motion), each of whose events it has read.
std::string describe(const std::vector<XiEvent>& events) {
    std::string text;
    for (const auto& e : events) text += e.type + " " + e.root + " " + std::to_string(e.detail) + "\n";
    return text;
}

std::unique_ptr<Witness> listeningWitness(const Servers& servers, bool byKey) {
    auto witness = std::make_unique<Witness>(servers);
    bool found = false;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!found && Clock::now() < deadline) {
        // Repeated until seen: the witness may not have selected its events yet.
        run(byKey ? "xdotool key F1" : "xdotool mousemove 5 5 mousemove 6 6", servers.env());
        witness->until([&](const XiEvent& e) { return byKey ? e.type == "RawKeyRelease" : e.root == "6.00/6.00"; },
                       found, std::chrono::seconds(1));
    }
    EXPECT_TRUE(found) << "xinput never reported our own event";
    return witness;
}

Json parse(const std::optional<std::string>& line) {
    return line ? Json::parse(*line, nullptr, false) : Json();
}

TEST(X11InputSequences, TextCutByALostServerNeverReachesTheNextServer) {
    Servers servers;
    servers.start();
    servers.open();
    Child agent({DESKHAND_BIN}, servers.agentEnv());
    EXPECT_EQ(agent.request({{"op", "status"}}),
              (Json{{"id", nullptr}, {"ok", true}, {"accessibility", true}, {"screen", true}}));
    auto first = listeningWitness(servers, false);

    agent.send({{"id", "text"}, {"op", "type"}, {"text", std::string(5000, 'a')}});
    bool typing = false;
    first->until(isKey, typing);
    ASSERT_TRUE(typing) << "no key of the text reached the first server";
    servers.kill();

    servers.start();
    auto witness = listeningWitness(servers, false);
    servers.open();

    EXPECT_EQ(parse(agent.readLine(std::chrono::seconds(60))), (Json{{"id", "text"}, {"ok", true}}));
    // The next sequence is the first on the new server: everything the
    // witness reports before its motion came from the text.
    EXPECT_EQ(agent.request({{"id", "move"}, {"op", "move"}, {"x", 33}, {"y", 44}}),
              (Json{{"id", "move"}, {"ok", true}}));
    bool moved = false;
    auto before = witness->until([](const XiEvent& e) { return isMotion(e) && e.root == "33.00/44.00"; }, moved);
    ASSERT_TRUE(moved) << "the move after the text never reached the new server; events:\n" << describe(before);
    int leaked = 0;
    for (const auto& e : before) leaked += isKey(e) || isButton(e);
    EXPECT_EQ(leaked, 0) << "keys of the interrupted text reached the new server:\n" << describe(before);

    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
}

TEST(X11InputSequences, DragCutByALostServerNeverReachesTheNextServer) {
    Servers servers;
    servers.start();
    servers.open();
    Child agent({DESKHAND_BIN}, servers.agentEnv());
    EXPECT_EQ(agent.request({{"op", "status"}}),
              (Json{{"id", nullptr}, {"ok", true}, {"accessibility", true}, {"screen", true}}));
    auto first = listeningWitness(servers, true);

    agent.send({{"id", "drag"}, {"op", "drag"}, {"x", 10}, {"y", 10}, {"x2", 600}, {"y2", 400}});
    bool pressed = false;
    first->until(isButton, pressed);
    ASSERT_TRUE(pressed) << "the drag's button never reached the first server";
    servers.kill();

    servers.start();
    auto witness = listeningWitness(servers, true);
    servers.open();

    EXPECT_EQ(parse(agent.readLine(std::chrono::seconds(60))), (Json{{"id", "drag"}, {"ok", true}}));
    // A key sequence follows on the new server: every pointer event before
    // it would be the drag's, its button release included.
    EXPECT_EQ(agent.request({{"id", "key"}, {"op", "key"}, {"keys", {"a"}}}), (Json{{"id", "key"}, {"ok", true}}));
    bool keyed = false;
    auto before = witness->until([](const XiEvent& e) { return e.type == "RawKeyPress" && e.detail == 38; }, keyed);
    ASSERT_TRUE(keyed) << "the key after the drag never reached the new server; events:\n" << describe(before);
    int leaked = 0;
    for (const auto& e : before) leaked += isMotion(e) || isButton(e);
    EXPECT_EQ(leaked, 0) << "the interrupted drag went on on the new server:\n" << describe(before);

    agent.closeStdin();
    EXPECT_EQ(agent.wait(), 0);
}

}  // namespace
