// The worker pool: every index once, on a pool of any size, and still after
// a fork.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/common/workers.h"

namespace {

// Each index of a run exactly once, whatever the pool and the count.
void expectEachOnce(platform::Workers& workers, int n) {
    std::vector<std::atomic<int>> calls(size_t(std::max(n, 0)));
    workers.run(n, [&](int i) { calls[size_t(i)].fetch_add(1); });
    for (int i = 0; i < n; ++i) EXPECT_EQ(calls[size_t(i)].load(), 1) << "index " << i << " of " << n;
}

TEST(Workers, RunsEveryIndexOnceOnPoolsOfAnySize) {
    for (int size : {1, 2, 8, 100}) {
        platform::Workers workers(size);
        EXPECT_EQ(workers.size(), std::min(size, 8));
        for (int n : {0, 1, 2, 7, 1000}) expectEachOnce(workers, n);
    }
    EXPECT_GE(platform::Workers::shared().size(), 1);
    // No threads where the process may use one processor only.
    EXPECT_EQ(platform::Workers::shared().size() > 1, platform::processors() > 1);
}

TEST(Workers, OnePoolServesTwoCallersAtOnce) {
    // The second caller, finding the pool busy, runs its tasks itself.
    platform::Workers workers(4);
    std::thread other([&] {
        for (int k = 0; k < 200; ++k) expectEachOnce(workers, 33);
    });
    for (int k = 0; k < 200; ++k) expectEachOnce(workers, 17);
    other.join();
}

TEST(Workers, AForkedChildRunsWithoutThePoolsThreads) {
    platform::Workers& workers = platform::Workers::shared();
    expectEachOnce(workers, 64);  // threads started
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child waiting for threads it lacks dies instead of hanging
        std::atomic<int> sum{0};
        workers.run(64, [&](int i) { sum += i; });
        _exit(sum == 64 * 63 / 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectEachOnce(workers, 64);
}

}  // namespace
