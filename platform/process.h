// The process layer: what the agent needs from the operating system itself,
// apart from any desktop (standard streams, signals, memory, pauses).
// platform/posix defines it; a port to another system brings its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// Reads up to size bytes of standard input; 0 at its end or on a read error.
size_t readInput(char* buffer, size_t size);

// Writes all of it to the descriptor; false when the other end is gone.
bool writeAll(int fd, const char* data, size_t size);

// The descriptor of standard output.
int standardOutput();

// Sends standard error to nowhere: nothing a system library prints may reach
// the host.
void silenceStandardError();

// A closed output shows as a failed write instead of ending the process.
void ignoreBrokenPipes();

// One memory arena for every thread, so that giveMemoryBack reaches the
// memory of the reading thread too.
void useOneMemoryArena();
// Returns the free memory at the top of the heap to the system.
void giveMemoryBack();

// Ends the process at once, without running destructors or exit handlers.
[[noreturn]] void exitNow(int status);

// The processors this process may run on (affinity, cpusets), at least 1.
int availableProcessors();

// A blocking pause of the calling thread.
void sleepMicroseconds(uint32_t microseconds);
// This process's id.
int32_t processId();

// Blocks until SIGTERM, SIGINT or SIGHUP (or their equivalents) arrives;
// the signal's number.
int waitForEndSignal();
// Ends the process as the signal's default action would.
[[noreturn]] void endBySignal(int signal);

}  // namespace os
