// A small pool of threads that screenshot work (scaling rows, coding JPEG
// strips) is spread over. Sized to the machine and capped; on one core there
// are no threads and every task runs on the caller.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// The processors this process may run on, at least 1.
int processors();

class Workers {
public:
    // The process's pool: its threads start on the first run() that needs them.
    static Workers& shared();

    // Threads that take part, the caller included (1 on one core).
    int size() const;

    // Calls task(i) for i in 0 … n-1, spread over the pool with the calling
    // thread taking part; returns when all are done. A run started while
    // another is under way (from another thread, or from a task) runs wholly
    // on its caller.
    void run(int n, const std::function<void(int)>& task);

    explicit Workers(int size);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
