// The window system's timers: their ticks queued as messages, coalesced, and dropped when killed.
#include <algorithm>

#include "platform/ui/window_system_internal.h"

namespace platform {

// ---- Timers ----

std::uintptr_t WindowSystem::SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms,
                                      TimerProc proc) {
    // A window timer needs a live window. Handle 0 makes a thread timer instead: it must have a
    // callback, since no window can take its WM_TIMER, and the caller's id is replaced by the next
    // value of a counter shared by every window system in the process.
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    if (hwnd == 0) {
        if (!proc) return 0;
        static std::uintptr_t next_thread_timer = 0x7000;
        id = ++next_thread_timer;
    }
    // Setting an (hwnd, id) pair that already runs replaces it: the old loop timer stops and any
    // tick it queued is dropped.
    KillTimer(hwnd, id);
    std::pair<Hwnd, std::uintptr_t> key{hwnd, id};
    std::shared_ptr<Shared> shared = shared_;
    // The tick runs in the loop and holds its own reference to the shared queue, so it never
    // reaches a freed queue.
    TimerId loop_timer = loop_.StartTimer(ms, [shared, hwnd, id](TimerId) {
        // Ticks coalesce: one WM_TIMER per timer waits in the queue at most.
        std::lock_guard lock(shared->mutex);
        for (const Msg& m : shared->queue)
            if (m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id) return;
        Msg m;
        m.hwnd = hwnd;
        m.message = WM_TIMER;
        m.wParam = id;
        shared->queue.push_back(m);
    });
    // When the loop cannot start the timer, nothing is recorded and the caller gets 0.
    if (loop_timer == 0) return 0;
    timers_[key] = WindowTimer{loop_timer, std::move(proc)};
    return id;
}

// Returns false for a pair that is not running. A tick already queued is removed as well, so no
// WM_TIMER for the pair arrives after it is killed.
bool WindowSystem::KillTimer(Hwnd hwnd, std::uintptr_t id) {
    auto it = timers_.find({hwnd, id});
    if (it == timers_.end()) return false;
    loop_.KillTimer(it->second.loop_timer);
    timers_.erase(it);
    std::lock_guard lock(shared_->mutex);
    auto& q = shared_->queue;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const Msg& m) {
                               return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id;
                           }),
            q.end());
    return true;
}

}  // namespace platform
