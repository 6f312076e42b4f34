#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compute/thread_controller.h"
#include "platform/ui/event_loop.h"

namespace {

// A job that runs until released or stopped.
struct Job : CThreadObject {
    Job(uint64_t key, int id) : key(key), id(id) {}
    uint64_t GetGroupKey() const override { return key; }
    bool IsSameJob(const CThreadObject* other) const override {
        auto* job = dynamic_cast<const Job*>(other);
        return job != nullptr && job->id == id && job->key == key;
    }
    uint64_t key;
    int id;
    std::atomic<bool> release{true};
    std::atomic<bool> ran{false};
    std::atomic<bool> sawStop{false};
};

class TestController : public CThreadController {
  public:
    ~TestController() override {
        EndTicks();
        StopAll();
    }
    void Run(CThreadObject* object, bool, std::atomic<uint8_t>* stop) override {
        auto* job = static_cast<Job*>(object);
        job->ran = true;
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        while (!job->release) {
            if (stop != nullptr && stop->load() == 1) {
                job->sawStop = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        --running;
    }
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
};

struct Recorder : CThreadHandler {
    void OnControllerStopped(CThreadController*) override { ++stopped; }
    bool OnJobStarting(CThreadController*, CThreadObject*) override {
        ++starting;
        return allowStart;
    }
    bool OnThreadDone(CThreadController*, CThreadObject* job) override {
        done.push_back(static_cast<Job*>(job)->id);
        return true;
    }
    bool allowStart = true;
    int stopped = 0, starting = 0;
    std::vector<int> done;
};

TEST(ThreadControllerTest, LimitBoundsRunningJobsOfAGroup) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(2);
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(std::make_unique<Job>(7, i));
        jobs.back()->release = false;
        ASSERT_TRUE(c.AddObject(jobs.back().get(), false, false));
    }
    c.Pump(7);
    EXPECT_EQ(c.CountProcessingObjects(7), 2);
    EXPECT_EQ(c.CountWaitingObjects(7), 1);
    EXPECT_EQ(c.GetWaitingObject(0, 7), jobs[2].get());
    for (auto& job : jobs) job->release = true;
    c.Execute(true, 7);
    EXPECT_EQ(r.done.size(), 3u);
    EXPECT_LE(c.peak.load(), 2);
    EXPECT_EQ(r.stopped, 1);  // the last pump found nothing and stopped the controller
}

TEST(ThreadControllerTest, DuplicatesAndFrontQueueing) {
    TestController c;
    Job a(1, 1), b(1, 2), aAgain(1, 1), front(1, 3);
    EXPECT_TRUE(c.AddObject(&a, false, false));
    EXPECT_TRUE(c.AddObject(&b, false, false));
    EXPECT_FALSE(c.AddObject(&aAgain, false, false));
    EXPECT_EQ(c.GetWaitingObject(0, 1), &a);
    EXPECT_TRUE(c.AddObject(&front, true, false));
    EXPECT_EQ(c.GetWaitingObject(0, 1), &front);
    // A duplicate of a later job moves it to the front.
    Job bAgain(1, 2);
    EXPECT_FALSE(c.AddObject(&bAgain, false, false));
    EXPECT_EQ(c.GetWaitingObject(0, 1), &b);
    EXPECT_FALSE(c.HasWaitingObjects(99));
    EXPECT_EQ(c.CountWaitingObjects(0), 3);
}

TEST(ThreadControllerTest, ZeroLimitStartsNothingAndWaitReturns) {
    TestController c;
    Job job(3, 1);
    c.AddObject(&job, false, false);
    c.SetMaxThreads(0);
    c.Execute(true, 3);  // returns: nothing can ever start
    EXPECT_FALSE(job.ran);
    EXPECT_TRUE(c.HasWaitingObjects(3));
}

TEST(ThreadControllerTest, VetoedStartStopsTheController) {
    TestController c;
    Recorder r;
    r.allowStart = false;
    c.AddHandler(&r);
    c.SetMaxThreads(2);
    Job a(1, 1), b(1, 2);
    c.AddObject(&a, false, false);
    c.AddObject(&b, false, false);
    c.Pump(1);
    EXPECT_FALSE(a.ran);
    EXPECT_FALSE(c.HasWaitingObjects(0));
    EXPECT_GE(r.stopped, 1);
}

TEST(ThreadControllerTest, FinishedListAndDropWhenDone) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(4);
    Job kept(1, 1), dropped(1, 2), blocker(2, 3);
    blocker.release = false;
    c.AddObject(&kept, false, false);
    c.AddObject(&dropped, false, true);
    c.AddObject(&blocker, false, false);  // keeps the controller busy
    c.Execute(true, 1);
    EXPECT_TRUE(c.IsObjectFinished(&kept));
    EXPECT_FALSE(c.IsObjectFinished(&dropped));
    EXPECT_EQ(c.CountFinishedObjects(0), 1);
    Job keptAgain(1, 1);
    EXPECT_FALSE(c.AddObject(&keptAgain, false, false));
    blocker.release = true;
    c.Execute(true, 0);
    EXPECT_EQ(c.CountFinishedObjects(0), 0);  // idle again
}

