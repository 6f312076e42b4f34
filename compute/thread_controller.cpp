/*
 * Schedules jobs: AddObject queues an entry in waiting_ under the job's group key, and StartNext
 * moves it into running_ as a stoppable entry and starts a thread that calls the virtual Run and
 * then sets finished. CollectFinished joins done entries, keeps them in finished_ unless they were
 * cancelled or dropped, and calls OnThreadEnd. Pump starts as many jobs as the limits allow, then
 * collects without waiting. Execute repeats Pump, waiting between rounds. RunJobs builds on this
 * to run a list of functions with a shared cancel and stop state, then rethrows the first failure
 * once all of them have ended.
 */
#include "compute/thread_controller.h"

#include <algorithm>
#include <chrono>
#include <exception>

CThreadEntryStoppable::~CThreadEntryStoppable() {
    // A std::thread that is still joinable would call std::terminate when destroyed, so the
    // destructor waits for the job.
    if (thread.joinable()) thread.join();
}

bool CThreadEntryStoppable::IsDone() {
    // The acquire load pairs with the release store in ThreadEntryProc. The join happens only
    // after the flag is seen, so it does not block on a running job. done caches the result.
    if (!done && finished.load(std::memory_order_acquire)) {
        if (thread.joinable()) thread.join();
        done = true;
    }
    return done;
}

CThreadController::CThreadController() = default;

CThreadController::~CThreadController() {
    EndTicks();
    StopAll();
}

void CThreadController::ThreadEntryProc(CThreadEntryStoppable* entry) {
    CThreadController* controller = entry->controller;
    try {
        // The entry's stop byte is passed to Run, and StopObject and StopAll set it to 1.
        controller->Run(entry->job, entry->dropWhenDone, &entry->stop);
    } catch (...) {
        // A job's failure ends the job; the controller goes on.
    }
    // finished is set even after an exception, and before the signal, so a waiter that wakes sees
    // it.
    entry->finished.store(true, std::memory_order_release);
    controller->SignalCompletion();
}

void CThreadController::SignalCompletion() {
    std::lock_guard<std::mutex> lock(completionMutex_);
    // A counter, not a flag, so a completion signalled before a waiter arrives is still noticed.
    ++completions_;
    completionCv_.notify_all();
}

void CThreadController::WaitForCompletion() {
    std::unique_lock<std::mutex> lock(completionMutex_);
    // The wait lasts at most 1 ms. Every caller checks its own condition again afterwards, so a
    // timeout only costs one more round.
    completionCv_.wait_for(lock, std::chrono::milliseconds(1),
                           [this] { return completions_ != seenCompletions_; });
    seenCompletions_ = completions_;
}

void CThreadController::StartThread(CThreadEntryStoppable* entry) {
    try {
        entry->thread = std::thread(&CThreadController::ThreadEntryProc, entry);
    } catch (...) {
        // No thread to be had (none left, or no memory for one): run the job here, so it
        // still finishes and is collected.
        ThreadEntryProc(entry);
    }
}

void CThreadController::Clear() {
    waiting_.clear();
    finished_.clear();
    // Running entries are not stopped. Marked cancelled, they stay out of finished_ when collected
    // and no longer count as duplicates in AddObject.
    for (CThreadEntryStoppable* entry : running_) entry->cancelled = true;
}

void CThreadController::AddHandler(CThreadHandler* handler) {
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
        handlers_.push_back(handler);
}

void CThreadController::RemoveHandler(CThreadHandler* handler) {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it != handlers_.end()) handlers_.erase(it);
}

bool CThreadController::AddObject(CThreadObject* job, bool atFront, bool dropWhenDone) {
    if (job == nullptr) return false;
    auto& queue = waiting_[job->GetGroupKey()];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->job->IsSameJob(job)) {
            // A job already waiting is moved to the front of its queue, whatever atFront says, and
            // keeps its old dropWhenDone. The call reports false.
            queue.splice(queue.begin(), queue, it);
            return false;
        }
    }
    for (const CThreadEntryStoppable* entry : running_)
        if (!entry->cancelled && entry->job->IsSameJob(job)) return false;
    for (const CThreadEntry& entry : finished_)
        if (entry.job->IsSameJob(job)) return false;
    CThreadEntry entry(this, job, dropWhenDone);
    if (atFront)
        queue.push_front(entry);
    else
        queue.push_back(entry);
    return true;
}

