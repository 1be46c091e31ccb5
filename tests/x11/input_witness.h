// Independent witnesses of synthesised input on a private X server: xev
// windows that log every event with the server's timestamp, the server's
// own record of keys and buttons held, and small helpers around them.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/xserver.h"

namespace input_witness {

using namespace testing_support;

// One event as xev reports it.
struct Event {
    std::string type;      // "ButtonPress", "KeyRelease", "MotionNotify" …
    long time = -1;        // server milliseconds
    int rootX = 0, rootY = 0;
    unsigned state = 0;    // modifier and button mask before the event
    int button = 0;
    int keycode = 0;
    std::string keysym;    // its name, e.g. "Control_L"
};

inline std::string describe(const std::vector<Event>& events) {
    std::ostringstream s;
    for (const auto& e : events) {
        s << e.type << " t=" << e.time << " (" << e.rootX << "," << e.rootY << ") state=0x" << std::hex
          << e.state << std::dec;
        if (e.button) s << " button " << e.button;
        if (e.keycode) s << " key " << e.keycode << " " << e.keysym;
        s << "\n";
    }
    return s.str();
}

// An xev window at a root position; reads its log.
class Xev {
public:
    Xev(XServer& x, int left, int top, int width, int height)
        : child_(x.spawn("exec stdbuf -oL xev -geometry " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                         std::to_string(left) + "+" + std::to_string(top) +
                         " -event mouse -event keyboard")) {
        auto first = child_.readLine(std::chrono::seconds(20));
        EXPECT_TRUE(first && first->find("Outer window is") != std::string::npos) << child_.stderrText();
        // Mapped once it can be found by name.
        EXPECT_NE(x.waitForWindow("Event Tester"), 0ul);
    }

    // Reads events until `done` holds for all of them so far, or the time
    // runs out; every event read since the last call.
    std::vector<Event> until(const std::function<bool(const std::vector<Event>&)>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Only whole events count.
            std::vector<Event> whole(events_.begin(), events_.begin() + static_cast<long>(complete_));
            if (done(whole)) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // xev writes the empty line before each event: the last event
            // is whole once the output goes quiet.
            auto line = child_.readLine(std::min(left, std::chrono::milliseconds(100)));
            if (line) parse(*line);
            else complete_ = events_.size();
        }
        std::vector<Event> result(events_.begin(), events_.begin() + static_cast<long>(complete_));
        events_.erase(events_.begin(), events_.begin() + static_cast<long>(complete_));
        complete_ = 0;
        return result;
    }

    // Every event of these types read within the time given.
    std::vector<Event> collect(std::chrono::milliseconds quiet) {
        return until([](const std::vector<Event>&) { return false; }, quiet);
    }

private:
    void parse(const std::string& line) {
        static const std::regex start(R"(^(\w+) event, serial)");
        static const std::regex time(R"(time (\d+))");
        static const std::regex root(R"(root:\((-?\d+),(-?\d+)\))");
        static const std::regex state(R"(state 0x([0-9a-f]+))");
        static const std::regex button(R"(button (\d+))");
        static const std::regex key(R"(keycode (\d+) \(keysym 0x[0-9a-f]+, ([^)]+)\))");
        std::smatch m;
        if (std::regex_search(line, m, start)) {
            events_.push_back(Event{});
            events_.back().type = m[1];
            return;
        }
        if (line.empty()) {
            complete_ = events_.size();
            return;
        }
        if (events_.empty() || line[0] != ' ') return;
        Event& e = events_.back();
        if (std::regex_search(line, m, time)) e.time = std::stol(m[1]);
        if (std::regex_search(line, m, root)) {
            e.rootX = std::stoi(m[1]);
            e.rootY = std::stoi(m[2]);
        }
        if (std::regex_search(line, m, state)) e.state = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
        if (std::regex_search(line, m, button)) e.button = std::stoi(m[1]);
        if (std::regex_search(line, m, key)) {
            e.keycode = std::stoi(m[1]);
            e.keysym = m[2];
        }
        // The line that ends with same_screen holds the last field we read.
        if (line.find("same_screen") != std::string::npos) complete_ = events_.size();
    }

