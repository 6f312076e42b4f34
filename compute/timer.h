#pragma once
// Timers that tick on the thread that started them, through that thread's event loop. A
// process-wide registry of live timers leads each tick to its timer object.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CTimer {
  public:
    CTimer();
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    virtual uintptr_t GetTimerId() const { return id_; }
    virtual uintptr_t* GetTimerIdRef() { return &id_; }
    virtual void SetTimerId(uintptr_t id);
    // Starts ticking every period ms on the calling thread's loop; a running timer keeps
    // its period.
    virtual void Start(uint32_t periodMs);
    virtual void Stop();
    virtual void OnTimer() = 0;

    // Delivers one tick to the live timer with this id; ignored when none has it.
    static void TimerProc(uintptr_t id);

  protected:
    // Stops ticking, leaves the registry and waits for a tick running OnTimer on another
    // thread. Subclasses call it first in their destructors, before their own state goes.
    void EndTicks();

  private:
    uintptr_t id_ = 0;
};

// Polls a condition every retry interval until it holds, then runs the ready action once.
class CSignalTimer : public CTimer {
  public:
    CSignalTimer() = default;
    ~CSignalTimer() override;
    void OnTimer() override;

    std::function<bool()> condition;
    std::function<void()> notReadyAction;
    std::function<void()> readyAction;
    int32_t retryInterval = 10;
};
