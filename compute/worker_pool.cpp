/*
 * Runs numbered calls on a shared pool of threads. RunOnWorkers keeps the calls' state in a
 * NumberedCalls object and posts up to workers - 1 tasks that each drain it. It also drains it on
 * the calling thread, then waits until every call has finished. Threads take numbers from one
 * atomic counter, so each number runs once, on whichever thread gets there first. Pool threads
 * take tasks from one locked queue until the pool is destroyed.
 */
#include "compute/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>

namespace parallel_sdk {

namespace {

thread_local int32_t t_workerIndex = 0;

// The calls of one RunOnWorkers; pool tasks that start after the last call was taken find
// nothing left and keep it alive through their shared pointer.
struct NumberedCalls {
    // Only a pointer to the caller's function is kept. It stays valid because RunOnWorkers does
    // not return before every call has finished, and a task that starts later takes a number at or
    // past count and never reads it.
    NumberedCalls(int32_t n, const std::function<void(int32_t)>& f) : count(n), work(&f) {}

    // Runs calls until none is left to take.
    void Drain() {
        for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                (*work)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!error) error = std::current_exception();
            }
            // The call that finishes last notifies under the mutex. WaitDone tests the count under
            // that mutex, so it cannot miss the wake-up.
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                std::lock_guard<std::mutex> lock(mutex);
                allDone.notify_all();
            }
        }
    }

    void WaitDone() {
        std::unique_lock<std::mutex> lock(mutex);
        allDone.wait(lock, [this] { return finished.load(std::memory_order_acquire) == count; });
    }

    const int32_t count;
    const std::function<void(int32_t)>* work;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> finished{0};
    std::mutex mutex;
    std::condition_variable allDone;
    std::exception_ptr error;
};

}  // namespace

WorkerPool& WorkerPool::Instance() {
    static WorkerPool pool;
    return pool;
}

size_t WorkerPool::Reserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() < count) {
        try {
            // Numbers start at 1, so WorkerIndex keeps 0 for threads outside the pool.
            const auto index = static_cast<int32_t>(threads_.size()) + 1;
            threads_.emplace_back(&WorkerPool::Loop, this, index);
        } catch (const std::system_error&) {
            // A thread that cannot be made ends the growth, and RunOnWorkers posts tasks only for
            // the threads there are.
            break;
        }
    }
    return threads_.size();
}

void WorkerPool::Post(std::vector<std::function<void()>> tasks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::function<void()>& task : tasks) tasks_.push_back(std::move(task));
    }
    if (tasks.size() == 1)
        wake_.notify_one();
    else if (!tasks.empty())
        wake_.notify_all();
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Loop(int32_t index) {
    t_workerIndex = index;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The queue is empty here only with stopping_ set, so queued tasks still run before a
            // thread exits at destruction.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void RunOnWorkers(int32_t count, int32_t workers, const std::function<void(int32_t)>& work) {
    if (count <= 0) return;
    // For example, count 3 and workers 8 give 3 threads, so 2 helper tasks are posted. That stays
    // 2 even when the pool already has 8 threads.
    workers = std::clamp(workers, 1, count);
    auto calls = std::make_shared<NumberedCalls>(count, work);
    if (workers > 1) {
        const size_t helpers = WorkerPool::Instance().Reserve(static_cast<size_t>(workers - 1));
        std::vector<std::function<void()>> tasks;
        for (size_t w = 1; w <= helpers && w < static_cast<size_t>(workers); ++w)
            tasks.emplace_back([calls] { calls->Drain(); });
        WorkerPool::Instance().Post(std::move(tasks));
    }
    calls->Drain();
    calls->WaitDone();
    if (calls->error) std::rethrow_exception(calls->error);
}

int32_t WorkerIndex() {
    return t_workerIndex;
}

}  // namespace parallel_sdk
