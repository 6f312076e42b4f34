#pragma once
// Runs jobs on threads of their own, a bounded number at a time, without blocking the thread
// that owns the controller. Jobs are queued per group key; a pump (the controller's timer, or
// a waiting caller) starts queued jobs and collects finished ones. Every operation runs on
// the owning thread; workers touch only their job and their entry's stop and done flags.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "compute/timer.h"

class CThreadController;

class CThreadObject {
  public:
    virtual ~CThreadObject() = default;
    virtual uint64_t GetGroupKey() const = 0;
    // Whether the other job does the same work (it need not be queued twice).
    virtual bool IsSameJob(const CThreadObject* other) const = 0;
};

class CThreadHandler {
  public:
    virtual ~CThreadHandler() = default;
    virtual void OnControllerStopped(CThreadController* controller) = 0;
    // False vetoes the start (and stops the controller).
    virtual bool OnJobStarting(CThreadController* controller, CThreadObject* job) = 0;
    virtual bool OnThreadDone(CThreadController* controller, CThreadObject* job) = 0;
};

// The record of a queued or finished job.
class CThreadEntry {
  public:
    CThreadEntry() = default;
    CThreadEntry(CThreadController* controller, CThreadObject* job, bool dropWhenDone)
        : controller(controller), job(job), dropWhenDone(dropWhenDone) {}
    CThreadEntry(const CThreadEntry&) = default;
    CThreadEntry& operator=(const CThreadEntry&) = default;
    virtual ~CThreadEntry() = default;

    virtual bool IsDone() { return done; }
    virtual void ResetDone() { done = false; }

    CThreadController* controller = nullptr;
    CThreadObject* job = nullptr;
    bool done = false;
    bool cancelled = false;  // the result is discarded
    bool dropWhenDone = false;
};

// The record of a running job: its thread, its stop byte and its completion flag.
class CThreadEntryStoppable : public CThreadEntry {
  public:
    explicit CThreadEntryStoppable(const CThreadEntry& entry) : CThreadEntry(entry) {}
    ~CThreadEntryStoppable() override;
    // True once the job's thread has finished (the thread is then joined).
    bool IsDone() override;

    std::atomic<uint8_t> stop{0};  // handed to the job as its cancel flag
    std::atomic<bool> finished{false};
    std::thread thread;
};

class CThreadController : public CTimer {
  public:
    CThreadController();
    ~CThreadController() override;

    void OnTimer() override { Pump(0); }

    virtual void SetMaxThreads(int32_t limit) { threadLimit_ = limit; }
    virtual void Clear();
    virtual void AddHandler(CThreadHandler* handler);
    virtual void RemoveHandler(CThreadHandler* handler);
    virtual bool AddObject(CThreadObject* job, bool atFront, bool dropWhenDone);
    virtual void RemoveObject(CThreadObject* job);
    virtual void StopObject(CThreadObject* job);
    virtual bool IsObjectRunning(const CThreadObject* job) const;
    virtual bool IsObjectWaiting(const CThreadObject* job);
    virtual bool IsObjectFinished(const CThreadObject* job) const;
    // Key 0 stands for all groups.
    virtual bool HasWaitingObjects(uint64_t key);
    virtual bool IsProcessingObjects(uint64_t key) const;
    virtual int32_t CountWaitingObjects(uint64_t key);
    virtual int32_t CountProcessingObjects(uint64_t key) const;
    virtual int32_t CountFinishedObjects(uint64_t key) const;
    virtual CThreadObject* GetWaitingObject(int32_t index, uint64_t key);
    virtual CThreadObject* GetProcessingObject(int32_t index, uint64_t key) const;
    virtual CThreadObject* GetFinishedObject(int32_t index, uint64_t key) const;
    // Without wait the timer pumps every 1 ms; with wait the calling thread pumps until no
    // job of the key waits or runs (or none can ever start).
    virtual void Execute(bool wait, uint64_t key);
    virtual void StopAll();
    virtual void SkipPumps() { skipPumps_ = 10; }
    virtual bool RunObjectInline(CThreadObject* job, bool flag);
    virtual void RunAllInline(bool flag);
    virtual void RegisterGroup(uint64_t key, int32_t priority);
    // Does the job's work on a worker thread.
    virtual void Run(CThreadObject* job, bool dropWhenDone, std::atomic<uint8_t>* stop) = 0;
    virtual bool OnThreadStart(CThreadObject* job) { return NotifyJobStarting(job); }
    virtual bool OnThreadEnd(CThreadObject* job) { return NotifyJobFinished(job); }
    virtual void OnGroupDone(uint64_t key) {}
    virtual void CollectFinished(bool wait, uint64_t key);
    virtual void Pump(uint64_t key);
    virtual bool StartNext(uint64_t key);
    virtual bool StartNextAnyGroup();
    virtual void NotifyStopped();
    virtual bool NotifyJobStarting(CThreadObject* job);
    virtual bool NotifyJobFinished(CThreadObject* job);

    int32_t MaxThreads() const { return threadLimit_; }

  private:
    static void ThreadEntryProc(CThreadEntryStoppable* entry);
    void StartThread(CThreadEntryStoppable* entry);
    void SignalCompletion();
    void WaitForCompletion();
    std::vector<uint64_t> GroupOrder() const;

    int32_t threadLimit_ = 0;
    std::map<uint64_t, std::list<CThreadEntry>> waiting_;
    std::multimap<int32_t, uint64_t> priorities_;
    std::list<CThreadEntry> finished_;
    std::list<CThreadEntryStoppable*> running_;
    int32_t skipPumps_ = 0;
    uint64_t starts_ = 0;
    std::vector<CThreadHandler*> handlers_;

    // Workers count completions here so that waiting callers sleep instead of spinning.
    std::mutex completionMutex_;
    std::condition_variable completionCv_;
    uint64_t completions_ = 0;
    uint64_t seenCompletions_ = 0;
};

// Runs each function as a job of its own on a thread controller, at most `limit` at a time,
// and returns when all have run (the calling thread pumps and waits). With a limit below 2 or
// a single job the functions run in the calling thread, in order.
//
// The jobs stop at the first function that throws, and when `cancel` reads 1: no function
// starts any more, and `stopWaiting` (when given) is called once, on whichever thread saw it
// first, so that a function waiting for another (for what a failed or skipped one would have
// given it) stops waiting and returns. RunJobs returns once every function started has
// returned; it then throws the first exception a function threw (a cancel alone throws
// nothing). A function run here that calls RunJobs without a cancel passes its own on.
void RunJobs(const std::vector<std::function<void()>>& jobs, int32_t limit,
             const std::function<void()>& stopWaiting = {},
             const std::atomic<uint8_t>* cancel = nullptr);

// Tests only: called on a job's thread as each function of RunJobs starts, before it, with the
// function; what it throws is that function's failure. Null (the default) for none.
void SetJobStartHook(void (*hook)(const std::function<void()>& work));
