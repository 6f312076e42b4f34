#include "app/request_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <string>
#include <vector>

using namespace io::queue;
using namespace std::chrono_literals;
using Request = params_queue_data<std::string>;

namespace {

// A bridge that stands in for the engine: each run waits until it is cancelled or released,
// the way the engine polls its cancel byte.
class FakeBridge : public queue_handler {
  public:
    struct Run {
        std::string values;
        bool cancelled;
        std::thread::id thread;
    };

    void process(request_ptr request) override {
        auto* r = static_cast<Request*>(request.get());
        std::unique_lock lock(mutex_);
        started_.push_back(r->GetValues());
        cv_.notify_all();
        // Runs until released or cancelled; the limit only guards a hang.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!release_ && !r->IsCancelled() && std::chrono::steady_clock::now() < deadline)
            cv_.wait_for(lock, 2ms);
        runs_.push_back({r->GetValues(), r->IsCancelled(), std::this_thread::get_id()});
        cv_.notify_all();
    }
    void Release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        cv_.notify_all();
    }
    bool WaitStarted(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return started_.size() >= n; });
    }
    bool WaitRuns(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return runs_.size() >= n; });
    }
    std::vector<Run> Runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> started_;
    std::vector<Run> runs_;
    bool release_ = false;
};

request_ptr Make(const char* v) {
    return std::make_shared<Request>(v);
}

}  // namespace

TEST(ParamsQueueTest, PushCancelsTheRequestBeforeIt) {
    params_queue q;
    auto a = Make("A");
    auto b = Make("B");
    EXPECT_FALSE(q.Push(a));
    EXPECT_FALSE(q.Push(b));
    EXPECT_TRUE(static_cast<Request&>(*a).IsCancelled());
    EXPECT_FALSE(static_cast<Request&>(*b).IsCancelled());
    q.CancelLast();
    EXPECT_TRUE(static_cast<Request&>(*b).IsCancelled());
    EXPECT_EQ(q.Front(), a);
    EXPECT_EQ(q.Pop(), a);
    EXPECT_TRUE(q.UpdateRunning(false));
    q.RequestStop();
    EXPECT_FALSE(q.UpdateRunning(false));
    q.ResetStop();
    EXPECT_FALSE(q.UpdateRunning(true));
    EXPECT_TRUE(q.Clear());
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_EQ(q.Pop(), nullptr);
}

TEST(QueueWorkerTest, NewerRequestsCancelOlderOnesAndOnlyTheNewestCompletes) {
    params_queue q;
    FakeBridge bridge;
    QueueWorker worker(&q, &bridge);
    ASSERT_TRUE(worker.Push(Make("A")));
    ASSERT_TRUE(bridge.WaitStarted(1));
    // B and C arrive while A runs: A and B are cancelled, C runs to completion.
    worker.Push(Make("B"));
    worker.Push(Make("C"));
    ASSERT_TRUE(bridge.WaitStarted(3));
    bridge.Release();
    ASSERT_TRUE(bridge.WaitRuns(3));
    worker.Cancel(true);
    const auto runs = bridge.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].values, "A");
    EXPECT_TRUE(runs[0].cancelled);
    EXPECT_EQ(runs[1].values, "B");
    EXPECT_TRUE(runs[1].cancelled);
    EXPECT_EQ(runs[2].values, "C");
    EXPECT_FALSE(runs[2].cancelled);
    // A single loop processed all three: no second worker started while one was looping.
    EXPECT_EQ(runs[0].thread, runs[1].thread);
    EXPECT_EQ(runs[1].thread, runs[2].thread);
    EXPECT_TRUE(q.Empty());
}

TEST(QueueWorkerTest, PushOntoAnIdleQueueStartsANewWorker) {
    params_queue q;
    FakeBridge bridge;
    bridge.Release();
    QueueWorker worker(&q, &bridge);
    worker.Push(Make("A"));
    ASSERT_TRUE(bridge.WaitRuns(1));
    // Wait until the loop has seen its list run empty.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (q.UpdateRunning(false) && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(5ms);
    worker.Push(Make("B"));
    ASSERT_TRUE(bridge.WaitRuns(2));
    worker.Cancel(true);
    const auto runs = bridge.Runs();
    EXPECT_FALSE(runs[0].cancelled);
    EXPECT_NE(runs[0].thread, std::this_thread::get_id());
    EXPECT_NE(runs[1].thread, std::this_thread::get_id());
}

TEST(QueueWorkerTest, CancelWithWaitReturnsAfterEveryWorkerEnded) {
    params_queue q;
    FakeBridge bridge;
    {
        QueueWorker worker(&q, &bridge);
        worker.Push(Make("A"));
        ASSERT_TRUE(bridge.WaitStarted(1));
        worker.Cancel(true);  // cancels A, which the bridge sees at its next poll
        EXPECT_EQ(bridge.Runs().size(), 1u);
        EXPECT_TRUE(bridge.Runs()[0].cancelled);
    }
    // Destroying a worker whose thread still loops joins it instead of crashing.
    params_queue q2;
    FakeBridge slow;
    {
        QueueWorker worker(&q2, &slow);
        worker.Push(Make("X"));
        ASSERT_TRUE(slow.WaitStarted(1));
        slow.Release();
    }
    EXPECT_EQ(slow.Runs().size(), 1u);
}

TEST(QueueWorkerTest, AFailingRunDoesNotEndTheProcess) {
    struct Throwing : queue_handler {
        std::atomic<int> calls{0};
        void process(request_ptr) override {
            ++calls;
            throw std::runtime_error("engine failure");
        }
    } handler;
    params_queue q;
    QueueWorker worker(&q, &handler);
    worker.Push(Make("A"));
    worker.Cancel(true);
    EXPECT_EQ(handler.calls.load(), 1);
    EXPECT_TRUE(q.Empty());
}
