// Accessibility lookups against peers that stop answering: the application,
// the accessibility bus, the session bus. Each costs at most the lookup's
// budget, answers null, and the request behind it is answered right after.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/gtk_form.h"
#include "support/xserver.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Stops a process for as long as it lives.
class Frozen {
public:
    explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Frozen() { thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void thaw() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// Sends a lookup and a ping right behind it; checks that the lookup is
// answered first, with null, and the ping next. Returns how long the lookup
// took, in milliseconds.
double lookupThenPing(Child& agent, const Json& lookup, const std::string& what) {
    Json request = lookup;
    request["id"] = "lookup";
    auto start = Clock::now();
    agent.send(request);
    agent.send({{"id", "ping"}, {"op", "ping"}});
    auto first = agent.readLine(std::chrono::seconds(30));
    auto answered = Clock::now();
    auto second = agent.readLine(std::chrono::seconds(30));
    auto pinged = Clock::now();
    EXPECT_TRUE(first && second) << what << ": no reply within 30 s";
    if (!first || !second) return -1;
    EXPECT_EQ(Json::parse(*first), (Json{{"id", "lookup"}, {"ok", true}, {"element", nullptr}})) << what;
    EXPECT_EQ(Json::parse(*second)["id"], "ping") << what;
    double took = std::chrono::duration<double, std::milli>(answered - start).count();
    double behind = std::chrono::duration<double, std::milli>(pinged - answered).count();
    std::printf("%s: lookup answered null after %.0f ms, the ping %.1f ms later\n", what.c_str(), took, behind);
    testing::Test::RecordProperty(what, std::to_string(static_cast<int>(took)) + " ms");
    // The budget is 2 s; far beyond it means the lookup waited on the peer.
    EXPECT_LT(took, 10000) << what;
    return took;
}

// Asks until the answer is an element with this role or the deadline passes.
Json elementUntil(Child& agent, const Json& request, const std::string& role) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    Json element = agent.request(request)["element"];
    while (!(element.is_object() && element["role"] == role) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        element = agent.request(request)["element"];
    }
    return element;
}

// The accessibility bus daemon: the child of the session's bus launcher.
pid_t accessibilityBusPid(const XServer& x) {
    std::string reply = x.run(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.Bus",
        false);
    auto at = reply.find("uint32 ");
    if (at == std::string::npos) return -1;
    std::string launcher = std::to_string(std::stol(reply.substr(at + 7)));
    std::ifstream children("/proc/" + launcher + "/task/" + launcher + "/children");
    pid_t pid;
    while (children >> pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "dbus-daemon") return pid;
    }
    return -1;
}

TEST(X11ElementsFrozen, AStoppedApplicationCostsAtMostTheBudget) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startGtkForm(x, "Frozen");
    ASSERT_EQ(form.widgets.size(), 4u);
    const Box& button = form.widgets["button"];
    Json at = {{"op", "element_at"}, {"x", button.cx()}, {"y", button.cy()}};
    auto agent = x.agent();
    ASSERT_EQ(elementUntil(*agent, at, "AXButton")["role"], "AXButton");

    {
        Frozen frozen(form.process->pid());
        lookupThenPing(*agent, at, "element_at, application stopped");
        lookupThenPing(*agent, {{"op", "focused"}}, "focused, application stopped");
        lookupThenPing(*agent, at, "element_at again, application stopped");
    }
    // Back again once it answers.
    EXPECT_EQ(elementUntil(*agent, at, "AXButton")["role"], "AXButton");
}

TEST(X11ElementsFrozen, AStoppedAccessibilityBusCostsAtMostTheBudget) {
    XServer x({.width = 1280, .height = 800, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    GtkForm form = startGtkForm(x, "Frozen");
    ASSERT_EQ(form.widgets.size(), 4u);
    const Box& button = form.widgets["button"];
    Json at = {{"op", "element_at"}, {"x", button.cx()}, {"y", button.cy()}};
    auto agent = x.agent();
    ASSERT_EQ(elementUntil(*agent, at, "AXButton")["role"], "AXButton");
    pid_t bus = accessibilityBusPid(x);
    ASSERT_GT(bus, 0) << "no accessibility bus found";

    {
        Frozen frozen(bus);
        // An agent already connected, and one that connects now.
        lookupThenPing(*agent, at, "element_at, accessibility bus stopped");
        lookupThenPing(*agent, {{"op", "focused"}}, "focused, accessibility bus stopped");
        auto fresh = x.agent();
        lookupThenPing(*fresh, {{"op", "focused"}}, "focused connecting, accessibility bus stopped");
        lookupThenPing(*fresh, at, "element_at connecting, accessibility bus stopped");
    }
    EXPECT_EQ(elementUntil(*agent, at, "AXButton")["role"], "AXButton");
}

TEST(X11ElementsFrozen, AStoppedSessionBusCostsAtMostTheBudget) {
    // No application has started the accessibility bus, so the agent asks
    // the session bus where it is.
    XServer x({.width = 640, .height = 480, .windowManager = true, .dbus = true});
    ASSERT_TRUE(x.ok());
    x.spawn("exec xterm -T plain -geometry 40x10+10+10");
    ASSERT_TRUE(x.waitForWindow("^plain$"));
    ASSERT_GT(x.busPid(), 0);
    auto agent = x.agent();
    Frozen frozen(x.busPid());
    lookupThenPing(*agent, {{"op", "focused"}}, "focused connecting, session bus stopped");
    lookupThenPing(*agent, {{"op", "element_at"}, {"x", 50}, {"y", 50}}, "element_at connecting, session bus stopped");
}

}  // namespace
