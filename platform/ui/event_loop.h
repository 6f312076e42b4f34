// Per-thread event loop: timers, posted tasks, file descriptors and a cross-thread wake-up,
// waited on in one place. Window backends join it as event sources; modal loops nest by
// calling Run() again from inside a callback.
//
// A loop belongs to the thread that constructed it. Only Post(), Wake(), Quit() through a
// handle, and KillThreadTimer() may be called from other threads.
//
// With a virtual clock time moves only when a test calls AdvanceBy()/AdvanceTo(), or, when
// auto-advance is on, when the loop would otherwise block with a timer pending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using TimerId = std::uint64_t;  // process-unique, never 0
using WatchId = std::uint64_t;

enum class ClockKind { Real, Virtual };

struct LoopState;

// Something the loop checks before it blocks and dispatches when it has work: the X11
// connection (whose events may already sit in Xlib's buffer) or the headless input script.
class EventSource {
  public:
    virtual ~EventSource() = default;
    // File descriptor to wait on for readability, or -1.
    virtual int Fd() const { return -1; }
    // True when events are ready without waiting (already buffered).
    virtual bool Pending() = 0;
    // Handles ready events; returns true when it handled anything.
    virtual bool Dispatch() = 0;
    // Called when nothing else is ready; returns true when it produced work (scripted input).
    virtual bool OnIdle() { return false; }
};

// A copyable reference to a loop that other threads may keep. Every call is safe after the
// loop has gone: it then does nothing and returns false.
class LoopHandle {
  public:
    LoopHandle() = default;
    bool Post(std::function<void()> task) const;
    bool Wake() const;
    bool Quit(int code = 0) const;  // ends the innermost Run() of the loop
    bool Alive() const;

  private:
    friend class EventLoop;
    explicit LoopHandle(std::shared_ptr<LoopState> state) : state_(std::move(state)) {}
    std::shared_ptr<LoopState> state_;
};

class EventLoop {
  public:
    using Task = std::function<void()>;
    using TimerCallback = std::function<void(TimerId)>;
    using FdCallback = std::function<void(int fd, short revents)>;

    // Binds the loop to the calling thread when the thread has none yet.
    explicit EventLoop(ClockKind clock = ClockKind::Real);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The calling thread's loop, or null.
    static EventLoop* Current();
    // The calling thread's loop, created on first use with the default clock.
    static EventLoop& ForThisThread();
    // The clock kind loops made by ForThisThread() use (tests select Virtual).
    static void SetDefaultClock(ClockKind clock);

    LoopHandle Handle() const;
    ClockKind Clock() const;
    bool OnOwnerThread() const;

    // Queues a task to run on the loop's thread; thread-safe. False once the loop is closed.
    bool Post(Task task);
    // Wakes a blocked wait; thread-safe.
    void Wake();

    // Starts a periodic timer; the callback runs on this loop's thread every period_ms
    // (at least 1 ms) until killed. Returns 0 when the loop is closed or callback empty.
    TimerId StartTimer(std::uint32_t period_ms, TimerCallback callback);
    // Kills a timer of this loop. See KillThreadTimer for the guarantee.
    bool KillTimer(TimerId id);
    // Kills a timer of any loop, from any thread. When it returns the callback will not be
    // started again, and when called from another thread it has also waited for a call in
    // progress to finish. Returns false when the id names no live timer.
    static bool KillThreadTimer(TimerId id);
    // Loop that owns the timer (a handle to it), empty when none.
    static LoopHandle TimerOwner(TimerId id);

    WatchId WatchFd(int fd, short events, FdCallback callback);
    void UnwatchFd(WatchId id);

    // Sources are not owned; remove before destroying them.
    void AddSource(EventSource* source);
    void RemoveSource(EventSource* source);

    // Runs until Quit() ends this level; nested calls make nested (modal) loops.
    int Run();
    // Runs until done() is true (checked after each unit of work) or Quit() ends this level.
    // Returns true when done() became true.
    bool RunUntil(const std::function<bool()>& done);
    // Ends the innermost Run() with the code.
    void Quit(int code = 0);
    int Depth() const;

    // Does all work that is ready now without blocking; returns true when any was done.
    bool RunPending();
    // One iteration: wait (when may_block) for work and dispatch it.
    bool RunOnce(bool may_block);

    // Milliseconds since the loop started (virtual: the virtual time).
    std::uint64_t NowMs() const;
    // Virtual clock only: moves time forward, firing due timers in deadline order and running
    // the tasks they post, as a real loop would have done meanwhile.
    void AdvanceBy(std::uint64_t ms);
    void AdvanceTo(std::uint64_t ms);
    // Virtual clock only: when the loop would block, jump to the next timer deadline.
    void SetAutoAdvance(bool on);

    // Closes the loop: later posts and timer starts fail; pending tasks are dropped.
    void Close();

  private:
    std::shared_ptr<LoopState> state_;
};

// Milliseconds on the calling thread's loop clock (a real monotonic clock when it has none).
std::uint64_t TickCountMs();

}  // namespace platform
