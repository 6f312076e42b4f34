/*
 * Exercises xImage on a CPU device. It checks the row stride Create computes or keeps for a given
 * width, format and requested stride, and how planar and owned buffers report their pitch. It also
 * checks that bad formats and sizes fail, that the builder works over caller pixels, and that a
 * shared image reuses the source buffer without freeing it. Further tests cover an image deleting
 * a wrapper buffer but not the memory behind it, NextLevel walking an owner's level list, and
 * entries of the pixel-format table.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compute/ximage.h"

using parallel_sdk::CreateCpuDevice;
using parallel_sdk::xcpu_device;

namespace {

// Images from Make are locals of each test body, so they are destroyed before the fixture's device
// member.
struct XImageTest : ::testing::Test {
    std::unique_ptr<xcpu_device> device{CreateCpuDevice("")};
    std::unique_ptr<xImage> Make() {
        return std::make_unique<xImage>(device.get(), nullptr, nullptr);
    }
};

TEST_F(XImageTest, ComputedStrides) {
    struct Case {
        size_t width;
        int32_t format;
        size_t given, stride;
    };
    // Each case is width, format, requested stride (0 asks for a computed one) and expected
    // stride. A requested 50, below the width, is replaced by the computed 336. A requested 400 is
    // kept as given.
    const Case cases[] = {
        {100, 1, 0, 336},  {100, 5, 0, 624},   {8, 11, 0, 16},     {100, 2, 0, 112},
        {100, 1, 50, 336}, {100, 1, 400, 400}, {100, 1, 200, 336},  // at least the width, yet below
                                                                    // 300 row bytes: replaced
    };
    for (const Case& c : cases) {
        auto image = Make();
        ASSERT_TRUE(
            image->Create(c.width, 10, c.format, c.given, nullptr, 0, false, 32, 0, true, 0, 0));
        EXPECT_EQ(image->stride, c.stride) << c.width << " " << c.format << " " << c.given;
        // Holds for every case: bitsPerPixel is channels × bytesPerChannel × 8.
        EXPECT_EQ(image->bitsPerPixel, image->channels * image->bytesPerChannel * 8);
    }
}

TEST_F(XImageTest, PlanarImageReportsThePlaneStride) {
    auto image = Make();
    ASSERT_TRUE(image->Create(100, 10, 2, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    // A format-2 image made by Create reports a first band pitch of 112, the same stride as the
    // {100, 2, 0, 112} case, and its row info marks it planar.
    EXPECT_EQ(image->buffer->FirstBandPitch(), 112u);
    EXPECT_EQ(image->buffer->RowInfoEx(0).planar, 1);
    auto owned = Make();
    // CreateOwned gives format 2 a stride of 144 rather than Create's 112, while format 10 gets
    // 112.
    ASSERT_TRUE(owned->CreateOwned(100, 10, 2, true, true));
    EXPECT_EQ(owned->stride, 144u);
    auto mask = Make();
    ASSERT_TRUE(mask->CreateOwned(100, 10, 10, true, true));
    EXPECT_EQ(mask->stride, 112u);
}

TEST_F(XImageTest, BadFormatsFail) {
    auto image = Make();
    ASSERT_TRUE(image->Create(10, 10, 1, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    parallel_sdk::xBuffer* old = image->buffer;
    EXPECT_FALSE(image->Create(10, 10, -1, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    // Format 16 fails after the old buffer has been released, so buffer ends up null; the table
    // test shows format 16 has zero channels.
    EXPECT_EQ(image->buffer, old);  // -1 fails before the buffer is touched
    EXPECT_FALSE(image->Create(10, 10, 16, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    EXPECT_EQ(image->buffer, nullptr);
    EXPECT_FALSE(image->Create(10, 10, -5, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    // A width of SIZE_MAX / 2 must be rejected rather than allocated.
    EXPECT_FALSE(image->Create(SIZE_MAX / 2, 10, 1, 0, nullptr, 0, false, 32, 0, true, 0, 0));
    // The builder returns null without a device, and also for format 16 even with one.
    EXPECT_EQ(xImageBuilder().SetWidth(4).SetHeight(4).SetFormat(1).Build(), nullptr);
    EXPECT_EQ(
        xImageBuilder().SetDevice(device.get()).SetWidth(4).SetHeight(4).SetFormat(16).Build(),
        nullptr);
}

TEST_F(XImageTest, BuilderOverCallerPixelsAndSharing) {
    // Four rows of 48 bytes, all 0x5A, so any byte the image reads back through its buffer must be
    // 0x5A.
    std::vector<uint8_t> pixels(4 * 48, 0x5A);
    std::unique_ptr<xImage> image(xImageBuilder()
                                      .SetDevice(device.get())
                                      .SetWidth(16)
                                      .SetHeight(4)
                                      .SetStride(48)
                                      .SetFormat(1)
                                      .SetData(pixels.data())
                                      .SetContiguous(true)
                                      .Set2D(true)
                                      .Build());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->stride, 48u);
    EXPECT_EQ(image->buffer->RowPointer(3)[0], 0x5A);
    {
        auto copy = Make();
        // The copy points at the very same buffer object and is flagged shared; leaving this scope
        // destroys the copy, and the read after it checks the buffer's memory is still intact.
        ASSERT_TRUE(copy->ShareFrom(image.get()));
        EXPECT_TRUE(copy->shared);
        EXPECT_EQ(copy->buffer, image->buffer);
        EXPECT_EQ(copy->width, 16u);
    }
    EXPECT_EQ(image->buffer->RowPointer(3)[47], 0x5A);  // the shared copy left it intact
}

TEST_F(XImageTest, ImageDeletesABufferOverForeignMemoryButNotTheMemory) {
    std::vector<uint8_t> pixels(64, 3);
    {
        auto image = Make();
        // The wrapper buffer is handed to the image directly, so the image's destructor is what
        // deletes it.
        image->buffer = device->WrapBuffer(4, 16, pixels.data());
        ASSERT_NE(image->buffer, nullptr);
    }  // the buffer object goes with the image (leak checkers would see it otherwise)
    // The vector's memory was not freed or overwritten when the wrapper buffer went.
    EXPECT_EQ(pixels[63], 3);
}

// A minimal level list over a plain vector, enough for NextLevel to look up the neighbouring
// level.
struct Levels : xImageLevelList {
    std::vector<xImage*> levels;
    size_t LevelCount() const override { return levels.size(); }
    xImage* LevelAt(size_t i) const override { return levels[i]; }
};

TEST_F(XImageTest, NextLevel) {
    auto a = Make(), b = Make();
    EXPECT_EQ(a->NextLevel(), nullptr);
    Levels list;
    list.levels = {a.get(), b.get()};
    a->owner = b->owner = &list;
    a->levelIndex = 0;
    b->levelIndex = 1;
    // NextLevel returns the owner's entry at levelIndex + 1, and null for the last level or an
    // image with no owner.
    EXPECT_EQ(a->NextLevel(), b.get());
    EXPECT_EQ(b->NextLevel(), nullptr);
}

TEST(PixelFormatTest, Table) {
    EXPECT_EQ(GetPixelFormatInfo(8).channels, 4u);
    EXPECT_EQ(GetPixelFormatInfo(8).bytesPerChannel, 2u);
    EXPECT_TRUE(GetPixelFormatInfo(7).planar);
    EXPECT_EQ(GetPixelFormatInfo(14).bytesPerChannel, 4u);
    // A format past the table's known entries reports zero channels.
    EXPECT_EQ(GetPixelFormatInfo(16).channels, 0u);
}

}  // namespace
