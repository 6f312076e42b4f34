/*
 * Exercises the per-thread EventLoop. It covers binding to the constructing thread, timers on a
 * virtual clock advanced by hand, tasks posted locally or through a LoopHandle from other threads,
 * and nested Run calls with Quit. It also covers idle sources, file-descriptor watches, and
 * killing timers from another thread. Virtual-clock tests drive time with AdvanceBy, AdvanceTo or
 * auto-advance, while Real-clock tests block in Run until a posted Quit, a timer or a readable fd
 * ends it.
 */
#include "platform/ui/event_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Only the first loop made on a thread becomes Current, and Current goes back to null once that
// loop is destroyed.
TEST(EventLoop, BindsToThreadAndUnbinds) {
    EXPECT_EQ(EventLoop::Current(), nullptr);
    {
        EventLoop loop(ClockKind::Virtual);
        EXPECT_EQ(EventLoop::Current(), &loop);
        EventLoop second(ClockKind::Virtual);  // a second loop does not replace the first
        EXPECT_EQ(EventLoop::Current(), &loop);
    }
    EXPECT_EQ(EventLoop::Current(), nullptr);
}

// A thread without a loop gets one of its own on asking, the same one each time, and the loop
// goes when the thread ends.
TEST(EventLoop, AThreadsOwnLoopLivesAsLongAsTheThread) {
    // The handle outlives the worker. After join the thread's own loop is gone, so Alive is false
    // and Post is refused.
    LoopHandle handle;
    bool same = false, current = false;
    std::thread worker([&] {
        EventLoop& loop = EventLoop::ForThisThread();
        same = &EventLoop::ForThisThread() == &loop;
        current = EventLoop::Current() == &loop;
        handle = loop.Handle();
        EXPECT_TRUE(handle.Alive());
    });
    worker.join();
    EXPECT_TRUE(same);
    EXPECT_TRUE(current);
    EXPECT_FALSE(handle.Alive());
    EXPECT_FALSE(handle.Post([] {}));
}

TEST(EventLoop, VirtualTimerTicksAtItsPeriod) {
    EventLoop loop(ClockKind::Virtual);
    std::vector<std::uint64_t> ticks;
    TimerId id = loop.StartTimer(100, [&](TimerId) { ticks.push_back(loop.NowMs()); });
    ASSERT_NE(id, 0u);
    // At 99 ms the 100 ms period has not elapsed. Advancing 251 more reaches 350, so ticks fire at
    // 100, 200 and 300, and the next is not due until 400.
    loop.AdvanceBy(99);
    EXPECT_TRUE(ticks.empty());
    loop.AdvanceBy(251);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{100, 200, 300}));
    EXPECT_EQ(loop.NowMs(), 350u);
}

// Trace: s fires at 250. At 500 both timers are due; r, started first, logs first, kills itself
// and starts a 100 ms timer due at 600. r then fires at 600, 700 and 800, and s at 750. AdvanceTo
// includes deadlines equal to 800.
TEST(EventLoop, TimersFireInDeadlineOrderAndCanRestartThemselves) {
    // A repeat timer: first 500 ms, then restarted at 100 ms from inside its own tick.
    EventLoop loop(ClockKind::Virtual);
    std::vector<std::pair<char, std::uint64_t>> log;
    TimerId repeat = 0;
    int repeats = 0;
    std::function<void(TimerId)> on_repeat = [&](TimerId id) {
        log.push_back({'r', loop.NowMs()});
        if (++repeats == 1) {
            loop.KillTimer(id);
            repeat = loop.StartTimer(100, on_repeat);
        }
    };
    repeat = loop.StartTimer(500, on_repeat);
    loop.StartTimer(250, [&](TimerId) { log.push_back({'s', loop.NowMs()}); });
    loop.AdvanceTo(800);
    std::vector<std::pair<char, std::uint64_t>> want = {
        {'s', 250}, {'r', 500}, {'s', 500}, {'r', 600}, {'r', 700}, {'s', 750}, {'r', 800}};
    EXPECT_EQ(log, want);
    // The restarted timer is still live, so the first kill succeeds and the second finds nothing.
    EXPECT_TRUE(loop.KillTimer(repeat));
    EXPECT_FALSE(loop.KillTimer(repeat));
}

