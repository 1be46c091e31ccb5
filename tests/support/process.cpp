/*
 * Starts a child process with pipes on its three standard streams, so a test can write to its
 * stdin, read its stdout a line at a time, collect its stderr and reap its exit status. It also
 * holds small helpers for shell commands, temporary directories, polling waits, memory readings
 * and UTF-8. Stdout bytes enter outBuffer_ through pump; readLine splits that buffer at LF and
 * drainStdout empties it. outClosed_ records end of output so both stop waiting. wait caches the
 * decoded status in status_, which the destructor and kill check so a reaped child is not
 * signalled. Problems are recorded with ADD_FAILURE, not thrown, so callers get empty or sentinel
 * results and the test goes on.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {

namespace {

// Builds a sorted, duplicate-free environment from this process's environ with the changes
// applied, e.g. HOME=/root, PATH=/bin plus {PATH: "/usr/bin", TERM: unset} gives ["HOME=/root",
// "PATH=/usr/bin"]; entries without '=' are dropped.
std::vector<std::string> mergedEnv(const Env& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first '=', so "A=b=c" keeps the value "b=c".
        size_t eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) result.push_back(name + "=" + value);
    return result;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Env& env) {
    int in[2], out[2], err[2];
    // On failure pid_ and every descriptor stay -1, so the destructor does nothing and later reads
    // give no data.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // The arrays are built before fork so the child only calls dup2, signal, execve and _exit;
    // they point into argv and envStrings, which must live until execve.
    std::vector<std::string> envStrings = mergedEnv(env);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The parent ignores SIGPIPE below, and an ignored signal stays ignored across execve;
        // resetting it keeps later children from inheriting that.
        signal(SIGPIPE, SIG_DFL);
        // execve does no PATH search, so argv[0] must be a path; when it fails the child exits
        // with 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends so that out_ reads EOF once the child closes stdout, and
    // closeStdin gives the child EOF.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Non-blocking so stderrText returns once nothing is pending instead of blocking until the
    // child exits.
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // Tests write to a child that may have exited: that must be a failed
    // write, not a signal that ends the test runner.
    signal(SIGPIPE, SIG_IGN);
}

// A child not yet reaped by wait is killed and reaped here so no zombie is left behind.
Child::~Child() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void Child::write(const std::string& bytes) {
    if (!tryWrite(bytes)) ADD_FAILURE() << "write to child: " << std::strerror(errno);
}

// Loops because write may take fewer bytes than asked and EINTR is retried. With SIGPIPE ignored,
// writing to a closed pipe fails with EPIPE, and after closeStdin in_ is -1, so both return false.
bool Child::tryWrite(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Child::closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Setting outClosed_ makes readLine and drainStdout stop at once without using the closed
// descriptor.
void Child::closeStdout() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    outClosed_ = true;
}

// One poll and at most one read of up to 64 KiB. A timeout or poll error leaves everything
// unchanged; a zero read counts as EOF only for stdout.
void Child::pump(int fd, std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    else if (n == 0 && fd == out_) outClosed_ = true;
}

// Buffered lines are returned first, one per call, so one read holding several lines serves
// several calls. At EOF a last partial line without LF stays in outBuffer_ for drainStdout.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t lf = outBuffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = outBuffer_.substr(0, lf);
            outBuffer_.erase(0, lf + 1);
            return line;
        }
        if (outClosed_ || out_ < 0) return std::nullopt;
        // Recomputed each pass so many small reads cannot stretch the total wait past timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(out_, outBuffer_, left);
    }
}

Json Child::request(const Json& request, std::chrono::milliseconds timeout) {
    send(request);
    auto line = readLine(timeout);
    if (!line) {
        ADD_FAILURE() << "no reply to " << request.dump() << "; stderr: " << stderrText();
        return Json();
    }
    // With exceptions off, bad input gives a discarded value, which is returned to the caller as
    // well as reported.
    Json reply = Json::parse(*line, nullptr, false);
    if (reply.is_discarded()) ADD_FAILURE() << "reply is not JSON: " << *line;
    return reply;
}

// Reads until EOF or the deadline, then returns everything buffered, including partial lines
// readLine left, and empties the buffer.
std::string Child::drainStdout(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!outClosed_ && out_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pump(out_, outBuffer_, left);
    }
    std::string all;
    all.swap(outBuffer_);
    return all;
}

int Child::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Polled with WNOHANG every 2 ms so the timeout can be kept.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // exit(3) gives 3; death by SIGKILL (9) gives 137. The cached value makes later calls
            // return at once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        usleep(2000);
    }
}

// Reads until EAGAIN (n < 0) or EOF (0); errBuffer_ accumulates, so each call returns all stderr
// seen so far.
std::string Child::stderrText() {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) break;
        errBuffer_.append(buffer, static_cast<size_t>(n));
    }
    return errBuffer_;
}

void Child::kill(int signal) {
    // Does nothing once the child is reaped, so its pid is not signalled after reuse.
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

// A line such as "VmRSS:     1234 kB" yields 1234, since stol skips the spaces and stops at " kB".
// Gives -1 when the file cannot be read or has no such line.
long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string run(const std::string& command, const Env& env, bool mustSucceed) {
    Child child({"/bin/sh", "-c", command}, env);
    // Closed first so a command reading stdin gets EOF instead of hanging; stdout is drained
    // before waiting so a child blocked on a full pipe can finish.
    child.closeStdin();
    std::string output = child.drainStdout(std::chrono::seconds(120));
    int status = child.wait(std::chrono::seconds(120));
    if (mustSucceed && status != 0)
        ADD_FAILURE() << "command failed (" << status << "): " << command << "\n" << child.stderrText();
    return output;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/deskhand-test-XXXXXX";
    char* made = mkdtemp(pattern);
    // mkdtemp fills in the XXXXXX and creates the directory with mode 0700; on failure path_ stays
    // empty and the destructor removes nothing.
    if (made) path_ = made;
}

TempDir::~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string TempDir::file(const std::string& name, const std::string& contents) const {
    std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // path is returned; an existing file is overwritten.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

bool waitUntil(const std::string& what, std::chrono::milliseconds limit, const std::function<bool()>& ready,
               std::chrono::milliseconds every) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + limit;
    for (;;) {
        // ready() is tried before the deadline is checked, so a condition already true succeeds
        // even with a zero limit.
        if (ready()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ADD_FAILURE() << "timed out after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()
                          << " ms waiting for " << what;
            return false;
        }
        // Capped by the time left, so with every = 20 ms and 7 ms left it sleeps 7 ms and does not
        // overshoot the deadline.
        std::this_thread::sleep_for(std::min(every, timeLeft(deadline)));
    }
}

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // 0.4 ms left truncates to 0 and is raised to 1.
    return std::max(left, std::chrono::milliseconds(1));
}

// Encodes each code point in 1 to 4 bytes by range: U+00E9 gives 0xC3 0xA9 (0xC0|3, 0x80|0x29),
// and U+20AC gives 0xE2 0x82 0xAC.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace testing_support
