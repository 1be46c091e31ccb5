// Child processes for tests: the agent with pipes on all three standard
// streams, and helpers that run commands.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

using Json = nlohmann::json;

// Environment changes for a child: name → value (an empty optional unsets).
using Env = std::map<std::string, std::optional<std::string>>;

class Child {
public:
    // Starts argv[0] with pipes on stdin, stdout and stderr.
    Child(const std::vector<std::string>& argv, const Env& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Writes bytes to the child's stdin (all of them).
    void write(const std::string& bytes);
    // The same, for a child that may already have exited: false when it has.
    bool tryWrite(const std::string& bytes);
    // Sends one request object as a line.
    void send(const Json& request) { write(request.dump() + "\n"); }
    void closeStdin();
    void closeStdout();

    // The next stdout line without its LF, or none at end of output or timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends one request and parses the one reply line.
    Json request(const Json& request, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Waits for the exit; the exit status, or 128 + signal, or -1 on timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Everything the child wrote on stderr so far (reads what is pending).
    std::string stderrText();
    // Everything left on stdout until it closes.
    std::string drainStdout(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    void kill(int signal);

private:
    void pump(int fd, std::string& into, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_;
    bool outClosed_ = false;
    int status_ = -1;
};

// Calls ready() until it returns true or `limit` of wall-clock time has
// passed, however long each call takes; pauses `every` between calls. On
// time-out records a test failure naming what was awaited and returns false.
bool waitUntil(const std::string& what, std::chrono::milliseconds limit, const std::function<bool()>& ready,
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Time left until a deadline, at least 1 ms (a wait of 0 would poll once).
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline);

// Resident memory of a process in kilobytes (VmRSS), or -1.
long residentKilobytes(pid_t pid);

// Runs a shell command to completion; its stdout. Fails the test when the
// command fails and mustSucceed is set.
std::string run(const std::string& command, const Env& env = {}, bool mustSucceed = true);

// A file in a fresh temporary directory that is removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// The UTF-8 of a text of code points.
std::string utf8(std::u32string_view text);

}  // namespace testing_support