void CThreadController::RemoveObject(CThreadObject* job) {
    if (job == nullptr) return;
    auto& queue = waiting_[job->GetGroupKey()];
    // Matching is by pointer, not IsSameJob, and only the first match in each list is removed.
    // Running entries are left alone.
    auto it = std::find_if(queue.begin(), queue.end(),
                           [job](const CThreadEntry& e) { return e.job == job; });
    if (it != queue.end()) queue.erase(it);
    auto done = std::find_if(finished_.begin(), finished_.end(),
                             [job](const CThreadEntry& e) { return e.job == job; });
    if (done != finished_.end()) finished_.erase(done);
}

void CThreadController::StopObject(CThreadObject* job) {
    RemoveObject(job);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [job](const CThreadEntryStoppable* e) { return e->job == job; });
    if (it == running_.end()) return;
    CThreadEntryStoppable* entry = *it;
    // The caller blocks until the thread ends. The entry is deleted here, so it never reaches
    // CollectFinished: no OnThreadEnd and no finished_ record.
    entry->stop.exchange(1);
    while (!entry->IsDone()) WaitForCompletion();
    running_.erase(it);
    delete entry;
}

bool CThreadController::IsObjectRunning(const CThreadObject* job) const {
    return std::any_of(running_.begin(), running_.end(),
                       [job](const CThreadEntryStoppable* e) { return e->job == job; });
}

bool CThreadController::IsObjectWaiting(const CThreadObject* job) {
    if (job == nullptr) return false;
    // operator[] may insert an empty queue for an unknown key.
    const auto& queue = waiting_[job->GetGroupKey()];
    return std::any_of(queue.begin(), queue.end(),
                       [job](const CThreadEntry& e) { return e.job == job; });
}

bool CThreadController::IsObjectFinished(const CThreadObject* job) const {
    return std::any_of(finished_.begin(), finished_.end(),
                       [job](const CThreadEntry& e) { return e.job == job; });
}

bool CThreadController::HasWaitingObjects(uint64_t key) {
    if (key == 0)
        return std::any_of(waiting_.begin(), waiting_.end(),
                           [](const auto& q) { return !q.second.empty(); });
    const auto& queue = waiting_[key];
    // Each entry is checked against its job's current group key, not only by the queue it sits in.
    return std::any_of(queue.begin(), queue.end(),
                       [key](const CThreadEntry& e) { return e.job->GetGroupKey() == key; });
}

bool CThreadController::IsProcessingObjects(uint64_t key) const {
    if (key == 0) return !running_.empty();
    return std::any_of(running_.begin(), running_.end(), [key](const CThreadEntryStoppable* e) {
        return e->job->GetGroupKey() == key;
    });
}

int32_t CThreadController::CountWaitingObjects(uint64_t key) {
    size_t count = 0;
    if (key == 0) {
        for (const auto& q : waiting_) count += q.second.size();
    } else {
        for (const CThreadEntry& e : waiting_[key]) count += e.job->GetGroupKey() == key;
    }
    return static_cast<int32_t>(count);
}

int32_t CThreadController::CountProcessingObjects(uint64_t key) const {
    if (key == 0) return static_cast<int32_t>(running_.size());
    return static_cast<int32_t>(std::count_if(
        running_.begin(), running_.end(),
        [key](const CThreadEntryStoppable* e) { return e->job->GetGroupKey() == key; }));
}

int32_t CThreadController::CountFinishedObjects(uint64_t key) const {
    if (key == 0) return static_cast<int32_t>(finished_.size());
    return static_cast<int32_t>(
        std::count_if(finished_.begin(), finished_.end(),
                      [key](const CThreadEntry& e) { return e.job->GetGroupKey() == key; }));
}

CThreadObject* CThreadController::GetWaitingObject(int32_t index, uint64_t key) {
    // Here key 0 means group 0, not every group. A negative index never reaches 0, so it yields
    // null.
    for (const CThreadEntry& e : waiting_[key])
        if (e.job->GetGroupKey() == key && index-- == 0) return e.job;
    return nullptr;
}

