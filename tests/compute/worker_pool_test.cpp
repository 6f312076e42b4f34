/*
 * Checks RunOnWorkers, which runs a function once for each index below a count across a given
 * number of workers, together with the shared WorkerPool it draws threads from. The tests check
 * three things. Every index runs exactly once, and with one worker every call stays on worker
 * index 0. When all pool threads are held by posted jobs, the calling thread still finishes the
 * work alone. An exception from one call is rethrown only after every other call has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "compute/worker_pool.h"

namespace {

using parallel_sdk::RunOnWorkers;
using parallel_sdk::WorkerIndex;
using parallel_sdk::WorkerPool;

TEST(WorkerPoolTest, EveryNumberRunsOnce) {
    for (int32_t workers : {1, 2, 8}) {
        // One atomic counter per index, because calls for different indices may run at the same
        // time on different threads.
        std::vector<std::atomic<int>> calls(500);
        std::atomic<int> onCaller{0};
        RunOnWorkers(500, workers, [&](int32_t i) {
            ++calls[size_t(i)];
            // Worker index 0 is counted as the calling thread, so with a single worker all 500
            // calls should land here.
            if (WorkerIndex() == 0) ++onCaller;
        });
        for (const auto& c : calls) ASSERT_EQ(c.load(), 1) << workers << " workers";
        if (workers == 1) {
            EXPECT_EQ(onCaller.load(), 500);
        }
    }
    // With a count of zero the function must never be called; any call fails the test.
    RunOnWorkers(0, 4, [](int32_t) { FAIL(); });
}

TEST(WorkerPoolTest, ABusyPoolLeavesTheWorkToTheCaller) {
    // The value Reserve returns is used as the number of pool threads, and one blocking job is
    // posted for each of them.
    const size_t threads = WorkerPool::Instance().Reserve(3);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<size_t> blocked{0};
    std::vector<std::function<void()>> blockers;
    for (size_t i = 0; i < threads; ++i)
        blockers.emplace_back([&] {
            ++blocked;
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return release; });
        });
    WorkerPool::Instance().Post(std::move(blockers));
    while (blocked.load() < threads) std::this_thread::yield();
    std::atomic<int> sum{0};
    // 0 + 1 + … + 99 = 4950, which can only be reached if the caller runs the calls the blocked
    // pool cannot take.
    RunOnWorkers(100, int32_t(threads) + 1, [&](int32_t i) { sum += i; });
    EXPECT_EQ(sum.load(), 4950);
    {
        // release is set under the same mutex the blockers wait on, so no waiter can miss it
        // before notify_all; without this the pool threads would stay blocked after the test.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
}

TEST(WorkerPoolTest, AnExceptionComesBackAfterTheOtherCalls) {
    std::atomic<int> ran{0};
    EXPECT_THROW(RunOnWorkers(64, 4,
                              [&](int32_t i) {
                                  ++ran;
                                  if (i == 3) throw std::runtime_error("call 3");
                              }),
                 std::runtime_error);
    // All 64 calls ran even though call 3 threw, so the throw did not cut the batch short.
    EXPECT_EQ(ran.load(), 64);
}

}  // namespace
