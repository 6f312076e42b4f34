/*
 * Checks CTimer on an event loop with a virtual clock, where AdvanceBy drives the ticks:
 * restarting and stopping, a tick for a dead id, the CSignalTimer sequence, a timer deleting
 * itself in its tick, and destruction from another thread during a tick. A last test covers
 * tracked buffers and CGenericMemoryAllocator. The subclasses call EndTicks in their destructors
 * so that no tick reaches state that is being destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "compute/memory_allocator.h"
#include "compute/timer.h"
#include "platform/ui/event_loop.h"

namespace {

class CountingTimer : public CTimer {
  public:
    // EndTicks comes first so no tick can reach a CountingTimer whose destruction has begun; the
    // thread test shows that it also waits for a running tick to return.
    ~CountingTimer() override { EndTicks(); }
    void OnTimer() override { ++ticks; }
    int ticks = 0;
};

struct TimerTest : ::testing::Test {
    platform::EventLoop loop{platform::ClockKind::Virtual};
};

TEST_F(TimerTest, RunningTimerKeepsItsPeriod) {
    CountingTimer timer;
    timer.Start(1);
    const uintptr_t id = timer.GetTimerId();
    EXPECT_NE(id, 0u);
    // Starting a timer that is already running keeps its id and its period of 1, so ten virtual
    // units still give ten ticks.
    timer.Start(100);
    EXPECT_EQ(timer.GetTimerId(), id);
    loop.AdvanceBy(10);
    EXPECT_EQ(timer.ticks, 10);
    timer.Stop();
    EXPECT_EQ(timer.GetTimerId(), 0u);
    // A second Stop changes nothing, and no tick follows it.
    timer.Stop();
    loop.AdvanceBy(10);
    EXPECT_EQ(timer.ticks, 10);
}

TEST_F(TimerTest, TickForNoLiveTimerCallsNothing) {
    uintptr_t id = 0;
    {
        CountingTimer timer;
        timer.Start(5);
        id = timer.GetTimerId();
    }
    CTimer::TimerProc(id);  // the timer is gone: ignored
    loop.AdvanceBy(20);
}

TEST_F(TimerTest, SignalTimerSequences) {
    for (int falseTimes : {0, 3}) {
        CSignalTimer timer;
        int asked = 0, notReady = 0, ready = 0;
        // The condition is false on its first three calls (asked is 0, 1 and 2), giving three
        // not-ready actions before one ready action; with no condition set, only the ready action
        // runs. In both cases the timer stops afterwards.
        if (falseTimes > 0) timer.condition = [&] { return asked++ >= falseTimes; };
        timer.notReadyAction = [&] { ++notReady; };
        timer.readyAction = [&] { ++ready; };
        timer.retryInterval = 10;
        timer.Start(1);
        loop.AdvanceBy(200);
        EXPECT_EQ(notReady, falseTimes);
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(timer.GetTimerId(), 0u);
    }
}

TEST_F(TimerTest, TimerMayDestroyItselfInItsTick) {
    struct SelfDeleting : CTimer {
        ~SelfDeleting() override { EndTicks(); }
        void OnTimer() override { delete this; }
    };
    auto* timer = new SelfDeleting();
    timer->Start(1);
    loop.AdvanceBy(5);  // no use after free (checked under sanitizers)
}

// A timer destroyed on another thread while its tick runs waits for the tick to return.
std::atomic<bool> g_inTick{false};
std::atomic<bool> g_tickFinished{false};
std::atomic<bool> g_finishedBeforeEnd{false};

struct SlowTimer : CTimer {
    ~SlowTimer() override {
        EndTicks();
        g_finishedBeforeEnd = g_tickFinished.load();
    }
    void OnTimer() override {
        g_inTick = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        g_tickFinished = true;
    }
};

TEST(TimerThreadTest, DestructionWaitsForARunningTick) {
    auto* timer = new SlowTimer();
    std::atomic<bool> started{false};
    std::atomic<bool> quitSent{false};
    platform::LoopHandle handle;
    std::thread owner([&] {
        platform::EventLoop loop;
        handle = loop.Handle();
        timer->Start(1);
        started = true;
        loop.Run();
        while (!quitSent) std::this_thread::yield();  // the loop outlives the Quit call
    });
    while (!started || !g_inTick) std::this_thread::yield();
    // This deletes the timer on the main thread while OnTimer sleeps on the owner thread, so the
    // destructor's EndTicks must block until the tick has set g_tickFinished.
    delete timer;
    EXPECT_TRUE(g_finishedBeforeEnd);
    handle.Quit();
    quitSent = true;
    owner.join();
}

TEST(AllocatorTest, TrackedBuffers) {
    TrackedBuffer* record = AllocTrackedBuffer(64);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 64);
    EXPECT_EQ(TrackedBuffers().back(), record);
    const size_t before = TrackedBuffers().size();
    // Freeing removes the record from TrackedBuffers; a null record is ignored, and a negative
    // size gives nullptr.
    FreeTrackedBuffer(record);
    EXPECT_EQ(TrackedBuffers().size(), before - 1);
    FreeTrackedBuffer(nullptr);
    EXPECT_EQ(AllocTrackedBuffer(-1), nullptr);
    CGenericMemoryAllocator allocator;
    void* block = allocator.Allocate(16);
    EXPECT_NE(block, nullptr);
    allocator.Free(block);
}

}  // namespace
