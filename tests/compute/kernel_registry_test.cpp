/*
 * Tests the adapters that turn per-row, two-stage and whole-range functions into kernel entries,
 * the two copy kernels registered on a CPU device, and the device checks of the free
 * RegisterKernel function. Per-row functions mark bytes in a byte-block argument, and Visited
 * lists the marked rows, so each test compares the rows a call touched with an expected range.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/kernel_registry.h"

using namespace parallel_sdk;

namespace {

// Marks visited rows in a byte block argument (rows are chunk-disjoint, so no lock).
void MarkRow(const std::vector<KernelArg>& args, int row) {
    // Calls with any other argument count are ignored; the row index is not checked, so the launch
    // range must lie inside the byte block.
    if (args.size() != 1) return;
    args[0].Data()[row] = 1;
}

void MarkStageRow(const std::vector<KernelArg>& args, int row, int, int) {
    // The two-stage entry widens the range past the launch rows, so this function checks the row
    // against the block size itself.
    if (args.size() != 1 || row < 0 || row >= args[0].size) return;
    args[0].Data()[row] = 1;
}

// Lists the indexes of nonzero bytes in ascending order.
std::vector<int> Visited(const KernelArg& arg) {
    std::vector<int> rows;
    for (int i = 0; i < arg.size; ++i)
        if (arg.Data()[i]) rows.push_back(i);
    return rows;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) r.push_back(i);
    return r;
}

TEST(RowEntryTest, CancelPollingStopsAtRowsEndingIn15) {
    struct Case {
        int first, end;
        uint8_t cancel;
        int stopAt;
    };
    // With cancel set to 1, rows up to the one ending in 15 are left unvisited from that row
    // onward, for example rows 0 to 14 for 0..32 and rows 32 to 46 for 32..64; a cancel value of 0
    // or 2 lets all rows run.
    const Case cases[] = {{0, 32, 1, 15}, {32, 64, 1, 47}, {0, 32, 0, 32}, {0, 32, 2, 32}};
    for (const Case& c : cases) {
        std::vector<uint8_t> zero(64, 0);
        std::vector<KernelArg> args{KernelArg::FromBytes(zero.data(), zero.size())};
        std::atomic<uint8_t> cancel{c.cancel};
        KernelFunction entry = MakeRowEntry(&MarkRow);
        const KernelRet ret = entry(args, c.first, c.end, {0, 0, 0, &cancel});
        // The returned range is the launch range whether or not the rows were cut short by the
        // cancel byte.
        EXPECT_EQ(ret, (KernelRet{c.first, c.end}));
        EXPECT_EQ(Visited(args[0]), Range(c.first, c.stopAt)) << c.first << " " << int(c.cancel);
    }
}

TEST(TwoStageEntryTest, BandWidensStageOneAndResultsFollowTheForm) {
    std::vector<uint8_t> zero(128, 0);
    std::vector<KernelArg> args{KernelArg::FromBytes(zero.data(), zero.size())};
    KernelFunction stage1 =
        MakeTwoStageEntry(&MarkStageRow, KernelStage::kStage1, StageResult::kHalved);
    // The first info field, 4, widens stage one by four rows on each side, so rows 28 to 68 are
    // visited; the halved result rounds the end up, 32/2 = 16 and 65/2 gives 33.
    EXPECT_EQ(stage1(args, 32, 65, {4, 0, 0, nullptr}), (KernelRet{16, 33}));
    EXPECT_EQ(Visited(args[0]), Range(28, 69));

    std::vector<KernelArg> args2{KernelArg::FromBytes(zero.data(), zero.size())};
    EXPECT_EQ(stage1(args2, 0, 32, {4, 0, 0, nullptr}), (KernelRet{0, 16}));
    // The widened start would be -4, but it stays at 0 while the end still grows to 36.
    EXPECT_EQ(Visited(args2[0]), Range(0, 36));  // start stays at first

    std::vector<KernelArg> args3{KernelArg::FromBytes(zero.data(), zero.size())};
    KernelFunction stage2 =
        MakeTwoStageEntry(&MarkStageRow, KernelStage::kStage2, StageResult::kDoubled);
    // Stage two visits only its own rows 5 to 8 and reports the doubled range {10, 18}.
    EXPECT_EQ(stage2(args3, 5, 9, {4, 0, 0, nullptr}), (KernelRet{10, 18}));
    EXPECT_EQ(Visited(args3[0]), Range(5, 9));
}

// Shifts the range by one so the test can see that the whole entry passes on the function's own
// result rather than the launch range.
KernelRet WholeRange(const std::vector<KernelArg>&, int first, int end, KernelInfo) {
    return {first + 1, end + 1};
}

TEST(WholeEntryTest, ReturnsTheFunctionsResult) {
    EXPECT_EQ(MakeWholeEntry(&WholeRange)({}, 3, 7, {}), (KernelRet{4, 8}));
}

class CopyKernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device.reset(CreateCpuDevice(""));
        ASSERT_TRUE(RegisterKernel(device.get(), "_copy_mask16", MakeCopyMask16Entry()));
        ASSERT_TRUE(RegisterKernel(device.get(), "_copy_ycc", MakeCopyYccEntry()));
    }
    // Creates a 2D buffer with the given row count and pitch in bytes; the argument 32 is the band
    // height, which the Ycc test changes to 8.
    xBuffer* Make(size_t rows, size_t pitch) {
        buffers.emplace_back(
            device->CreateBuffer2D(rows, 0, pitch, nullptr, nullptr, 0, true, 32, 0, 0, false, 0));
        return buffers.back().get();
    }
    // Queues the whole row count in chunks of 32 and runs it with no cancel byte, returning the
    // run's result.
    bool Launch(const char* name, std::vector<KernelArg> args, int rows) {
        std::unique_ptr<xKernel> k(device->CreateKernel(""));
        k->name = name;
        k->Enqueue(args, rows, 0, 32);
        return k->Run(nullptr);
    }
    std::unique_ptr<xcpu_device> device;
    std::vector<std::unique_ptr<xBuffer>> buffers;
};

TEST_F(CopyKernelTest, Mask16CopiesRowsBelowTheHeight) {
    xBuffer* src = Make(70, 20);
    xBuffer* dst = Make(70, 20);
    for (int r = 0; r < 70; ++r)
        for (int i = 0; i < 20; ++i) src->RowPointer(r)[i] = static_cast<uint8_t>(r + i);
    ASSERT_TRUE(Launch("_copy_mask16",
                       {KernelArg::FromBuffer(src), KernelArg::FromBuffer(dst),
                        KernelArg::FromInt(10), KernelArg::FromInt(50)},
                       70));
    // Fresh buffers read as zero, so rows at or past the height argument 50 must still hold 0,
    // while rows below it hold the source's bytes up to byte 19, the last of the 20-byte pitch.
    for (int r = 0; r < 70; ++r)
        EXPECT_EQ(dst->RowPointer(r)[19], r < 50 ? static_cast<uint8_t>(r + 19) : 0) << r;
}

TEST_F(CopyKernelTest, WrongArgumentsOrNarrowRowsCopyNothing) {
    xBuffer* src = Make(8, 16);
    xBuffer* dst = Make(8, 16);
    xBuffer* narrow = Make(8, 8);
    for (int r = 0; r < 8; ++r) src->RowPointer(r)[0] = 9;
    const auto s = KernelArg::FromBuffer(src), d = KernelArg::FromBuffer(dst);
    // Each launch is wrong in one way: too few arguments, too many arguments, a destination
    // narrower than the source, and a Ycc width that does not fit; none of them may write.
    Launch("_copy_mask16", {s, d, KernelArg::FromInt(8)}, 8);
    Launch("_copy_mask16",
           {s, d, KernelArg::FromInt(8), KernelArg::FromInt(8), KernelArg::FromInt(0)}, 8);
    Launch("_copy_mask16",
           {s, KernelArg::FromBuffer(narrow), KernelArg::FromInt(8), KernelArg::FromInt(8)}, 8);
    Launch("_copy_ycc", {s, d, KernelArg::FromInt(4), KernelArg::FromInt(8)}, 8);  // 32 > 16
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(dst->RowPointer(r)[0], 0);
        EXPECT_EQ(narrow->RowPointer(r)[0], 0);
    }
}

TEST_F(CopyKernelTest, YccCopiesEachRowToTheSameRowOfItsDestination) {
    // Different band heights: the destination row is addressed through its own layout.
    xBuffer* src = Make(40, 16);
    buffers.emplace_back(
        device->CreateBuffer2D(40, 0, 24, nullptr, nullptr, 0, true, 8, 0, 0, false, 0));
    xBuffer* dst = buffers.back().get();
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 16; ++i) src->RowPointer(r)[i] = static_cast<uint8_t>(r * 3 + i);
    ASSERT_TRUE(Launch("_copy_ycc",
                       {KernelArg::FromBuffer(src), KernelArg::FromBuffer(dst),
                        KernelArg::FromInt(2), KernelArg::FromInt(40)},
                       40));
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 16; ++i) ASSERT_EQ(dst->RowPointer(r)[i], r * 3 + i);
}

// A null device and a device of kind -1 are refused, while kind 3 is accepted; registering the
// same name a second time succeeds and leaves a single entry.
TEST(RegisterKernelTest, RefusesMissingOrForeignDevices) {
    EXPECT_FALSE(RegisterKernel(nullptr, "x", MakeCopyYccEntry()));
    std::unique_ptr<xcpu_device> device(CreateCpuDevice(""));
    device->kind = -1;
    EXPECT_FALSE(RegisterKernel(device.get(), "x", MakeCopyYccEntry()));
    device->kind = 3;
    EXPECT_TRUE(RegisterKernel(device.get(), "x", MakeCopyYccEntry()));
    EXPECT_TRUE(RegisterKernel(device.get(), "x", MakeCopyMask16Entry()));
    EXPECT_EQ(device->KernelCount(), 1u);
}

}  // namespace
