// Waiting for the signals that end the process, on POSIX systems.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

namespace os {

namespace {

// The write end of the self-pipe; the signal handler writes the signal's
// number there.
int signalPipe = -1;

void onSignal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe, &number, 1);
    errno = saved;
}

}  // namespace

int waitForEndSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        for (;;) ::pause();
    }
    signalPipe = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    unsigned char number = 0;
    for (;;) {
        ssize_t n = ::read(fds[0], &number, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) for (;;) ::pause();
    }
    return number;
}

void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace os
