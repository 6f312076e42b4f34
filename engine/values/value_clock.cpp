/*
 * Reads calendar time through a clock function that can be replaced; when none is set, the system
 * clock is used. The function is copied out under the mutex and called after the lock is released,
 * so a clock may call SetSettingsClock without deadlocking.
 */
#include "engine/values/value_clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace {

std::mutex g_clockLock;
std::function<uint64_t()> g_clock;

uint64_t SystemMilliseconds() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

uint64_t CurrentTimeMilliseconds() {
    std::function<uint64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : SystemMilliseconds();
}

int64_t CurrentTimeSeconds() {
    return static_cast<int64_t>(CurrentTimeMilliseconds() / 1000);
}

// Handing back the old function lets a test restore it afterwards.
std::function<uint64_t()> SetSettingsClock(std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    return std::exchange(g_clock, std::move(clock));
}