TEST(ThreadControllerTest, StopObjectStopsOnlyThatJob) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(2);
    Job a(1, 1), b(1, 2);
    a.release = false;
    b.release = false;
    c.AddObject(&a, false, false);
    c.AddObject(&b, false, false);
    c.Pump(1);
    ASSERT_TRUE(c.IsObjectRunning(&a));
    while (!a.ran) std::this_thread::yield();
    c.StopObject(&a);
    EXPECT_TRUE(a.sawStop);
    EXPECT_FALSE(b.sawStop);
    EXPECT_FALSE(c.IsObjectRunning(&a));
    b.release = true;
    c.Execute(true, 1);
    EXPECT_EQ(r.done, std::vector<int>{2});
}

TEST(ThreadControllerTest, ClearDiscardsResultsOfRunningJobs) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(1);
    Job a(1, 1), waiting(1, 2);
    a.release = false;
    c.AddObject(&a, false, false);
    c.AddObject(&waiting, false, false);
    c.Pump(1);
    c.Clear();
    a.release = true;
    c.Execute(true, 1);
    EXPECT_EQ(r.done, std::vector<int>{1});
    EXPECT_FALSE(waiting.ran);
    EXPECT_EQ(c.CountFinishedObjects(0), 0);
}

TEST(ThreadControllerTest, PrioritiesOrderGroups) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(1);
    c.RegisterGroup(20, 2);
    c.RegisterGroup(10, 1);
    Job late(20, 1), early(10, 2);
    c.AddObject(&late, false, false);
    c.AddObject(&early, false, false);
    c.Execute(true, 0);
    EXPECT_EQ(r.done, (std::vector<int>{2, 1}));
}

TEST(ThreadControllerTest, InlineRunsNotifyOnceOrTwice) {
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    Job a(1, 1);
    EXPECT_TRUE(c.RunObjectInline(&a, true));
    EXPECT_EQ(r.done.size(), 2u);
    EXPECT_TRUE(c.RunObjectInline(&a, false));
    EXPECT_EQ(r.done.size(), 3u);
}

