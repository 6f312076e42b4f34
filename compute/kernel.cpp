#include "compute/kernel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace parallel_sdk {

bool xKernel::Enqueue(const std::vector<KernelArg>& launchArgs, int32_t rows, int32_t info,
                      int32_t chunk) {
    args.insert(args.end(), launchArgs.begin(), launchArgs.end());
    globalSize = rows;
    infoValue = info;
    chunkRows = chunk;
    dimensions = 1;
    return EnqueueChunks();
}

bool xKernel::EnqueueRows(const std::vector<KernelArg>& launchArgs, int32_t first, int32_t end,
                          int32_t info, int32_t chunk) {
    firstRow = std::max(first, 0);
    const bool queued = Enqueue(launchArgs, end, info, chunk);
    firstRow = 0;
    return queued;
}

xCPUKernel::xCPUKernel(xcpu_device* deviceArg, std::string nameArg) {
    device = deviceArg;
    name = std::move(nameArg);
}

bool xCPUKernel::EnqueueChunks() {
    if (!DeviceUsable() || chunkRows < 1) {
        args.clear();
        return false;
    }
    const int32_t group = static_cast<int32_t>(batches_.size());
    int32_t start = firstRow;
    int32_t chunk = 0;
    for (int64_t end = start; end < globalSize; ++chunk) {
        end = std::min<int64_t>(end + chunkRows, globalSize);
        if (end > start) {
            KernelBatch batch;
            batch.items.push_back({name, args});
            batch.globalSize = globalSize;
            batch.firstRow = start;
            batch.endRow = static_cast<int32_t>(end);
            batch.chunkIndex = chunk;
            batch.infoValue = infoValue;
            batch.groupId = group;
            batches_.push_back(std::move(batch));
            start = static_cast<int32_t>(end);
        }
    }
    args.clear();
    return true;
}

bool xCPUKernel::EnqueueChained() {
    if (batches_.empty() || !DeviceUsable()) return EnqueueChunks();
    const int32_t group = batches_.back().groupId;
    for (auto it = batches_.rbegin(); it != batches_.rend() && it->groupId == group; ++it)
        it->items.push_back({name, args});
    args.clear();
    return true;
}

namespace {

bool ReadsOne(const std::atomic<uint8_t>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_acquire) == 1;
}

// The chunks of one launch, taken top to bottom by whichever worker asks first.
class KernelScheduler {
  public:
    KernelScheduler(const xcpu_device& device, std::vector<const KernelBatch*> group,
                    std::atomic<uint8_t>* cancel)
        : device_(device), group_(std::move(group)), cancel_(cancel) {}

    // Runs chunks until none is left. Taking and counting chunks are lock-free; only the
    // worker that finishes the last chunk takes the lock, to wake the waiter.
    void Work(int32_t worker) {
        while (const KernelBatch* batch = Next()) {
            RunBatch(*batch, worker);
            if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == group_.size()) {
                std::lock_guard<std::mutex> lock(mutex_);
                allDone_.notify_all();
            }
        }
    }

    // Blocks until every chunk of the launch has run.
    void WaitDone() {
        std::unique_lock<std::mutex> lock(mutex_);
        allDone_.wait(
            lock, [this] { return finished_.load(std::memory_order_acquire) == group_.size(); });
    }

    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    size_t Chunks() const { return group_.size(); }

  private:
    // The next chunk in top-to-bottom order, or null when all are taken.
    const KernelBatch* Next() {
        const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
        return index < group_.size() ? group_[index] : nullptr;
    }

    void RunBatch(const KernelBatch& batch, int32_t worker) {
        int first = batch.firstRow;
        int end = batch.endRow;
        for (const KernelWorkItem& item : batch.items) {
            if (ReadsOne(cancel_)) return;
            const KernelFunction* entry = device_.FindKernel(item.name);
            if (entry == nullptr) {
                failed_.store(true, std::memory_order_relaxed);
                return;
            }
            xcpu_device::KernelInfo info{batch.infoValue, batch.chunkIndex, worker, cancel_};
            try {
                const KernelRet range = (*entry)(item.args, first, end, info);
                first = range.first;
                end = range.end;
            } catch (...) {
                failed_.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }

    const xcpu_device& device_;
    std::vector<const KernelBatch*> group_;
    std::atomic<uint8_t>* cancel_;
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> finished_{0};
    std::atomic<bool> failed_{false};
};

// Splits the queue into launches: the chunks each Enqueue made (with what was chained to them).
std::vector<std::vector<const KernelBatch*>> GroupBatches(const std::vector<KernelBatch>& batches) {
    std::vector<std::vector<const KernelBatch*>> groups;
    const KernelBatch* previous = nullptr;
    for (const KernelBatch& batch : batches) {
        const bool fresh = previous == nullptr || batch.groupId != previous->groupId;
        if (fresh) groups.emplace_back();
        groups.back().push_back(&batch);
        previous = &batch;
    }
    return groups;
}

// Persistent worker threads shared by every device of the process; they live until exit.
class WorkerPool {
  public:
    static WorkerPool& Instance() {
        static WorkerPool pool;
        return pool;
    }

    // Grows the pool to at least `count` threads; returns how many there are.
    size_t Reserve(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (threads_.size() < count) {
            try {
                threads_.emplace_back(&WorkerPool::Loop, this);
            } catch (...) {
                break;  // no thread to be had (none left, or no memory for one)
            }
        }
        return threads_.size();
    }

    // Queues the tasks under one lock and wakes the workers once the lock is free, so that
    // woken workers do not block on it.
    void Post(std::vector<std::function<void()>> tasks) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::function<void()>& task : tasks) tasks_.push_back(std::move(task));
        }
        if (tasks.size() == 1)
            wake_.notify_one();
        else if (!tasks.empty())
            wake_.notify_all();
    }

    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        for (std::thread& thread : threads_) thread.join();
    }

  private:
    void Loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Runs one launch on the pool: workers 1 .. workers - 1 are pool tasks, the calling thread
