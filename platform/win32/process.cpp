// Standard streams, memory, pauses and the process itself on Windows.
#include "platform/process.h"

#include <fcntl.h>
#include <initializer_list>
#include <io.h>
#include <malloc.h>
#include <windows.h>

// Windows 10 1803 and later; older systems refuse the flag (mingw-w64 10
// doesn't name it).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace os {

namespace {

// The C runtime's text mode turns LF into CR LF and stops reading at ^Z;
// requests and replies are bytes. Switched before main runs, as the first
// read or write may come from anywhere.
const bool binaryStreams = [] {
    for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
    return true;
}();

}  // namespace

size_t readInput(char* buffer, size_t size) {
    // _read takes an unsigned int count; a pipe gives at most what it holds.
    unsigned int chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
    int n = _read(0, buffer, chunk);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        unsigned int chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
        int n = _write(fd, data, chunk);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int standardOutput() { return 1; }

void silenceStandardError() {
    int null = _open("NUL", _O_WRONLY | _O_BINARY);
    if (null >= 0) {
        _dup2(null, 2);
        _close(null);
    }
    // What writes to the handle rather than the descriptor.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, nul);
}

// A write to a pipe whose reader is gone fails with ERROR_NO_DATA; there is
// no signal to ignore.
void ignoreBrokenPipes() {}

// The C runtime's heap is the process heap, one for every thread.
void useOneMemoryArena() {}

void giveMemoryBack() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

void exitNow(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    __builtin_unreachable();
}

int availableProcessors() {
    // Those of the process's affinity mask (up to 64: one processor group).
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return __builtin_popcountll(process);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void sleepMicroseconds(uint32_t microseconds) {
    // A waitable timer takes 100 ns units; Sleep only whole milliseconds,
    // rounded up to the scheduler's tick.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer) timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer) {
        Sleep((microseconds + 999) / 1000);
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
    else Sleep((microseconds + 999) / 1000);
    CloseHandle(timer);
}

int32_t processId() { return static_cast<int32_t>(GetCurrentProcessId()); }

}  // namespace os