    Child& child_;
    std::vector<Event> events_;
    size_t complete_ = 0;
};

// Only the events of the given types.
inline std::vector<Event> only(const std::vector<Event>& events, std::initializer_list<const char*> types) {
    std::vector<Event> result;
    for (const auto& e : events)
        for (const char* t : types)
            if (e.type == t) result.push_back(e);
    return result;
}

inline size_t count(const std::vector<Event>& events, const char* type) {
    size_t n = 0;
    for (const auto& e : events) n += e.type == type;
    return n;
}

// The keys and buttons the server holds down for the XTEST devices (which
// carry all synthesised input) and for the core devices.
inline std::string held(const XServer& x) {
    std::string state = x.run("xinput query-state 'Virtual core XTEST keyboard'; "
                              "xinput query-state 'Virtual core XTEST pointer'");
    std::string down;
    std::istringstream lines(state);
    for (std::string line; std::getline(lines, line);)
        if (line.find("=down") != std::string::npos) down += line + "\n";
    return down;
}

// The pointer in root coordinates, by xdotool.
inline std::pair<int, int> pointer(const XServer& x) {
    std::string out = x.run("xdotool getmouselocation --shell");
    int px = -1, py = -1;
    std::sscanf(out.c_str(), "X=%d\nY=%d", &px, &py);
    return {px, py};
}

// Locks the keyboard's XKB group (0 is the first layout).
inline void lockGroup(const XServer& x, int group) {
    x.run("/usr/bin/python3 -c \"import ctypes; x = ctypes.CDLL('libX11.so.6'); "
          "x.XOpenDisplay.restype = ctypes.c_void_p; d = ctypes.c_void_p(x.XOpenDisplay(None)); "
          "x.XkbLockGroup(d, 0x100, " + std::to_string(group) + "); x.XSync(d, 0)\"");
}

// The keyboard's effective XKB group.
inline int activeGroup(const XServer& x) {
    std::string out = x.run("/usr/bin/python3 -c \"import ctypes; x = ctypes.CDLL('libX11.so.6'); "
                            "x.XOpenDisplay.restype = ctypes.c_void_p; d = ctypes.c_void_p(x.XOpenDisplay(None)); "
                            "state = ctypes.create_string_buffer(32); x.XkbGetState(d, 0x100, state); "
                            "print(state.raw[0])\"");
    return std::atoi(out.c_str());
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The agent's reply to one request, which must be a plain ok.
inline void expectOk(Child& agent, Json request) {
    request["id"] = "r";
    EXPECT_EQ(agent.request(request), (Json{{"id", "r"}, {"ok", true}})) << request.dump();
}

// How two long texts differ, briefly: their sizes and where they part.
inline std::string difference(const std::string& want, const std::string& got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    size_t from = at < 20 ? 0 : at - 20;
    // Whole characters only.
    auto start = [](const std::string& s, size_t i) {
        while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
        return i;
    };
    from = start(want, from);
    auto around = [&](const std::string& s) { return s.substr(from, start(s, std::min(s.size(), from + 60)) - from); };
    return "wanted " + std::to_string(want.size()) + " bytes, got " + std::to_string(got.size()) +
           "; they part at byte " + std::to_string(at) + ": wanted \"" + around(want) + "\", got \"" + around(got) + "\"";
}

// Every core kept busy three times over while it lives.
struct CpuLoad {
    Child stress{{"/usr/bin/stress-ng", "--cpu", std::to_string(3 * std::thread::hardware_concurrency()),
                  "--timeout", "900", "--quiet"}};
    ~CpuLoad() {
        stress.kill(SIGTERM);
        stress.wait();
    }
};

}  // namespace input_witness
