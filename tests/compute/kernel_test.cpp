/*
 * Tests CPU kernel launches: how a launch is cut into batches of 32 rows, how queued launches run
 * strictly one after another, how a chained launch takes the range the previous one returned, and
 * how cancel bytes, unknown names and throwing kernels make a run report false. Kernels are
 * lambdas registered by name on the device, and the fixture's "record" kernel logs each call under
 * a mutex because chunks run on several workers. The last tests compare the persistent worker pool
 * with threads started for each launch, and check the argument constructors and the thread count
 * taken from the system info provider.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/kernel_registry.h"
#include "platform/system/system.h"

using namespace parallel_sdk;

namespace {

// Records every call of a test kernel.
struct Call {
    // The first row, the end row and the chunk index one kernel call received.
    int first, end, chunk;
};

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device.reset(CreateCpuDevice("test"));
        device->RegisterKernel("record",
                               [this](const std::vector<KernelArg>& args, int first, int end,
                                      KernelInfo info) -> KernelRet {
                                   std::lock_guard<std::mutex> lock(mutex);
                                   calls.push_back({first, end, info.chunkIndex});
                                   return {first, end};
                               });
    }
    std::unique_ptr<xKernel> Launcher() {
        return std::unique_ptr<xKernel>(device->CreateKernel(""));
    }

    std::unique_ptr<xcpu_device> device;
    std::mutex mutex;
    std::vector<Call> calls;
};

TEST_F(KernelTest, LaunchIsCutIntoChunksOf32Rows) {
    auto k = Launcher();
    k->name = "record";
    ASSERT_TRUE(k->Enqueue({KernelArg::FromInt(1)}, 100, 0, 32));
    auto* cpu = static_cast<xCPUKernel*>(k.get());
    // 100 rows in chunks of 32 give 0-32, 32-64, 64-96 and a short last chunk 96-100, with chunk
    // indexes 0 to 3.
    ASSERT_EQ(cpu->Batches().size(), 4u);
    const int expected[4][2] = {{0, 32}, {32, 64}, {64, 96}, {96, 100}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cpu->Batches()[i].firstRow, expected[i][0]);
        EXPECT_EQ(cpu->Batches()[i].endRow, expected[i][1]);
        EXPECT_EQ(cpu->Batches()[i].chunkIndex, i);
    }
    // After Enqueue the kernel's own argument list is empty.
    EXPECT_TRUE(k->args.empty());
    EXPECT_TRUE(k->Run(nullptr));
    EXPECT_EQ(calls.size(), 4u);
}

// A launch over a band of rows is cut from its first row; consecutive bands of the same kernel
// stay launches of their own.
TEST_F(KernelTest, LaunchOverABandOfRows) {
    auto k = Launcher();
    k->name = "record";
    ASSERT_TRUE(k->EnqueueRows({}, 40, 100, 0, 32));
    ASSERT_TRUE(k->EnqueueRows({}, 100, 110, 0, 32));
    auto* cpu = static_cast<xCPUKernel*>(k.get());
    // Rows 40 to 100 are cut from row 40 into 40-72 and 72-100, and rows 100 to 110 start again at
    // chunk 0 with a group id of their own.
    ASSERT_EQ(cpu->Batches().size(), 3u);
    const int expected[3][3] = {{40, 72, 0}, {72, 100, 1}, {100, 110, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cpu->Batches()[i].firstRow, expected[i][0]);
        EXPECT_EQ(cpu->Batches()[i].endRow, expected[i][1]);
        EXPECT_EQ(cpu->Batches()[i].chunkIndex, expected[i][2]);
    }
    EXPECT_NE(cpu->Batches()[1].groupId, cpu->Batches()[2].groupId);
    // The kernel's own first row stays 0; only the queued batches carry the band.
    EXPECT_EQ(k->firstRow, 0);
    EXPECT_TRUE(k->Run(nullptr));
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(KernelTest, LaunchesRunOneAfterAnother) {
    std::vector<int> data(4000, 0);
    std::atomic<bool> orderBroken{false};
    device->RegisterKernel(
        "first", [&](const std::vector<KernelArg>&, int first, int end, KernelInfo) -> KernelRet {
            for (int r = first; r < end; ++r) data[r] = 1;
            return {first, end};
        });
    device->RegisterKernel(
        "second", [&](const std::vector<KernelArg>&, int first, int end, KernelInfo) -> KernelRet {
            // Every row of the previous launch is finished before this one starts.
            for (int r = 0; r < 4000; ++r)
                if (data[r] != 1) orderBroken = true;
            return {first, end};
        });
    auto k = Launcher();
    k->name = "first";
    k->Enqueue({}, 4000, 0, 32);
    k->name = "second";
    k->Enqueue({}, 4000, 0, 32);
    EXPECT_TRUE(k->Run(nullptr));
    // Every chunk of "second" reads all 4000 rows, so any chunk that started before every chunk of
    // "first" had finished would set the flag.
    EXPECT_FALSE(orderBroken);
}

TEST_F(KernelTest, ChainedKernelRunsOverThePreviousResultRange) {
    std::vector<Call> chained;
    device->RegisterKernel("widen",
                           [](const std::vector<KernelArg>&, int, int, KernelInfo) -> KernelRet {
                               return {0, 40};
                           });
    device->RegisterKernel(
        "after",
        [&](const std::vector<KernelArg>&, int first, int end, KernelInfo info) -> KernelRet {
            std::lock_guard<std::mutex> lock(mutex);
            chained.push_back({first, end, info.chunkIndex});
            return {first, end};
        });
    auto k = Launcher();
    k->name = "widen";
    k->Enqueue({}, 64, 0, 32);
    k->name = "after";
    ASSERT_TRUE(k->EnqueueChained());
    EXPECT_TRUE(k->Run(nullptr));
    // Both chained calls cover the whole range 0 to 40 that "widen" returned, and that range is
    // not cut at 32 rows.
    ASSERT_EQ(chained.size(), 2u);
    for (const Call& c : chained) {
        EXPECT_EQ(c.first, 0);
        EXPECT_EQ(c.end, 40);
    }
}

TEST_F(KernelTest, ChainingWithNothingQueuedQueuesALaunch) {
    auto k = Launcher();
    k->name = "record";
    k->args = {KernelArg::FromInt(1)};
    k->globalSize = 40;
    ASSERT_TRUE(k->EnqueueChained());
    // With no earlier launch to chain from, the kernel's own args and its globalSize of 40 are
    // queued as chunks 0-32 and 32-40.
    EXPECT_EQ(static_cast<xCPUKernel*>(k.get())->Batches().size(), 2u);
    EXPECT_TRUE(k->Run(nullptr));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(KernelTest, NothingQueuedRunsTrue) {
    auto k = Launcher();
    EXPECT_TRUE(k->Run(nullptr));
    k->name = "record";
    // Enqueue reports success for zero rows even though nothing is queued.
    EXPECT_TRUE(k->Enqueue({}, 0, 0, 32));  // zero rows queue nothing
    EXPECT_TRUE(k->Run(nullptr));
    EXPECT_TRUE(calls.empty());
}

TEST_F(KernelTest, CancelByteSetBeforeRunRunsNothing) {
    auto k = Launcher();
    k->name = "record";
    k->Enqueue({}, 100, 0, 32);
    std::atomic<uint8_t> cancel{1};
    EXPECT_FALSE(k->Run(&cancel));
    EXPECT_TRUE(calls.empty());
    // Any value other than 0 at the end reports false; only 1 stops work.
    auto k2 = Launcher();
    k2->name = "record";
    k2->Enqueue({}, 100, 0, 32);
    std::atomic<uint8_t> two{2};
    EXPECT_FALSE(k2->Run(&two));
    // A cancel value of 2 does not stop any of the four chunks, yet the run still reports false.
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(KernelTest, UnregisteredNameFailsTheRunCleanly) {
    auto k = Launcher();
    k->name = "record";
    k->Enqueue({}, 64, 0, 32);
    k->name = "no such kernel";
    k->Enqueue({}, 64, 0, 32);
    EXPECT_FALSE(k->Run(nullptr));
    // The unknown name fails the run before even the first, valid launch executes, since no call
    // was recorded.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(device->FindKernel("no such kernel"), nullptr);
    EXPECT_EQ(device->KernelCount(), 1u);  // the look-up inserted nothing
}

TEST_F(KernelTest, ThrowingKernelFailsTheRun) {
    device->RegisterKernel("throws",
                           [](const std::vector<KernelArg>&, int, int, KernelInfo) -> KernelRet {
                               throw std::runtime_error("x");
                           });
    auto k = Launcher();
    k->name = "throws";
    k->Enqueue({}, 64, 0, 32);
    EXPECT_FALSE(k->Run(nullptr));
}

TEST_F(KernelTest, ManyLaunchesKeepTheirOrderPastTenThousand) {
    std::vector<int> order;
    device->RegisterKernel(
        "seq", [&](const std::vector<KernelArg>& args, int, int, KernelInfo) -> KernelRet {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(args[0].intValue);
            return {0, 1};
        });
    // With one reported thread a launch still uses two workers.
    device->threadCount = 1;  // two workers per launch keep the many thread starts cheap
    auto k = Launcher();
    k->name = "seq";
    // 10050 one-row launches, each tagged with its index, so the recorded order must read 0 to
    // 10049.
    for (int i = 0; i < 10050; ++i) k->Enqueue({KernelArg::FromInt(i)}, 1, 0, 32);
    EXPECT_TRUE(k->Run(nullptr));
    ASSERT_EQ(order.size(), 10050u);
    for (int i = 0; i < 10050; ++i) ASSERT_EQ(order[i], i);
}

// Results, chunks and worker indexes are the same with the persistent pool and with threads
// started for each launch.
TEST_F(KernelTest, PersistentWorkersGiveIdenticalResults) {
    // Runs "fill" and then "accumulate" with the pool on or off; a worker index outside 0 to
    // max(2, threadCount) - 1 sets badWorker.
    auto runBoth = [&](bool pool) {
        device->persistentWorkers = pool;
        std::vector<int32_t> out(4000 * 2, -1);
        std::atomic<bool> badWorker{false};
        const int32_t workers = std::max<int32_t>(2, static_cast<int32_t>(device->threadCount));
        device->RegisterKernel("fill",
                               [&](const std::vector<KernelArg>& args, int first, int end,
                                   KernelInfo info) -> KernelRet {
                                   if (info.workerIndex < 0 || info.workerIndex >= workers)
                                       badWorker = true;
                                   for (int r = first; r < end; ++r)
                                       out[r] = r * 3 + info.chunkIndex + args[0].intValue;
                                   return {first, end};
                               });
        device->RegisterKernel(
            "accumulate",
            [&](const std::vector<KernelArg>&, int first, int end, KernelInfo) -> KernelRet {
                // Reads rows of the previous launch from other chunks.
                for (int r = first; r < end; ++r) out[4000 + r] = out[(r * 7) % 4000] + out[r];
                return {first, end};
            });
        std::unique_ptr<xKernel> k(device->CreateKernel(""));
        k->name = "fill";
        k->Enqueue({KernelArg::FromInt(5)}, 4000, 0, 32);
        k->name = "accumulate";
        k->Enqueue({}, 4000, 0, 32);
        EXPECT_TRUE(k->Run(nullptr));
        EXPECT_FALSE(badWorker);
        return out;
    };
    const std::vector<int32_t> pooled = runBoth(true);
    const std::vector<int32_t> threaded = runBoth(false);
    EXPECT_EQ(pooled, threaded);
    // Worked value: row 10 reads row 70, which lies in chunk 2 (rows 64-96), giving 70*3+2+5 =
    // 217, plus row 10 in chunk 0, giving 30+0+5 = 35, for 252 in all.
    EXPECT_EQ(pooled[4000 + 10], (70 * 3 + 2 + 5) + (10 * 3 + 0 + 5));
}

TEST_F(KernelTest, LauncherRefusesOtherDevices) {
    // A kernel made with no device refuses to queue, and its empty run reports true.
    xCPUKernel k(nullptr, "record");
    EXPECT_FALSE(k.Enqueue({}, 10, 0, 32));
    EXPECT_TRUE(k.Run(nullptr));
}

TEST(KernelArgTest, Constructors) {
    EXPECT_EQ(KernelArg::FromInt(5).kind, KernelArg::kInt);
    EXPECT_EQ(KernelArg::FromInt(5).size, 4);
    EXPECT_EQ(KernelArg::FromFloat(1.5f).floatValue, 1.5f);
    // A null buffer or a null byte pointer gives an argument of kind none, not a usable argument.
    EXPECT_EQ(KernelArg::FromBuffer(nullptr).kind, KernelArg::kNone);
    const uint8_t block[3] = {1, 2, 3};
    KernelArg bytes = KernelArg::FromBytes(block, 3);
    EXPECT_EQ(bytes.kind, KernelArg::kBytes);
    EXPECT_EQ(bytes.size, 3);
    EXPECT_EQ(bytes.Data()[2], 3);
    EXPECT_EQ(KernelArg::FromBytes(nullptr, 3).kind, KernelArg::kNone);
    EXPECT_EQ(bytes.RowPointer(0), nullptr);
}

TEST(DeviceThreadsTest, ZeroReportedThreadsGiveTwo) {
    platform::SystemInfoProvider provider;
    provider.hardwareThreads = [] { return 0u; };
    auto previous = platform::SetSystemInfoProvider(provider);
    std::unique_ptr<xcpu_device> device(CreateCpuDevice(""));
    // The previous provider is restored before the assertion, so a failure cannot leave the
    // zero-thread provider in place for later tests.
    platform::SetSystemInfoProvider(previous);
    EXPECT_EQ(device->threadCount, 2u);
}

}  // namespace
