#pragma once
// The request queue between the threads that ask for filter runs and the one worker thread that
// performs them. Each request is a snapshot of the settings with its own cancel byte; pushing a
// request cancels the one before it, so out-of-date work is abandoned at the engine's next check.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace io::queue {

// A request that can be cancelled.
class queue_data {
  public:
    virtual ~queue_data() = default;
    virtual void Cancel() = 0;
};

using request_ptr = std::shared_ptr<queue_data>;

// A request carrying a snapshot of settings (Values) and a cancel byte that the engine polls.
template <class Values>
class params_queue_data : public queue_data {
  public:
    explicit params_queue_data(Values values) : values_(std::move(values)) {}
    void Cancel() override { cancel_.exchange(1); }
    bool IsCancelled() const { return cancel_.load() != 0; }
    std::atomic<uint8_t>* CancelFlag() { return &cancel_; }
    const Values& GetValues() const { return values_; }

  private:
    Values values_;
    std::atomic<uint8_t> cancel_{0};
};

// The queue interface; every operation is atomic with respect to the others.
class queue {
  public:
    virtual ~queue() = default;
    // Cancels the last waiting or running request, appends this one; returns whether a worker
    // loop is running.
    virtual bool Push(request_ptr request) = 0;
    virtual request_ptr Pop() = 0;
    virtual request_ptr Front() = 0;  // empty when the queue is empty
    virtual bool Empty() = 0;
    virtual bool Clear() = 0;
    virtual void RequestStop() = 0;
    virtual void CancelLast() = 0;
    virtual bool ResetStop() = 0;
    // running = not empty, not stopped and not finished; returns the new value.
    virtual bool UpdateRunning(bool finished) = 0;
};

class params_queue : public queue {
  public:
    bool Push(request_ptr request) override;
    request_ptr Pop() override;
    request_ptr Front() override;
    bool Empty() override;
    bool Clear() override;
    void RequestStop() override;
    void CancelLast() override;
    bool ResetStop() override;
    bool UpdateRunning(bool finished) override;

  private:
    bool running_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::list<request_ptr> list_;
};

// Runs one request; the bridge to the engine implements it.
class queue_handler {
  public:
    virtual ~queue_handler() = default;
    virtual void process(request_ptr request) = 0;
    virtual bool PopAfterProcess() { return true; }
    virtual void OnCancel(bool wait) {}
};

// Owns the worker threads of one queue: at most one current thread loops over the queue; a
// cancelled worker is retired and joined later. Push and Cancel are called from one thread at a
// time (the main thread, or the batch worker during a batch run).
class QueueWorker {
  public:
    QueueWorker(queue* q, queue_handler* handler) : queue_(q), handler_(handler) {}
    // Joins every thread still running.
    ~QueueWorker();
    QueueWorker(const QueueWorker&) = delete;
    QueueWorker& operator=(const QueueWorker&) = delete;

    // Queues the request and starts a worker when none is looping. False when no thread could
    // be started (the request then stays queued for the next push).
    bool Push(request_ptr request);
    // Cancels the newest request and retires the current thread; with wait, joins every
    // retired thread before returning.
    void Cancel(bool wait);

  private:
    bool StartThread();
    void JoinIfOther(std::thread& t);
    static void Loop(queue* q, queue_handler* handler);

    queue* queue_;
    queue_handler* handler_;
    std::thread current_;
    std::list<std::thread> retired_;
};

}  // namespace io::queue
