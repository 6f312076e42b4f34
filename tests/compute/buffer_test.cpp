/*
 * Tests the CPU compute buffers, the host memory allocator and the CPU device. Each buffer test
 * builds an xCPUBuffer or xRingRowBuffer bound to a CPU device, creates it in one form (banded,
 * contiguous, linear, wrapped caller memory, a band list, a copy, a share), and checks which rows
 * have addresses and where they fall inside the bands' blocks. The allocator tests allocate, free,
 * reuse and give back host blocks, checking zeroing, alignment and resident memory. A buffer needs
 * its device set before any Create call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "compute/buffer.h"
#include "compute/device.h"
#include "compute/host_memory.h"

using namespace parallel_sdk;

namespace {

struct BufferTest : ::testing::Test {
    std::unique_ptr<xcpu_device> device{CreateCpuDevice("test")};
    // Every buffer made here gets the fixture's device first; the orphan in
    // RefusalsOfCreationForms shows that creation without one fails.
    std::unique_ptr<xCPUBuffer> Make() {
        auto b = std::make_unique<xCPUBuffer>();
        b->device = device.get();
        return b;
    }
};

TEST_F(BufferTest, BandedLayoutCutsBandsAndAddressesRows) {
    auto b = Make();
    // 100 rows of pitch 40 cut into bands of 32 rows: three full bands and a fourth of 100 - 96 =
    // 4 rows, 4000 bytes in all.
    ASSERT_TRUE(b->CreateBanded(100, 10, 40, nullptr, 0, true, 32, 0, 0));
    ASSERT_EQ(b->Bands().size(), 4u);
    EXPECT_EQ(b->Bands()[3].rows, 4u);
    EXPECT_EQ(b->size, 4000u);
    // Row 99 is the fourth row of band 3 (99 - 96 = 3), so it sits 3 pitches into that band's
    // block.
    EXPECT_EQ(b->RowPointer(99), b->Bands()[3].data + 3 * 40);
    EXPECT_EQ(b->RowPointer(100), nullptr);
    EXPECT_EQ(b->RowPointer(-1), nullptr);
    // Banded storage has no single block, so Data() is null and whole-buffer Write and Read of
    // 4000 bytes are refused.
    EXPECT_EQ(b->Data(), nullptr);
    std::vector<uint8_t> out(4000);
    EXPECT_FALSE(b->Write(4000, out.data()));
    EXPECT_FALSE(b->Read(4000, out.data()));
}

TEST_F(BufferTest, RingRowsMapManyRowsOntoFewStoredOnes) {
    xRingRowBuffer ring;
    ring.device = device.get();
    ASSERT_TRUE(ring.CreateRing(100, 4, 64, 5, 1));  // rows 2r and 2r + 1 share stored row r % 5
    EXPECT_EQ(ring.size, 5u * 64);
    EXPECT_EQ(ring.RowPointer(0), ring.RowPointer(1));
    EXPECT_EQ(ring.RowPointer(2), ring.RowPointer(0) + 64);
    // Row 10 belongs to pair 5, and 5 % 5 = 0; row 99 belongs to pair 49, and 49 % 5 = 4, four
    // pitches in.
    EXPECT_EQ(ring.RowPointer(10), ring.RowPointer(0));
    EXPECT_EQ(ring.RowPointer(99), ring.RowPointer(0) + 4 * 64);
    EXPECT_EQ(ring.RowPointer(100), nullptr);
    EXPECT_EQ(ring.RowPointer(-1), nullptr);
    EXPECT_EQ(ring.RowInfoEx(57).pitch, 64u);
    xRingRowBuffer small;  // never more stored rows than rows
    small.device = device.get();
    // Asking for 50 stored rows on a 3-row buffer stores just 3; a ring of zero rows is refused.
    ASSERT_TRUE(small.CreateRing(3, 4, 64, 50, 0));
    EXPECT_EQ(small.size, 3u * 64);
    EXPECT_FALSE(small.CreateRing(0, 4, 64, 5, 0));
}

TEST_F(BufferTest, BandCountMakesExactlyThatManyBands) {
    auto b = Make();
    // A band count of 2 with 32-row bands addresses rows 0 to 63 only; from row 64 on, RowPointer
    // returns null.
    ASSERT_TRUE(b->CreateBanded(100, 10, 40, nullptr, 0, false, 32, 0, 2));
    ASSERT_EQ(b->Bands().size(), 2u);
    EXPECT_NE(b->RowPointer(63), nullptr);
    EXPECT_EQ(b->RowPointer(64), nullptr);
}

TEST_F(BufferTest, MarginsWidenEachBandBlock) {
    auto b = Make();
    ASSERT_TRUE(b->CreateBanded(100, 10, 40, nullptr, 0, true, 32, 2, 0));
    const BufferBand& band1 = b->Bands()[1];
    // With a margin of 2, band 1's block starts two rows above its first row (32), so block row 30
    // is its start and row 29 lies outside it.
    EXPECT_EQ(b->BandRowPointer(1, 32 - 2), band1.data);
    EXPECT_EQ(b->BandRowPointer(1, 32 - 3), nullptr);
    // RowPointer skips the top margin: row 32 is 2 pitches into band 1's block.
    EXPECT_EQ(b->RowPointer(32), band1.data + 2 * 40);
    // The row within the band counts from the block's start, margin included: 33 - 30 = 3.
    EXPECT_EQ(b->RowInBand(33).row, 3u);
}

TEST_F(BufferTest, WrapExternalIsOneBandOverCallerMemory) {
    std::vector<uint8_t> pixels(50 * 16);
    std::iota(pixels.begin(), pixels.end(), 0);
    auto b = Make();
    // Wrapping takes the caller's 50 rows of 16 bytes as one band; destroying the buffer must not
    // free or change them.
    ASSERT_TRUE(b->WrapExternal(50, 16, pixels.data(), 0));
    EXPECT_EQ(b->Bands().size(), 1u);
    EXPECT_EQ(b->RowPointer(49), pixels.data() + 49 * 16);
    // Reading a wrapped buffer copies its bytes.
    std::vector<uint8_t> out(pixels.size());
    EXPECT_TRUE(b->Read(out.size(), out.data()));
    EXPECT_EQ(out, pixels);
    b.reset();
    EXPECT_EQ(pixels[5], 5);  // caller memory untouched
}

TEST_F(BufferTest, ContiguousFormsCutBandsIntoOneBlock) {
    std::vector<uint8_t> pixels(70 * 8, 7);
    auto b = Make();
    // Contiguous creation still cuts 32-row bands (32, 32 and 70 - 64 = 6 rows), but all of them
    // lie in one block at pitch 8, and the given bytes (all 7) are copied in.
    ASSERT_TRUE(b->CreateContiguous(70, 2, 8, pixels.data(), 0, 0, 32));
    ASSERT_EQ(b->Bands().size(), 3u);
    EXPECT_EQ(b->RowPointer(69), b->Data() + 69 * 8);
    EXPECT_EQ(b->Bands()[2].rows, 6u);
    EXPECT_EQ(*b->RowPointer(40), 7);
}

TEST_F(BufferTest, CopyFromGivesLinearCopyAlsoOfBandedSource) {
    auto banded = Make();
    ASSERT_TRUE(banded->CreateBanded(40, 4, 4, nullptr, 0, true, 16, 1, 0));
    for (int r = 0; r < 40; ++r) banded->RowPointer(r)[0] = static_cast<uint8_t>(r);
    auto copy = Make();
    // The copy is linear: no bands and no row pointers, only Data(), with the source's rows packed
    // at its pitch and the margins left out.
    ASSERT_TRUE(copy->CopyFrom(banded.get()));
    EXPECT_TRUE(copy->Bands().empty());
    EXPECT_EQ(copy->RowPointer(0), nullptr);
    ASSERT_NE(copy->Data(), nullptr);
    for (int r = 0; r < 40; ++r) EXPECT_EQ(copy->Data()[r * 4], r);
    // Copying a buffer into itself and copying from null are both refused.
    EXPECT_FALSE(copy->CopyFrom(copy.get()));
    EXPECT_FALSE(copy->CopyFrom(nullptr));
}

TEST_F(BufferTest, ReadBandsNeverWritesPastTheDestination) {
    auto b = Make();
    // Five bands of 4 rows could hold 20 rows, but the buffer has only 10.
    ASSERT_TRUE(b->CreateBanded(10, 4, 4, nullptr, 0, true, 4, 0, 5));  // 5 bands of 4 rows
    std::vector<uint8_t> out(10 * 4 + 8, 0xEE);
    // ReadBands writes exactly 10 × 4 = 40 bytes: byte 39 is written and the sentinel 0xEE at byte
    // 40 stays.
    ASSERT_TRUE(b->ReadBands(10, 4, out.data()));
    EXPECT_EQ(out[40], 0xEE);
    EXPECT_EQ(out[39], 0);
}

TEST_F(BufferTest, BandListWithMarginsKeepsItsMarginRows) {
    std::vector<uint8_t> stored(5 * 4);
    std::iota(stored.begin(), stored.end(), 0);
    std::vector<BufferBand> list(1);
    list[0].rows = 3;
    list[0].pitch = 4;
    list[0].bytes = 12;
    list[0].topMargin = 1;
    list[0].bottomMargin = 1;
    list[0].data = stored.data();
    auto b = Make();
    // The band holds 3 rows plus one margin row above and one below, 5 stored rows of bytes 0 to
    // 19.
    ASSERT_TRUE(b->CreateFromBands(3, 4, &list));
    ASSERT_NE(b->RowPointer(2), nullptr);
    EXPECT_EQ(b->RowPointer(2)[0], 12);  // row 2 is the fourth stored row
    // BandRowPointer counts from the top margin: block row 3 is stored row 4, whose bytes are 16
    // to 19.
    EXPECT_EQ(b->BandRowPointer(0, 3)[3], 19);
}

TEST_F(BufferTest, SharedBufferLeavesOwnerMemoryIntact) {
    auto owner = Make();
    ASSERT_TRUE(owner->CreateContiguous(10, 4, 4, nullptr, 0, 0, 32));
    owner->Data()[0] = 42;
    // The share addresses the owner's own rows, and destroying it leaves the owner's bytes in
    // place.
    std::unique_ptr<xBuffer> share(device->ShareBuffer(owner.get()));
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->RowPointer(0), owner->RowPointer(0));
    share.reset();
    EXPECT_EQ(owner->Data()[0], 42);
    xCPUBuffer fresh;
    // A buffer that was never created cannot be shared.
    EXPECT_EQ(device->ShareBuffer(&fresh), nullptr);
}

TEST_F(BufferTest, RefusalsOfCreationForms) {
    auto b = Make();
    EXPECT_FALSE(b->CreateLinear(0, nullptr, 0, false));
    EXPECT_FALSE(b->CreateBanded(0, 1, 1, nullptr, 0, false, 32, 0, 0));
    // SIZE_MAX / 2 rows of pitch 4 overflow the byte count, and creation fails rather than
    // wrapping around.
    EXPECT_FALSE(b->CreateBanded(SIZE_MAX / 2, 1, 4, nullptr, 0, false, 32, 0, 0));
    xCPUBuffer orphan;
    EXPECT_FALSE(orphan.CreateLinear(16, nullptr, 0, false));
    EXPECT_EQ(device->CreateBuffer(0, nullptr, nullptr, 0, false), nullptr);
    // The device refuses a zero-byte buffer and a wrap of null memory.
    EXPECT_EQ(device->WrapBuffer(4, 4, nullptr), nullptr);
}

// Small heap blocks and large mapped blocks: zeroed when asked, 64-byte aligned, writable to
// the last byte, and freed by the one call.
TEST(HostMemoryTest, BlocksOfEverySizeAreZeroedAlignedAndWritable) {
    // The sizes sit on both sides of 4 MiB, plus an odd size past 9 MiB, so both kinds of block
    // are allocated.
    for (size_t bytes : {size_t(1), size_t(4096), (size_t(4) << 20) - 1, size_t(4) << 20,
                         (size_t(9) << 20) + 17}) {
        uint8_t* block = parallel_sdk::AllocateHostBlock(bytes, true);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << bytes;
        EXPECT_EQ(block[0], 0) << bytes;
        EXPECT_EQ(block[bytes / 2], 0) << bytes;
        EXPECT_EQ(block[bytes - 1], 0) << bytes;
        block[0] = block[bytes - 1] = 0xA5;
        EXPECT_EQ(block[bytes - 1], 0xA5);
        parallel_sdk::FreeHostBlock(block);
    }
    // Freeing null is accepted, and a size near SIZE_MAX yields null instead of a block that wraps
    // around.
    parallel_sdk::FreeHostBlock(nullptr);
    EXPECT_EQ(parallel_sdk::AllocateHostBlock(SIZE_MAX - 8, false), nullptr);
}

// A freed large block is kept and handed out again; asked for zeroes, it has none of its old
// bytes left.
TEST(HostMemoryTest, ReusedLargeBlockIsZeroedWhenAsked) {
    const size_t bytes = size_t(8) << 20;
    uint8_t* block = parallel_sdk::AllocateHostBlock(bytes, false);
    ASSERT_NE(block, nullptr);
    std::fill(block, block + bytes, uint8_t(0x5A));
    parallel_sdk::FreeHostBlock(block);
    // Same size as the block just freed, so the kept block can come back; it must not still hold
    // any 0x5A.
    uint8_t* again = parallel_sdk::AllocateHostBlock(bytes, true);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(std::all_of(again, again + bytes, [](uint8_t v) { return v == 0; }));
    parallel_sdk::FreeHostBlock(again);
}

// Kept blocks make up requests of other sizes: the front of a larger one, or several smaller
// ones with fresh pages after them. Every block is zeroed when asked, writable to its last
// byte, and shares no byte with another live block.
TEST(HostMemoryTest, KeptBlocksAreSplitAndJoinedForOtherSizes) {
    constexpr size_t MB = size_t(1) << 20;
    auto fill = [](size_t bytes, uint8_t v) {
        uint8_t* b = parallel_sdk::AllocateHostBlock(bytes, false);
        if (b) std::fill(b, b + bytes, v);
        return b;
    };
    auto zeroed = [](const uint8_t* b, size_t bytes) {
        return std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
    };
    uint8_t* big = fill(30 * MB, 0x5A);
    ASSERT_NE(big, nullptr);
    parallel_sdk::FreeHostBlock(big);
    // About 20 MiB in all, less than the 30 MiB kept.
    const size_t sizes[] = {6 * MB + 5, 9 * MB, 5 * MB};  // parts of the kept 30 MB
    std::vector<std::pair<uint8_t*, size_t>> live;
    for (size_t bytes : sizes) {
        uint8_t* b = parallel_sdk::AllocateHostBlock(bytes, true);
        ASSERT_NE(b, nullptr) << bytes;
        EXPECT_TRUE(zeroed(b, bytes)) << bytes;
        // Each live block is filled with its own value (1, 2, 3); if two blocks overlapped, the
        // later fill would show up in the earlier one in the check below.
        std::fill(b, b + bytes, uint8_t(live.size() + 1));
        live.emplace_back(b, bytes);
    }
    for (size_t k = 0; k < live.size(); ++k)
        EXPECT_TRUE(std::all_of(live[k].first, live[k].first + live[k].second, [&](uint8_t v) {
            return v == k + 1;
        })) << k;
    for (auto& [b, bytes] : live) parallel_sdk::FreeHostBlock(b);
    // Larger than any kept block: made of several of them and fresh pages.
    const size_t joined = 64 * MB + 3;
    // 64 MiB + 3 is larger than the 30 MiB kept, so the block must be put together from kept parts
    // and fresh pages.
    uint8_t* b = parallel_sdk::AllocateHostBlock(joined, true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(zeroed(b, joined));
    b[joined - 1] = 0xA5;
    EXPECT_EQ(b[joined - 1], 0xA5);
    parallel_sdk::FreeHostBlock(b);
}

// Kept blocks stay with the process until they are asked back: then their pages leave it (as
// before a picture that would not fit beside them).
TEST(HostMemoryTest, KeptBlocksGoBackToTheSystemWhenAskedFor) {
    constexpr size_t MB = size_t(1) << 20;
    const auto residentBytes = [] {
        long pages = 0, resident = 0;
        // The second field of statm is the count of resident pages; multiplying by the page size
        // gives bytes.
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return int64_t(resident) * sysconf(_SC_PAGESIZE);
    };
    // Giving back whatever earlier tests kept means the drop measured below comes from this test's
    // block alone.
    parallel_sdk::ReturnKeptMemory();
    uint8_t* block = parallel_sdk::AllocateHostBlock(64 * MB, false);
    ASSERT_NE(block, nullptr);
    std::fill(block, block + 64 * MB, uint8_t(0x5A));
    parallel_sdk::FreeHostBlock(block);
    const int64_t kept = residentBytes();
    parallel_sdk::ReturnKeptMemory();
    // The 64 MiB block was touched before it was freed, so its pages stay resident while kept; the
    // 60 MiB bound leaves room for other changes in resident memory.
    EXPECT_GE(kept - residentBytes(), int64_t(60 * MB));
}

TEST(DeviceTest, CpuDeviceFacts) {
    std::unique_ptr<xcpu_device> device(CreateCpuDevice("x"));
    EXPECT_EQ(device->kind, 3);
    EXPECT_EQ(device->deviceName, u"Software Accelerated device");
    EXPECT_GE(device->threadCount, 1u);
}

TEST(DeviceTest, CreateBuffer2DPicksTheCreationForm) {
    std::unique_ptr<xcpu_device> device(CreateCpuDevice("x"));
    // The same arguments as BandedLayoutCutsBandsAndAddressesRows, given through the device, yield
    // the same four bands and no single block.
    std::unique_ptr<xBuffer> banded(
        device->CreateBuffer2D(100, 10, 40, nullptr, nullptr, 0, true, 32, 0, 0, false, 0));
    ASSERT_NE(banded, nullptr);
    EXPECT_EQ(banded->Data(), nullptr);
    EXPECT_EQ(banded->BandsConst().size(), 4u);
    // With data but not contiguous the data is a band list.
    std::vector<BufferBand> list(1);
    list[0].rows = 3;
    list[0].pitch = 4;
    list[0].bytes = 12;
    std::unique_ptr<xBuffer> fromBands(
        device->CreateBuffer2D(3, 1, 4, &list, nullptr, 0, false, 32, 0, 0, false, 0));
    ASSERT_NE(fromBands, nullptr);
    EXPECT_NE(fromBands->RowPointer(2), nullptr);
}

}  // namespace