TEST(EventLoop, KilledTimerNeverFiresAgainAndUnknownIdsAreIgnored) {
    EventLoop loop(ClockKind::Virtual);
    int fired = 0;
    TimerId id = loop.StartTimer(10, [&](TimerId) { ++fired; });
    loop.AdvanceBy(10);
    // KillThreadTimer is static and takes only the id. Once a timer is killed its id is unknown,
    // id 0 is never valid, and a null callback gets no timer.
    EXPECT_TRUE(EventLoop::KillThreadTimer(id));
    loop.AdvanceBy(100);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(EventLoop::KillThreadTimer(id));
    EXPECT_FALSE(EventLoop::KillThreadTimer(0));
    EXPECT_EQ(loop.StartTimer(10, nullptr), 0u);
}

// A zero period is treated as 1 ms, so 5 ms of virtual time gives 5 ticks.
TEST(EventLoop, ZeroPeriodIsOneMillisecond) {
    EventLoop loop(ClockKind::Virtual);
    int fired = 0;
    loop.StartTimer(0, [&](TimerId) { ++fired; });
    loop.AdvanceBy(5);
    EXPECT_EQ(fired, 5);
}

// The task posted at the 10 ms tick runs before the 20 ms tick fires.
TEST(EventLoop, TasksPostedByTimersRunBeforeTheNextTick) {
    EventLoop loop(ClockKind::Virtual);
    std::vector<std::string> log;
    loop.StartTimer(10, [&](TimerId) {
        log.push_back("tick");
        loop.Post([&] { log.push_back("task"); });
    });
    loop.AdvanceBy(20);
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "task", "tick", "task"}));
}

// The producer's no-op posts interleave with the ordered ones to test ordering under contention.
// Quit(7) is posted last from the ordered thread, and Run returns that code.
TEST(EventLoop, PostsFromOtherThreadsArriveInOrderAndWakeTheLoop) {
    EventLoop loop(ClockKind::Real);
    LoopHandle handle = loop.Handle();
    std::vector<int> got;
    constexpr int kCount = 200;
    std::thread producer([handle] {
        for (int i = 0; i < kCount; ++i) handle.Post([i] { (void)i; });
    });
    std::thread ordered([handle, &got] {
        for (int i = 0; i < kCount; ++i) handle.Post([i, &got] { got.push_back(i); });
        handle.Quit(7);
    });
    EXPECT_EQ(loop.Run(), 7);
    producer.join();
    ordered.join();
    // Runs anything still queued after Run returned, so all 200 ordered tasks are counted.
    loop.RunPending();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], i);
}

// A handle does not keep its loop alive. After destruction, Alive, Post and Quit all report
// failure.
TEST(EventLoop, HandleOutlivesLoop) {
    LoopHandle handle;
    {
        EventLoop loop(ClockKind::Virtual);
        handle = loop.Handle();
        EXPECT_TRUE(handle.Alive());
    }
    EXPECT_FALSE(handle.Alive());
    EXPECT_FALSE(handle.Post([] {}));
    EXPECT_FALSE(handle.Quit());
}

// Close drops the queued task and the pending timer, and refuses later posts and timers. The old
// timer id is no longer known either.
TEST(EventLoop, ClosedLoopDropsPostsAndTimers) {
    EventLoop loop(ClockKind::Virtual);
    int ran = 0;
    TimerId id = loop.StartTimer(10, [&](TimerId) { ++ran; });
    loop.Post([&] { ++ran; });
    loop.Close();
    EXPECT_FALSE(loop.Post([&] { ++ran; }));
    EXPECT_EQ(loop.StartTimer(10, [&](TimerId) { ++ran; }), 0u);
    loop.AdvanceBy(100);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(EventLoop::KillThreadTimer(id));
}

// Depth counts nested Run calls. Quit ends only the innermost, so the inner Run returns 2 before
// the outer quits with 1.
TEST(EventLoop, NestedRunsQuitInnermostFirst) {
    EventLoop loop(ClockKind::Virtual);
    std::vector<std::string> log;
    loop.Post([&] {
        EXPECT_EQ(loop.Depth(), 1);
        loop.Post([&] {
            EXPECT_EQ(loop.Depth(), 2);
            loop.Quit(2);
        });
        log.push_back("inner=" + std::to_string(loop.Run()));
        loop.Quit(1);
    });
    log.push_back("outer=" + std::to_string(loop.Run()));
    EXPECT_EQ(log, (std::vector<std::string>{"inner=2", "outer=1"}));
    EXPECT_EQ(loop.Depth(), 0);
}

