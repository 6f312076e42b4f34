/*
 * Delivers event-loop ticks to CTimer objects. Each started timer holds the id its thread's loop
 * gave it, and TimerProc looks that id up among the live timers in a shared registry before
 * calling OnTimer. While a tick runs, the registry marks the timer busy with the dispatching
 * thread, so EndTicks on another thread waits until OnTimer has returned. CSignalTimer builds its
 * polling retry from Stop and Start.
 */
#include "compute/timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/ui/event_loop.h"

namespace {

// The live timers, and the ticks being delivered. A timer destroyed on another thread waits
// until a tick running its OnTimer has returned.
struct CTimerRegistry {
    std::recursive_mutex mutex;
    std::condition_variable_any idle;
    std::vector<CTimer*> timers;
    std::map<CTimer*, std::pair<std::thread::id, int>> busy;  // dispatching thread, depth
};

CTimerRegistry& Registry() {
    // It is never deleted, so timers destroyed while the process exits still find it.
    static CTimerRegistry* registry = new CTimerRegistry();  // lives until exit
    return *registry;
}

}  // namespace

CTimer::CTimer() {
    CTimerRegistry& registry = Registry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    registry.timers.push_back(this);
}

CTimer::~CTimer() {
    EndTicks();
}

void CTimer::EndTicks() {
    if (id_ != 0) platform::EventLoop::KillThreadTimer(id_);
    CTimerRegistry& registry = Registry();
    std::unique_lock<std::recursive_mutex> lock(registry.mutex);
    id_ = 0;
    auto it = std::find(registry.timers.begin(), registry.timers.end(), this);
    if (it != registry.timers.end()) registry.timers.erase(it);
    const auto self = std::this_thread::get_id();
    // A tick on this same thread is not waited for: it is the tick destroying the timer from
    // inside OnTimer. Erasing its mark below lets that tick see afterwards that the timer is gone.
    registry.idle.wait(lock, [&] {
        auto b = registry.busy.find(this);
        return b == registry.busy.end() || b->second.first == self;
    });
    registry.busy.erase(this);
}

void CTimer::SetTimerId(uintptr_t id) {
    // Tick look-ups on other threads read the id under the registry's lock.
    std::lock_guard<std::recursive_mutex> lock(Registry().mutex);
    id_ = id;
}

void CTimer::Start(uint32_t periodMs) {
    if (id_ != 0) return;
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    SetTimerId(static_cast<uintptr_t>(loop.StartTimer(
        periodMs, [](platform::TimerId id) { TimerProc(static_cast<uintptr_t>(id)); })));
}

void CTimer::Stop() {
    // Killing the loop timer and zeroing the id means a tick already queued finds no timer.
    // TimerProc ignores id 0, and no live timer has the old id.
    if (id_ != 0) platform::EventLoop::KillThreadTimer(id_);
    SetTimerId(0);
}

void CTimer::TimerProc(uintptr_t id) {
    if (id == 0) return;
    CTimerRegistry& registry = Registry();
    CTimer* timer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(registry.mutex);
        for (CTimer* candidate : registry.timers) {
            if (candidate->id_ == id) {
                timer = candidate;
                break;
            }
        }
        if (timer == nullptr) return;
        // The depth counts nested ticks of one timer on one thread. The mark goes only when the
        // outermost tick returns.
        auto& mark = registry.busy[timer];
        mark.first = std::this_thread::get_id();
        ++mark.second;
    }
    timer->OnTimer();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    auto b = registry.busy.find(timer);  // gone when OnTimer destroyed the timer
    if (b != registry.busy.end() && --b->second.second == 0) registry.busy.erase(b);
    registry.idle.notify_all();
}

CSignalTimer::~CSignalTimer() {
    EndTicks();  // no tick may run while the callables go
    readyAction = nullptr;
    notReadyAction = nullptr;
    condition = nullptr;
}

void CSignalTimer::OnTimer() {
    if (!condition || condition()) {
        Stop();
        if (readyAction) readyAction();
        return;
    }
    if (notReadyAction) notReadyAction();
    // Start ignores a running timer, so the stop is needed for the retry period to take effect. A
    // retryInterval below 1 becomes 1 ms.
    Stop();
    Start(static_cast<uint32_t>(std::max(retryInterval, 1)));
}
