// Mixed traffic for the soak tests: every op name with members of every
// kind, unknown ops and junk lines, from a fixed seed; and a pipelined run
// that checks every request gets exactly one reply, in order.
#pragma once

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace soak {

using testing_support::Child;
using testing_support::Json;

const std::vector<std::string> ops = {
    "ping", "status", "request_accessibility", "request_screen", "cursor", "idle",
    "move", "click", "drag", "scroll", "type", "key",
    "frontmost", "app_at", "element_at", "focused", "open_app", "screenshot", "no_such_op"};

// Lines that are not objects: no reply.
const std::vector<std::string> junk = {"", "   ", "[]", "[{\"id\":1,\"op\":\"ping\"}]", "null", "\"ping\"",
                                       "{\"id\":1", "{\"id\":1}{\"id\":2}", "{\"id\":\"a\xff\"", "{'id':1}"};

struct Options {
    // Within the screen and harmless on a real desktop: keys that no window
    // manager binds, applications that don't exist.
    double width = 640, height = 400;
    std::vector<std::vector<std::string>> keys = {{"a"}, {"shift", "b"}, {"return"}, {"escape"}, {"nokey"}, {}};
    std::vector<std::string> appNames = {"com.example.none", "No Such App", "", "../../bin/sh"};
};

class Traffic {
public:
    explicit Traffic(Options options = {}) : options_(std::move(options)), random_(20260101) {}

    // The next request line for id; sometimes a junk line before it.
    std::string next(int64_t id) {
        std::string line;
        if (pick(8) == 0) line += junk[pick(junk.size())] + "\n";
        const std::string& op = ops[pick(ops.size())];
        Json request = {{"id", id}, {"op", op}};
        request["x"] = coordinate(options_.width);
        request["y"] = coordinate(options_.height);
        if (op == "click") {
            request["button"] = std::vector<Json>{"left", "right", "middle", 3, nullptr}[pick(5)];
            request["count"] = static_cast<int>(pick(3)) + 1;
        } else if (op == "drag") {
            request["x2"] = coordinate(options_.width);
            request["y2"] = coordinate(options_.height);
        } else if (op == "scroll") {
            request["dx"] = static_cast<int>(pick(7)) - 3;
            request["dy"] = pick(2) ? Json(static_cast<int>(pick(7)) - 3) : Json("3");
        } else if (op == "type") {
            request["text"] = std::vector<Json>{"soak", "é 👍 e\u0301", "", 42}[pick(4)];
        } else if (op == "key") {
            request["keys"] = options_.keys[pick(options_.keys.size())];
        } else if (op == "open_app") {
            request["name"] = options_.appNames[pick(options_.appNames.size())];
        } else if (op == "screenshot") {
            request["max_width"] = std::vector<Json>{320, 64, 1, 0, -5, "wide"}[pick(6)];
            request["display"] = std::vector<Json>{0, 1, -1, nullptr}[pick(4)];
            request["exclude_pid"] = pick(2) ? Json(1) : Json(nullptr);
        }
        return line + request.dump() + "\n";
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    Json coordinate(double extent) {
        switch (pick(6)) {
        case 0: return nullptr;
        case 1: return "12";
        case 2: return true;
        default: return std::uniform_real_distribution<double>(0, extent - 1)(random_);
        }
    }

    Options options_;
    std::mt19937_64 random_;
};


// Open file descriptors of a process, as "fd -> target".
inline std::vector<std::string> openFileList(pid_t pid) {
    std::vector<std::string> files;
    const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(dirPath.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[256] = {};
            ssize_t n = ::readlink((dirPath + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            files.push_back(std::string(entry->d_name) + " -> " + (n > 0 ? std::string(target, n) : "?"));
        }
        ::closedir(dir);
    }
    return files;
}

inline int openFiles(pid_t pid) { return static_cast<int>(openFileList(pid).size()); }

// Sends the requests with ids first to count - 1 from a writer thread while
// reading the replies; every reply must carry the next id. `sample` runs after
// every `every` replies with the number answered so far. Once it returns, the
// agent has answered everything sent and is idle.
inline void run(Child& agent, Traffic& traffic, int64_t count, int64_t every,
                const std::function<void(int64_t)>& sample, int64_t first = 0) {
    std::thread writer([&] {
        std::string batch;
        for (int64_t id = first; id < count; ++id) {
            batch += traffic.next(id);
            if (batch.size() > 16384 || id + 1 == count) {
                agent.write(batch);
                batch.clear();
            }
        }
    });
    int64_t answered = first;
    for (; answered < count; ++answered) {
        auto line = agent.readLine(std::chrono::seconds(120));
        if (!line) {
            ADD_FAILURE() << "no reply to request " << answered;
            break;
        }
        Json reply = Json::parse(*line, nullptr, false);
        if (!reply.is_object() || reply["id"] != answered || !reply["ok"].is_boolean()) {
            ADD_FAILURE() << "reply " << answered << " out of order or malformed: " << line->substr(0, 200);
            break;
        }
        if ((answered + 1) % every == 0) sample(answered + 1);
    }
    // A stalled agent must not leave the writer blocked forever.
    if (answered < count) agent.kill(SIGKILL);
    writer.join();
    EXPECT_EQ(answered, count);
}

}  // namespace soak