TEST(ThreadControllerTest, TimerPumpsAndSkipPumps) {
    platform::EventLoop loop(platform::ClockKind::Virtual);
    TestController c;
    Recorder r;
    c.AddHandler(&r);
    c.SetMaxThreads(1);
    Job a(1, 1);
    c.AddObject(&a, false, false);
    c.SkipPumps();
    c.Execute(false, 0);
    loop.AdvanceBy(10);
    EXPECT_FALSE(a.ran);  // ten ticks only count down
    // Ticks until the job has run and the controller stopped; the limit only guards a hang.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.stopped == 0 && std::chrono::steady_clock::now() < guard) {
        loop.AdvanceBy(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_TRUE(a.ran);
    EXPECT_EQ(r.done, std::vector<int>{1});
    EXPECT_EQ(c.GetTimerId(), 0u);
}

TEST(ThreadControllerTest, RunJobsRunsEachFunctionOnceWithinTheLimit) {
    std::atomic<int> running{0}, peak{0};
    std::vector<int> counts(12, 0);
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.emplace_back([&, i] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // The first job waits for a second one to start beside it (threads start slowly
            // on a loaded machine), so the limit is reached and never exceeded. The limit of
            // the wait only guards a hang.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (i == 0 && running.load() < 2 && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++counts[size_t(i)];
            --running;
        });
    RunJobs(jobs, 3);
    EXPECT_EQ(counts, std::vector<int>(12, 1));
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 2);
}

TEST(ThreadControllerTest, RunJobsWithALimitOfOneRunsInOrderOnTheCaller) {
    std::vector<int> order;
    std::vector<std::function<void()>> jobs;
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 4; ++i)
        jobs.emplace_back([&, i] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(i);
        });
    RunJobs(jobs, 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    RunJobs({}, 4);
}

// What the waiting jobs below share: the waiter says it waits, then waits until woken.
struct Waiting {
    std::mutex mutex;
    std::condition_variable cv;
    bool waiting = false, stopped = false, woken = false;

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        waiting = true;
        cv.notify_all();
        // The limit only guards a hang.
        woken = cv.wait_for(lock, std::chrono::seconds(60), [&] { return stopped; });
    }
    // Returns once the waiter waits (the limit only guards a hang).
    void UntilWaiting() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting; });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        cv.notify_all();
    }
};

// Jobs that wait for one another: the waiter waits for what the other job would give. That
// job fails once the waiter waits, or sets the cancel instead: on threads the waiter is woken
// through stopWaiting; the jobs after them never run; RunJobs throws the failure once the
// waiter has returned (nothing on a cancel). Inline, the failing job comes first and nothing
// after it runs.
TEST(ThreadControllerTest, RunJobsStopsAtAFailureOrCancelAndWakesTheWaiters) {
    for (const bool cancels : {false, true}) {
        for (const int limit : {2, 1}) {
            SCOPED_TRACE(testing::Message()
                         << (cancels ? "cancel" : "failure") << ", limit " << limit);
            Waiting w;
            std::atomic<uint8_t> cancel{0};
            std::atomic<int> later{0};
            const auto failing = [&] {
                if (limit > 1) w.UntilWaiting();
                if (cancels) {
                    cancel = 1;
                    return;
                }
                throw std::runtime_error("no memory");
            };
            std::vector<std::function<void()>> jobs = {[&] { w.Wait(); }, failing};
            if (limit == 1) std::swap(jobs[0], jobs[1]);
            for (int i = 0; i < 3; ++i) jobs.emplace_back([&] { ++later; });
            std::string thrown;
            try {
                RunJobs(jobs, limit, [&] { w.Stop(); }, &cancel);
            } catch (const std::exception& e) {
                thrown = e.what();
            }
            EXPECT_EQ(thrown, cancels ? "" : "no memory");
            EXPECT_EQ(w.woken, limit > 1);
            EXPECT_EQ(later.load(), 0);
        }
    }
}

// A job's own jobs stop at the run's cancel too: the inner waiter is woken although the
// inner RunJobs was given no cancel.
TEST(ThreadControllerTest, RunJobsInsideAJobStopsAtItsCancel) {
    std::atomic<uint8_t> cancel{0};
    Waiting w;
    const auto inner = [&] {
        RunJobs({[&] { w.Wait(); },
                 [&] {
                     w.UntilWaiting();
                     cancel = 1;
                 }},
                2, [&] { w.Stop(); });
    };
    RunJobs({inner}, 2, {}, &cancel);
    EXPECT_TRUE(w.woken);
}

}  // namespace