CThreadObject* CThreadController::GetProcessingObject(int32_t index, uint64_t key) const {
    for (const CThreadEntryStoppable* e : running_)
        if ((key == 0 || e->job->GetGroupKey() == key) && index-- == 0) return e->job;
    return nullptr;
}

CThreadObject* CThreadController::GetFinishedObject(int32_t index, uint64_t key) const {
    for (const CThreadEntry& e : finished_)
        if ((key == 0 || e.job->GetGroupKey() == key) && index-- == 0) return e.job;
    return nullptr;
}

void CThreadController::Execute(bool wait, uint64_t key) {
    if (!wait) {
        if (HasWaitingObjects(key) || IsProcessingObjects(key)) Start(1);
        return;
    }
    // The timer is stopped for the loop and restarted afterwards only when it had been running.
    const bool timerWasRunning = GetTimerId() != 0;
    Stop();
    while (HasWaitingObjects(key) || IsProcessingObjects(key)) {
        const bool skipped = skipPumps_ > 0;
        const uint64_t startsBefore = starts_;
        const bool idleBefore = !IsProcessingObjects(0);
        Pump(key);
        if (IsProcessingObjects(key)) {
            WaitForCompletion();
        } else if (!skipped && idleBefore && starts_ == startsBefore && !IsProcessingObjects(0) &&
                   HasWaitingObjects(key)) {
            break;  // nothing runs and nothing could start (a thread limit below 1)
        }
    }
    if (timerWasRunning) Start(1);
}

void CThreadController::StopAll() {
    Stop();
    // After the stop bytes are set, CollectFinished(true, 0) waits for each entry in turn and
    // calls OnThreadEnd for each. The entries it keeps are then dropped with finished_.
    for (CThreadEntryStoppable* entry : running_) entry->stop.exchange(1);
    CollectFinished(true, 0);
    waiting_.clear();
    finished_.clear();
    NotifyStopped();
    OnGroupDone(0);
}

bool CThreadController::RunObjectInline(CThreadObject* job, bool flag) {
    // The job runs on the caller's thread with no stop byte, and its exception is swallowed.
    if (!OnThreadStart(job)) return false;
    try {
        Run(job, flag, nullptr);
    } catch (...) {
    }
    if (flag) NotifyJobFinished(job);
    return OnThreadEnd(job);
}

void CThreadController::RunAllInline(bool flag) {
    for (uint64_t key : GroupOrder()) {
        std::vector<CThreadObject*> jobs;
        // The queue is copied first because the jobs run while it stays in place. Inline runs do
        // not remove jobs from waiting_.
        for (const CThreadEntry& e : waiting_[key]) jobs.push_back(e.job);
        for (CThreadObject* job : jobs) RunObjectInline(job, flag);
    }
}

void CThreadController::RegisterGroup(uint64_t key, int32_t priority) {
    priorities_.emplace(priority, key);
}

void CThreadController::CollectFinished(bool wait, uint64_t key) {
    while (!running_.empty()) {
        // Only a done entry of the group is taken. When none is done, the loop returns at once
        // unless wait is set.
        auto it = std::find_if(running_.begin(), running_.end(), [key](CThreadEntryStoppable* e) {
            return (key == 0 || e->job->GetGroupKey() == key) && e->IsDone();
        });
        if (it == running_.end()) {
            if (!wait) return;
            WaitForCompletion();
            continue;
        }
        CThreadEntryStoppable* entry = *it;
        // The entry is copied into finished_ as a plain CThreadEntry before the stoppable entry is
        // deleted.
        if (!entry->cancelled && !entry->dropWhenDone) finished_.push_back(CThreadEntry(*entry));
        running_.erase(it);
        CThreadObject* job = entry->job;
        delete entry;
        if (!OnThreadEnd(job)) {
            // StopAll itself empties running_, so when wait is set the loop then ends.
            StopAll();
            if (!wait) return;
            continue;
        }
        // The group-done notice fires once the group has nothing waiting and nothing running.
        if (key != 0 && !HasWaitingObjects(key) && !IsProcessingObjects(key)) OnGroupDone(key);
    }
}

