/*
 * Tests that 24-bit blue-green-red rows are written into a device bitmap, a cairo image surface,
 * one source pixel to one target pixel. Each row's padding is skipped and the write is clipped to
 * the target. Empty input, a target that nothing lands on, and a zero-sized bitmap are refused.
 * When a colour transform is given, it is applied while writing and gives the same colours as
 * converting the rows apart, with full alpha in ARGB32 surfaces.
 */
#include "platform/draw/device_bitmap.h"

#include <gtest/gtest.h>

namespace platform::draw {
namespace {

// Three pixels per row (stride 12 with the padding), two rows.
const std::uint8_t kRows[24] = {
    10, 20, 30,  40, 50,  60, 128, 128, 128, 0xEE, 0xEE, 0xEE,  // row 0 (+ 3 padding bytes)
    0,  0,  255, 0,  255, 0,  255, 0,   0,   0xEE, 0xEE, 0xEE,  // row 1
};

TEST(DeviceBitmap, RowsLandOneToOneWithTheirPaddingSkipped) {
    Surface b = MakeDeviceBitmap(3, 2);
    ASSERT_TRUE(b.Valid());
    EXPECT_EQ(cairo_image_surface_get_format(b.Get()), CAIRO_FORMAT_RGB24);
    // Source bytes run blue, green, red, so pixel (0,0), stored as 10, 20, 30, reads back as red
    // 30, green 20, blue 10.
    ASSERT_TRUE(WriteBgr24(b, kRows, 3, 2, {0, 0}, nullptr));
    EXPECT_EQ(b.PixelAt(0, 0), Rgb(30, 20, 10));
    EXPECT_EQ(b.PixelAt(1, 0), Rgb(60, 50, 40));
    EXPECT_EQ(b.PixelAt(0, 1), Rgb(255, 0, 0));
    EXPECT_EQ(b.PixelAt(2, 1), Rgb(0, 0, 255));
}

TEST(DeviceBitmap, WritesAreCutToTheTarget) {
    Surface b = MakeDeviceBitmap(2, 2);
    // At offset (-1, 1), source column 0 falls off the left edge and source row 1 falls below the
    // 2-row target, so only row 0's columns 1 and 2 land, at (0,1) and (1,1).
    ASSERT_TRUE(WriteBgr24(b, kRows, 3, 2, {-1, 1}, nullptr));
    EXPECT_EQ(b.PixelAt(0, 1), Rgb(60, 50, 40));  // source column 1 of row 0
    EXPECT_EQ(b.PixelAt(1, 1), Rgb(128, 128, 128));
    EXPECT_EQ(b.PixelAt(0, 0), 0u);  // untouched
    // An offset of (5, 5) puts every pixel outside a 2 x 2 target, so the write fails instead of
    // writing nothing.
    EXPECT_FALSE(WriteBgr24(b, kRows, 3, 2, {5, 5}, nullptr));
    EXPECT_FALSE(WriteBgr24(b, nullptr, 3, 2, {0, 0}, nullptr));
    EXPECT_FALSE(MakeDeviceBitmap(0, 4).Valid());
}

TEST(DeviceBitmap, ConversionGoesStraightIntoThePixelsAndMatchesTheRowConversion) {
    auto linear = ColorTransform::SrgbToProfile(MakeGammaProfile(1.0));
    ASSERT_NE(linear, nullptr);
    std::uint8_t expected[24];
    // The reference conversion runs over the same padded rows with the same stride of 12, so its
    // output lines up byte for byte with kRows.
    ASSERT_TRUE(linear->Apply(kRows, expected, 3, 2, 12));
    for (cairo_format_t format : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32}) {
        Surface b(cairo_image_surface_create(format, 3, 2));
        ASSERT_TRUE(WriteBgr24(b, kRows, 3, 2, {0, 0}, linear.get()));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const std::uint8_t* e = expected + 12 * y + 3 * x;
                EXPECT_EQ(b.PixelAt(x, y), Rgb(e[2], e[1], e[0])) << x << "," << y;
                if (format == CAIRO_FORMAT_ARGB32) {
                    EXPECT_EQ(b.AlphaAt(x, y), 255);
                }
            }
    }
    Surface b = MakeDeviceBitmap(3, 2);
    WriteBgr24(b, kRows, 3, 2, {0, 0}, linear.get());
    // The sRGB value 128/255 decodes to about 0.216 in linear light, and 0.216 x 255 is about 55;
    // the tolerance of 2 allows for rounding in the transform.
    EXPECT_NEAR(RedOf(b.PixelAt(2, 0)), 55, 2);  // sRGB grey 128 on a linear display
}

}  // namespace
}  // namespace platform::draw
