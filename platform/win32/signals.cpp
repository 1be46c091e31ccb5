// Waiting for the events that end the process, on Windows: the console's
// control events stand for SIGINT (Ctrl+C, Ctrl+Break), SIGHUP (its window
// closed) and SIGTERM (log-off, shut-down).
#include "platform/process.h"

#include <csignal>
#include <windows.h>

namespace os {

namespace {

// Signalled by the handler, which runs on a thread of its own.
HANDLE ended = nullptr;
volatile LONG endSignal = 0;

BOOL WINAPI onControl(DWORD event) {
    int signal = SIGTERM;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: signal = SIGINT; break;
    case CTRL_CLOSE_EVENT: signal = 1; break;  // SIGHUP, which Windows does not define
    default: signal = SIGTERM; break;
    }
    InterlockedCompareExchange(&endSignal, signal, 0);
    SetEvent(ended);
    // The handler's return ends the process for close, log-off and
    // shut-down; keep it until the waiting thread has ended it.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

int waitForEndSignal() {
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ended || !SetConsoleCtrlHandler(onControl, TRUE)) {
        for (;;) Sleep(INFINITE);
    }
    WaitForSingleObject(ended, INFINITE);
    return static_cast<int>(endSignal);
}

void endBySignal(int) {
    // What the system's own handler does with every one of these events.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace os