void CThreadController::Pump(uint64_t key) {
    if (skipPumps_ > 0) {
        --skipPumps_;
        return;
    }
    // Jobs start until StartNext refuses, either at the thread limit or for lack of a startable
    // job.
    while (StartNext(key)) {
    }
    if (IsProcessingObjects(key)) CollectFinished(false, key);
    // With nothing waiting or running anywhere, StopAll runs, which also notifies the handlers and
    // calls OnGroupDone(0).
    if (!HasWaitingObjects(0) && !IsProcessingObjects(0)) StopAll();
}

bool CThreadController::StartNext(uint64_t key) {
    if (key == 0) return StartNextAnyGroup();
    // This limit counts the group's running jobs, while StartNextAnyGroup also checks the total.
    if (CountProcessingObjects(key) >= threadLimit_) return false;
    auto& queue = waiting_[key];
    auto it = std::find_if(queue.begin(), queue.end(), [this, key](const CThreadEntry& e) {
        return e.job->GetGroupKey() == key && !IsObjectRunning(e.job);
    });
    if (it == queue.end()) return false;
    // The entry is in running_ before OnThreadStart and the thread start, so the job counts as
    // running during both. If OnThreadStart refuses, it is removed and everything is stopped.
    auto* entry = new CThreadEntryStoppable(*it);
    entry->ResetDone();
    running_.push_back(entry);
    queue.erase(it);
    if (OnThreadStart(entry->job)) {
        ++starts_;
        StartThread(entry);
        return true;
    }
    running_.remove(entry);
    StopAll();
    delete entry;
    return false;
}

std::vector<uint64_t> CThreadController::GroupOrder() const {
    std::vector<uint64_t> order;
    // Registered groups come first, in the container's priority order, followed by every other key
    // present in waiting_.
    for (const auto& [priority, key] : priorities_) order.push_back(key);
    for (const auto& [key, queue] : waiting_)
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    return order;
}

bool CThreadController::StartNextAnyGroup() {
    if (static_cast<int64_t>(running_.size()) >= threadLimit_) return false;
    for (uint64_t key : GroupOrder()) {
        if (StartNext(key)) return true;
        // A group that could start nothing but still has jobs running keeps later groups from
        // starting, so lower groups run only once the groups before them are idle.
        if (IsProcessingObjects(key)) return false;  // a busy group holds back later ones
    }
    return false;
}

void CThreadController::NotifyStopped() {
    // The handler list is copied, so a handler may add or remove handlers during its callback.
    const std::vector<CThreadHandler*> handlers = handlers_;
    for (CThreadHandler* handler : handlers) handler->OnControllerStopped(this);
}

bool CThreadController::NotifyJobStarting(CThreadObject* job) {
    bool all = true;
    const std::vector<CThreadHandler*> handlers = handlers_;
    // Every handler is called even after one returns false.
    for (CThreadHandler* handler : handlers) all = handler->OnJobStarting(this, job) && all;
    return all;
}

bool CThreadController::NotifyJobFinished(CThreadObject* job) {
    bool all = true;
    const std::vector<CThreadHandler*> handlers = handlers_;
    for (CThreadHandler* handler : handlers) all = handler->OnThreadDone(this, job) && all;
    return all;
}

namespace {

std::atomic<void (*)(const std::function<void()>&)> g_jobStartHook{nullptr};

// The cancel of the RunJobs whose function this thread runs, for a RunJobs inside it.
thread_local const std::atomic<uint8_t>* t_jobsCancel = nullptr;

// What the jobs of one RunJobs share: whether they stopped (at a failure or the cancel) and
// the first failure.
class JobsStop {
  public:
    JobsStop(const std::function<void()>& stopWaiting, const std::atomic<uint8_t>* cancel)
        : stopWaiting_(stopWaiting), cancel_(cancel) {}

    const std::atomic<uint8_t>* Cancel() const { return cancel_; }

    // Whether the jobs stopped; a cancel read here stops them.
    bool Stopped() {
        if (!stopped_.load(std::memory_order_acquire) && cancel_ != nullptr &&
            cancel_->load(std::memory_order_acquire) == 1)
            Stop(nullptr);
        return stopped_.load(std::memory_order_acquire);
    }

