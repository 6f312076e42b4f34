// The registry of the 52 kernel names, argument-count checks and the cancel poll.
#include <gtest/gtest.h>

#include <atomic>

#include "kernel_harness.h"

namespace sk::test {
namespace {

TEST(Registry, RegistersTheFiftyTwoNamesInOrder) {
    Harness h;
    ASSERT_NE(h.device(), nullptr);
    EXPECT_EQ(h.device()->KernelCount(), 52u);
    ASSERT_EQ(KernelNames().size(), 52u);
    EXPECT_EQ(KernelNames().front(), "process_hGaussian_mask");
    EXPECT_EQ(KernelNames()[31], "process_CombineLevelsMultiFaceX");
    EXPECT_EQ(KernelNames().back(), "_copy_ycc");
    for (const std::string& name : KernelNames()) {
        EXPECT_NE(h.device()->FindKernel(name), nullptr) << name;
    }
    EXPECT_TRUE(BuildCPU_SKKernels(h.device()));
    EXPECT_EQ(h.device()->KernelCount(), 52u);
}

TEST(Registry, RefusesMissingDevicesAndNames) {
    EXPECT_FALSE(BuildCPU_SKKernels(nullptr));
    EXPECT_EQ(CreateKernelDevice(u""), nullptr);
}

// Every kernel called with arguments it cannot use (none at all, or one more or less than it
// takes) writes nothing and does not fail the run.
TEST(Registry, WrongArgumentCountsWriteNothing) {
    Harness h;
    xImage* target = h.Image(8, 8, kYcc);
    const std::vector<uint16_t> before = h.Read<uint16_t>(target, 32);
    for (const std::string& name : KernelNames()) {
        EXPECT_TRUE(h.Launch(name, {}, 8)) << name;
        EXPECT_TRUE(h.Launch(name, Args(20, h.Buf(target)), 8)) << name;
    }
    EXPECT_EQ(h.Read<uint16_t>(target, 32), before);

    // One more and one fewer argument than the kernel takes.
    xImage* mask = h.Image(8, 8, kMask16);
    h.Fill<uint16_t>(mask, std::vector<uint16_t>(64, 1000), 8);
    EXPECT_TRUE(h.Launch("process_UseMask16", {h.Buf(mask), h.Buf(mask), I(0), I(8)}, 8));
    EXPECT_TRUE(
        h.Launch("process_UseMask16", {h.Buf(mask), h.Buf(mask), I(0), I(8), I(8), I(0)}, 8));
    EXPECT_EQ(h.Read<uint16_t>(mask, 8), std::vector<uint16_t>(64, 1000));
    EXPECT_TRUE(h.Launch("process_UseMask16", {h.Buf(mask), h.Buf(mask), I(0), I(8), I(8)}, 8));
    EXPECT_EQ(h.Read<uint16_t>(mask, 8), std::vector<uint16_t>(64, 65535));
}

// Every kernel with one argument fewer or more than it takes writes nothing, even when every
// argument is a usable buffer with usable numbers.
TEST(Registry, EveryKernelChecksItsExactArgumentCount) {
    const std::vector<int> counts = {5, 6, 5, 6, 6, 5, 10, 10, 5,  5,  5, 5, 5,  6,  5, 9, 4, 7,
                                     6, 6, 6, 6, 9, 9, 9,  10, 5,  7,  6, 4, 14, 17, 8, 7, 8, 7,
                                     6, 6, 6, 6, 6, 5, 9,  9,  13, 10, 6, 6, 9,  7,  4, 4};
    ASSERT_EQ(counts.size(), KernelNames().size());
    Harness h;
    xImage* target = h.Image(8, 8, kYcc);
    const std::vector<uint16_t> before = YccConstant(8, 8, 3000, 5, -5);
    h.Fill<uint16_t>(target, before, 32);
    KernelArg hybrid = h.Buf(target);
    hybrid.intValue = 4;
    hybrid.floatValue = 3.0f;
    for (size_t k = 0; k < counts.size(); ++k) {
        for (int n : {counts[k] - 1, counts[k] + 1}) {
            EXPECT_TRUE(h.Launch(KernelNames()[k], Args(n, hybrid), 8)) << KernelNames()[k];
            ASSERT_EQ(h.Read<uint16_t>(target, 32), before) << KernelNames()[k] << " with " << n;
        }
    }
}

// An entry called with the cancel byte already 1 runs its chunk's rows up to the one before
// the first row whose number AND 15 is 15: rows 0-14 of [0, 32) and 32-46 of [32, 64).
TEST(Registry, CancelPollStopsChunksAtRowFifteen) {
    for (const char* name : {"process_UseMask16", "process_CombineSubjectMask"}) {
        Harness h;
        xImage* mask = h.Image(4, 64, kMask16);
        std::atomic<uint8_t> cancel{1};
        FaceBlock none;
        Args args = std::string(name) == "process_UseMask16"
                        ? Args{h.Buf(mask), h.Buf(mask), I(0), I(4), I(64)}
                        : Args{h.Buf(mask), h.Buf(mask), I(4), I(64), I(0), I(0), Bytes(none)};
        const auto* entry = h.device()->FindKernel(name);
        ASSERT_NE(entry, nullptr);
        for (int first : {0, 32}) {
            parallel_sdk::xcpu_device::KernelInfo info;
            info.cancel = &cancel;
            const parallel_sdk::KernelRet ret = (*entry)(args, first, first + 32, info);
            EXPECT_EQ(ret.first, first);
            EXPECT_EQ(ret.end, first + 32);
        }
        for (int32_t y = 0; y < 64; ++y) {
            const bool ran = (y < 15) || (y >= 32 && y < 47);
            EXPECT_EQ(Harness::Row<uint16_t>(mask, y)[0], ran ? 65535 : 0) << name << " row " << y;
        }
    }
}

}  // namespace
}  // namespace sk::test