// is worker 0, and the call returns when every chunk has run. A task that starts late finds
// nothing left; it keeps the scheduler alive through its shared pointer.
bool RunGroupOnPool(const std::shared_ptr<KernelScheduler>& scheduler, int32_t workers) {
    // No more helpers are woken than the launch has chunks for besides the caller's.
    workers =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(workers), scheduler->Chunks()));
    // Helpers that cannot be had (no memory for their tasks) leave their chunks to the caller;
    // any posted before still help.
    try {
        const size_t helpers =
            WorkerPool::Instance().Reserve(static_cast<size_t>(std::max(workers, 1) - 1));
        std::vector<std::function<void()>> tasks;
        for (size_t w = 1; w <= helpers && w < static_cast<size_t>(workers); ++w)
            tasks.emplace_back([scheduler, w] { scheduler->Work(static_cast<int32_t>(w)); });
        WorkerPool::Instance().Post(std::move(tasks));
    } catch (...) {
    }
    scheduler->Work(0);
    scheduler->WaitDone();
    return !scheduler->Failed();
}

// Runs one launch on `workers` threads; a worker that cannot start is replaced by the
// calling thread, so every chunk still runs and the launch ends before the next starts.
bool RunGroup(KernelScheduler& scheduler, int32_t workers) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    bool startFailed = false;
    for (int32_t w = 0; w < workers; ++w) {
        try {
            threads.emplace_back([&scheduler, w] { scheduler.Work(w); });
        } catch (...) {
            startFailed = true;  // no thread to be had (none left, or no memory for one)
            break;
        }
    }
    if (startFailed) scheduler.Work(static_cast<int32_t>(threads.size()));
    for (std::thread& thread : threads) thread.join();
    return !scheduler.Failed();
}

}  // namespace

bool xCPUKernel::Run(std::atomic<uint8_t>* cancel) {
    if (batches_.empty() || !DeviceUsable()) return true;
    // A launch of a name that is not registered fails the whole run before any work.
    for (const KernelBatch& batch : batches_)
        for (const KernelWorkItem& item : batch.items)
            if (device->FindKernel(item.name) == nullptr) return false;

    const int32_t workers = std::max<int32_t>(2, static_cast<int32_t>(device->threadCount));
    bool ok = true;
    for (auto& group : GroupBatches(batches_)) {
        if (ReadsOne(cancel)) break;
        auto scheduler = std::make_shared<KernelScheduler>(*device, std::move(group), cancel);
        const bool ran = device->persistentWorkers ? RunGroupOnPool(scheduler, workers)
                                                   : RunGroup(*scheduler, workers);
        if (!ran) {
            ok = false;
            break;
        }
    }
    if (!ok) return false;
    return cancel == nullptr || cancel->load(std::memory_order_acquire) == 0;
}

}  // namespace parallel_sdk