    // Keeps the first failure; the first call wakes the functions that wait.
    void Stop(std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure && !failure_) failure_ = std::move(failure);
            // The exchange under the lock lets only the first call go on to stopWaiting_. Later
            // calls only record a failure when none is stored yet.
            if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
        }
        if (!stopWaiting_) return;
        try {
            // stopWaiting_ runs outside the lock, and anything it throws is dropped.
            stopWaiting_();
        } catch (...) {
        }
    }

    void RethrowFailure() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    const std::function<void()>& stopWaiting_;
    const std::atomic<uint8_t>* cancel_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    std::exception_ptr failure_;
};

// A function run as a job; every job is its own.
class FunctionJob : public CThreadObject {
  public:
    explicit FunctionJob(const std::function<void()>& work) : work(&work) {}
    // Every function job is in group 1, the group that Execute(true, 1) drives.
    uint64_t GetGroupKey() const override { return 1; }
    // Identity comparison lets equal functions be queued as separate jobs.
    bool IsSameJob(const CThreadObject* other) const override { return other == this; }

    const std::function<void()>* work;
};

class FunctionJobController : public CThreadController {
  public:
    explicit FunctionJobController(JobsStop& stop) : stop_(stop) {}
    ~FunctionJobController() override {
        // Threads are stopped and joined here, while this class's Run and stop_ still exist; the
        // base destructor then finds nothing running.
        EndTicks();
        StopAll();
    }
    void Run(CThreadObject* job, bool, std::atomic<uint8_t>*) override {
        if (stop_.Stopped()) return;  // a function before failed, or the run was cancelled
        const std::atomic<uint8_t>* outer = t_jobsCancel;
        // Nested RunJobs calls in this function inherit this run's cancel. The outer value is
        // restored afterwards, even after an exception.
        t_jobsCancel = stop_.Cancel();
        try {
            const std::function<void()>& work = *static_cast<FunctionJob*>(job)->work;
            if (auto hook = g_jobStartHook.load(std::memory_order_acquire)) hook(work);
            work();
        } catch (...) {
            // Only the first exception is kept, and the stop wakes the functions that are waiting.
            stop_.Stop(std::current_exception());
        }
        t_jobsCancel = outer;
    }
    // The waiting caller pumps at least every millisecond: a cancel wakes the waiting jobs,
    // and once stopped, the jobs not started are dropped.
    void Pump(uint64_t key) override {
        if (stop_.Stopped())
            while (CThreadObject* waiting = GetWaitingObject(0, key)) RemoveObject(waiting);
        CThreadController::Pump(key);
    }

  private:
    JobsStop& stop_;
};

}  // namespace

void SetJobStartHook(void (*hook)(const std::function<void()>& work)) {
    g_jobStartHook.store(hook, std::memory_order_release);
}

void RunJobs(const std::vector<std::function<void()>>& jobs, int32_t limit,
             const std::function<void()>& stopWaiting, const std::atomic<uint8_t>* cancel) {
    if (jobs.empty()) return;
    // An explicit cancel wins over the one inherited from an enclosing RunJobs.
    JobsStop stop(stopWaiting, cancel != nullptr ? cancel : t_jobsCancel);
    {
        // The reserve keeps emplace_back from reallocating, which would move the records whose
        // addresses AddObject stored. The controller is declared after the records, so it is
        // destroyed, and its threads joined, first.
        std::vector<FunctionJob> records;
        FunctionJobController controller(stop);
        try {
            records.reserve(jobs.size());
            controller.SetMaxThreads(std::max(1, limit));
            for (const std::function<void()>& work : jobs) {
                records.emplace_back(work);
                // dropWhenDone is true, so finished jobs are not kept in finished_.
                controller.AddObject(&records.back(), false, true);
            }
            // With a limit below 2 or a single job, every function runs on the calling thread in
            // queue order.
            if (limit < 2 || jobs.size() == 1)
                controller.RunAllInline(false);
            else
                controller.Execute(true, 1);
        } catch (...) {
            // A job could not be queued or started (no memory for its record): the jobs that
            // run are told to stop waiting for the others, and are waited for.
            stop.Stop(std::current_exception());
            controller.StopAll();
        }
    }
    // This runs after every thread has been joined, and it rethrows on the caller's thread. A
    // cancel without a failure returns normally.
    stop.RethrowFailure();
}