namespace sk::test {
namespace {

parallel_sdk::KernelRet CallEntry(Harness& h, const std::string& name, const Args& args, int first,
                                  int end, int band = 0) {
    parallel_sdk::xcpu_device::KernelInfo info;
    info.infoValue = band;
    return (*h.device()->FindKernel(name))(args, first, end, info);
}

// The ranges the resampling entries report to a chained kernel, and the stage-1 band.
TEST(Registry, ResamplingEntriesReportTheirRows) {
    Harness h;
    xImage* ycc = h.Image(4, 100, kYcc);
    xImage* sums = h.Image(4, 100, kSums);
    h.Fill<uint16_t>(ycc, YccConstant(4, 100, 900, 0, 0), 16);
    const Args down = {h.Buf(ycc), h.Buf(sums), I(4), I(100), I(2), I(1)};
    parallel_sdk::KernelRet r = CallEntry(h, "ScaleDown2Average2x_YCC2YCC_Stage1", down, 32, 64, 2);
    EXPECT_EQ(r, (parallel_sdk::KernelRet{16, 33}));
    // The band of 2 rows widens the chunk to rows 30..65.
    for (int32_t y = 0; y < 100; ++y) {
        const bool done = y >= 30 && y < 66;
        EXPECT_EQ(Harness::Row<int32_t>(sums, y)[0], done ? 2700 : 0) << y;
    }
    const Args rgb = {h.Buf(ycc), h.Buf(sums), I(100), I(4), I(2), I(1)};
    EXPECT_EQ(CallEntry(h, "ScaleDown2Average2x_RGB242YCC_Stage1", rgb, 33, 64),
              (parallel_sdk::KernelRet{16, 32}));
    const Args up = {h.Buf(ycc), h.Buf(sums), I(0), I(2), I(50), I(4), I(100)};
    EXPECT_EQ(CallEntry(h, "ScaleUp2BicubicYCC_Stage2", up, 32, 51),
              (parallel_sdk::KernelRet{64, 102}));
    EXPECT_EQ(CallEntry(h, "BlurEdges", {}, 3, 9), (parallel_sdk::KernelRet{3, 9}));
}

}  // namespace
}  // namespace sk::test
