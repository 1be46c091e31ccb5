// The worker pool: threads started on first use that wait for a run, claim
// task indices from a shared counter, and report when the run's indices are
// all taken and done.
#include "platform/common/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

// More threads than this stop paying for one screenshot's strips.
constexpr int kMostWorkers = 8;

}  // namespace

int processors() {
    // The processors this process may run on (taskset, cpusets).
    return os::availableProcessors();
}

struct Workers::State {
    int size = 1;
    std::mutex mutex;
    std::condition_variable wake;  // workers: seats in a run, or stop
    std::condition_variable done;  // the caller: its helpers left; shutdown: the run ended
    std::vector<std::thread> threads;
    std::atomic<int32_t> owner{0};   // the process the threads belong to (a forked child has none)
    bool started = false, stopping = false, running = false;
    // A run offers `seats` to idle workers (no more than it has tasks for
    // besides the caller's); `helping` counts those who took one and are
    // not done. The caller takes back the seats left when it runs out of
    // tasks, so no worker joins a run that has ended.
    int seats = 0, helping = 0;
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    std::atomic<int> next{0};

    void drain() {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*task)(i);
    }

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || seats > 0; });
            if (stopping) return;
            --seats;
            ++helping;
            lock.unlock();
            drain();
            lock.lock();
            if (--helping == 0) done.notify_all();
        }
    }

    // Starts the threads once; false when there are none to be had.
    bool start() {
        if (started) return !threads.empty();
        started = true;
        owner = os::processId();
        try {
            for (int i = 1; i < size; ++i) threads.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: the ones made still serve.
        }
        return !threads.empty();
    }

    void shutdown() {
        // A forked child has the thread objects but not the threads: leave them.
        if (owner.load() != os::processId()) return;
        std::unique_lock lock(mutex);
        if (threads.empty()) return;
        done.wait(lock, [&] { return !running; });
        stopping = true;
        wake.notify_all();
        lock.unlock();
        for (auto& thread : threads) thread.join();
        threads.clear();
    }
};

Workers::Workers(int size) : state_(std::make_unique<State>()) { state_->size = std::clamp(size, 1, kMostWorkers); }

Workers::~Workers() { state_->shutdown(); }

Workers& Workers::shared() {
    // Never destroyed, so a late run() after exit began finds a pool; the
    // threads are joined at exit by the guard below.
    static Workers* pool = new Workers(processors());
    static struct Guard {
        ~Guard() { pool->state_->shutdown(); }
    } guard;
    return *pool;
}

int Workers::size() const { return state_->size; }

void Workers::run(int n, const std::function<void(int)>& task) {
    State& s = *state_;
    if (n <= 0) return;
    int32_t owner = s.owner.load();
    if (owner != 0 && owner != os::processId()) {
        // A forked child: the threads, and maybe the lock's holder, stayed behind.
        for (int i = 0; i < n; ++i) task(i);
        return;
    }
    std::unique_lock lock(s.mutex);
    // One task, one core, or a pool busy with another caller's run (or a
    // task calling back): the caller does it all.
    if (n == 1 || s.size == 1 || s.running || s.stopping || !s.start()) {
        lock.unlock();
        for (int i = 0; i < n; ++i) task(i);
        return;
    }
    s.running = true;
    s.task = &task;
    s.count = n;
    s.next.store(0);
    s.seats = std::min(n - 1, int(s.threads.size()));
    for (int i = 0; i < s.seats; ++i) s.wake.notify_one();
    lock.unlock();
    s.drain();
    lock.lock();
    s.seats = 0;
    s.done.wait(lock, [&] { return s.helping == 0; });
    s.running = false;
    s.task = nullptr;
    s.done.notify_all();
}

}  // namespace platform