// With auto-advance, a Run with nothing ready jumps the virtual clock to the next deadline. Three
// ticks land it at 300.
TEST(EventLoop, AutoAdvanceDrivesABlockingModalRun) {
    EventLoop loop(ClockKind::Virtual);
    loop.SetAutoAdvance(true);
    int ticks = 0;
    loop.StartTimer(100, [&](TimerId) {
        if (++ticks == 3) loop.Quit(0);
    });
    loop.Run();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(loop.NowMs(), 300u);
}

// Has no events of its own. Each OnIdle call runs one step and returns true while steps remain.
class ScriptSource : public EventSource {
  public:
    explicit ScriptSource(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
    bool Pending() override { return false; }
    bool Dispatch() override { return false; }
    bool OnIdle() override {
        if (next_ >= steps_.size()) return false;
        steps_[next_++]();
        return true;
    }

  private:
    std::vector<std::function<void()>> steps_;
    std::size_t next_ = 0;
};

// The log shows OnIdle is called only once posted tasks are drained. The task posted by step1 runs
// before step2.
TEST(EventLoop, IdleSourceFeedsOneStepOnlyWhenNothingElseIsReady) {
    EventLoop loop(ClockKind::Virtual);
    std::vector<std::string> log;
    ScriptSource script({[&] {
                             log.push_back("step1");
                             loop.Post([&] { log.push_back("task-of-step1"); });
                         },
                         [&] {
                             log.push_back("step2");
                             loop.Quit();
                         }});
    loop.AddSource(&script);
    loop.Post([&] { log.push_back("initial"); });
    loop.Run();
    loop.RemoveSource(&script);
    EXPECT_EQ(log, (std::vector<std::string>{"initial", "step1", "task-of-step1", "step2"}));
}

TEST(EventLoop, WatchedFdCallsBackWhenReadable) {
    EventLoop loop(ClockKind::Real);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    char got = 0;
    // The callback reads the byte so the fd stops being readable. UnwatchFd comes before the
    // descriptors are closed.
    WatchId w = loop.WatchFd(fds[0], POLLIN, [&](int fd, short) {
        ASSERT_EQ(::read(fd, &got, 1), 1);
        loop.Quit();
    });
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "x", 1), 1); });
    loop.Run();
    writer.join();
    loop.UnwatchFd(w);
    EXPECT_EQ(got, 'x');
    ::close(fds[0]);
    ::close(fds[1]);
}

// Real-clock timer callbacks run on the thread inside Run, not on a timer thread.
TEST(EventLoop, RealTimerFiresOnOwnerThread) {
    EventLoop loop(ClockKind::Real);
    std::thread::id fired_on;
    loop.StartTimer(5, [&](TimerId id) {
        fired_on = std::this_thread::get_id();
        loop.KillTimer(id);
        loop.Quit();
    });
    loop.Run();
    EXPECT_EQ(fired_on, std::this_thread::get_id());
}

// A kill from another thread blocks while the callback is running. The releaser frees the callback
// after 20 ms, and KillThreadTimer must return only after callback_done is set.
TEST(EventLoop, KillFromAnotherThreadWaitsForRunningCallback) {
    EventLoop loop(ClockKind::Real);
    std::atomic<bool> in_callback{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::atomic<bool> callback_done{false};
    TimerId id = loop.StartTimer(1, [&](TimerId) {
        ++calls;
        in_callback = true;
        while (!release) std::this_thread::yield();
        callback_done = true;
    });
    std::atomic<bool> killed{false};
    bool done_when_kill_returned = false;
    LoopHandle handle = loop.Handle();
    std::thread killer([&] {
        while (!in_callback) std::this_thread::yield();
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
        });
        EXPECT_TRUE(EventLoop::KillThreadTimer(id));
        done_when_kill_returned = callback_done;
        killed = true;
        releaser.join();
        // After the kill the id has no owning loop. Wake makes RunUntil re-check its predicate.
        EXPECT_FALSE(EventLoop::TimerOwner(id).Alive());  // no owner any more
        handle.Wake();
    });
    loop.RunUntil([&] { return killed.load(); });
    killer.join();
    EXPECT_TRUE(done_when_kill_returned);
    int before = calls;
    // No tick queued before the kill runs afterwards.
    loop.RunPending();
    EXPECT_EQ(calls, before);
}

// TickCountMs reads the virtual clock of the current thread's loop.
TEST(EventLoop, TickCountFollowsTheCurrentVirtualClock) {
    EventLoop loop(ClockKind::Virtual);
    loop.AdvanceBy(1234);
    EXPECT_EQ(TickCountMs(), 1234u);
}

}  // namespace
}  // namespace platform
