#pragma once
// Persistent worker threads shared by every device of the process (they live until exit),
// and a way to run a numbered set of calls on them with the calling thread taking part.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel_sdk {

class WorkerPool {
  public:
    static WorkerPool& Instance();

    // Grows the pool to at least `count` threads; returns how many there are.
    size_t Reserve(size_t count);
    // Queues the tasks under one lock and wakes the workers once the lock is free, so that
    // woken workers do not block on it.
    void Post(std::vector<std::function<void()>> tasks);

    ~WorkerPool();

  private:
    WorkerPool() = default;
    void Loop(int32_t index);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Runs work(0) .. work(count - 1), each once, on at most `workers` threads: the calling thread
// and up to workers - 1 of the pool's. The calls take their numbers in ascending order as
// threads come free; the function returns when every call has returned. The calling thread
// runs the calls that no pool thread took in time, so a busy pool delays nothing. The first
// exception a call throws is thrown again here, after the others have run.
void RunOnWorkers(int32_t count, int32_t workers, const std::function<void(int32_t)>& work);

// The number of the pool thread that calls it, from 1; 0 on any other thread.
int32_t WorkerIndex();

}  // namespace parallel_sdk
