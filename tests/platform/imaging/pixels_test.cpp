/*
 * Tests the EXIF orientation, nearest-neighbour scaling and size-bounding helpers of
 * platform::imaging. Numbered writes each pixel's own stored x and y into its first two bytes, so
 * At can read back which source pixel landed at a destination position. The orientation test
 * allocates the destination with width and height exchanged when OrientationSwapsAxes says so.
 * OrientAndScale then fills it from the stored picture.
 */
#include <gtest/gtest.h>

#include "platform/imaging/pixels.h"

namespace platform::imaging {
namespace {

// A 3 x 2 picture whose pixels carry their own (x, y) in the blue and green bytes.
PixelBuffer Numbered(int w, int h) {
    PixelBuffer b;
    b.Allocate(w, h, PixelLayout::kBgr8);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.View().Row(y) + 3 * x;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
        }
    }
    return b;
}

std::pair<int, int> At(const ConstPixelView& v, int x, int y) {
    const uint8_t* p = v.Row(y) + 3 * x;
    return {p[0], p[1]};
}

TEST(OrientAndScale, EachOrientationPutsTheStoredCornersWhereExifSays) {
    // Upright top-left, top-right, bottom-left pixels as stored (x, y) for a stored 3 x 2 picture.
    struct Case {
        int orientation;
        std::pair<int, int> topLeft, topRight, bottomLeft;
    };
    const Case cases[] = {
        {1, {0, 0}, {2, 0}, {0, 1}}, {2, {2, 0}, {0, 0}, {2, 1}}, {3, {2, 1}, {0, 1}, {2, 0}},
        {4, {0, 1}, {2, 1}, {0, 0}}, {5, {0, 0}, {0, 1}, {2, 0}}, {6, {0, 1}, {0, 0}, {2, 1}},
        {7, {2, 1}, {2, 0}, {0, 1}}, {8, {2, 0}, {2, 1}, {0, 0}},
    };
    const PixelBuffer stored = Numbered(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const bool swap = OrientationSwapsAxes(c.orientation);
        PixelBuffer upright;
        // The destination's allocated size sets the output shape: 2 x 3 when the orientation swaps
        // axes, 3 x 2 otherwise.
        upright.Allocate(swap ? 2 : 3, swap ? 3 : 2, PixelLayout::kBgr8);
        ASSERT_TRUE(OrientAndScale(stored.View(), c.orientation, upright.View()));
        const ConstPixelView u = upright.View();
        EXPECT_EQ(At(u, 0, 0), c.topLeft);
        EXPECT_EQ(At(u, u.width - 1, 0), c.topRight);
        EXPECT_EQ(At(u, 0, u.height - 1), c.bottomLeft);

        // The inverse turns it back exactly.
        PixelBuffer back;
        back.Allocate(3, 2, PixelLayout::kBgr8);
        // Turning the upright picture by the inverse must give back every stored pixel, so a wrong
        // InverseOrientation pairing shows as a mismatch at some (x, y).
        ASSERT_TRUE(OrientAndScale(u, InverseOrientation(c.orientation), back.View()));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) EXPECT_EQ(At(back.View(), x, y), std::make_pair(x, y));
        }
    }
}

TEST(OrientAndScale, NearestNeighbourPicksTheCentreSample) {
    const PixelBuffer stored = Numbered(4, 4);
    PixelBuffer half;
    half.Allocate(2, 2, PixelLayout::kBgr8);
    ASSERT_TRUE(OrientAndScale(stored.View(), 1, half.View()));
    // The expectations match sampling at pixel centres: destination x takes source floor((x + 0.5)
    // x 4 / 2), so 0 takes 1 and 1 takes 3.
    EXPECT_EQ(At(half.View(), 0, 0), std::make_pair(1, 1));
    EXPECT_EQ(At(half.View(), 1, 1), std::make_pair(3, 3));
    PixelBuffer twice;
    twice.Allocate(8, 8, PixelLayout::kBgr8);
    ASSERT_TRUE(OrientAndScale(stored.View(), 1, twice.View()));
    // When upscaling 4 to 8, x 7 gives 7.5 x 0.5 = 3.75, so source 3, and y 1 gives 0.75, so
    // source 0.
    EXPECT_EQ(At(twice.View(), 7, 6), std::make_pair(3, 3));
    EXPECT_EQ(At(twice.View(), 2, 1), std::make_pair(1, 0));
}

TEST(BoundedSize, LongerSideBecomesTheBound) {
    struct Case {
        int w, h, outW, outH;
    };
    // The bound scales up as well as down. For 512 x 600, 512 x 480 / 600 = 409.6 is expected as
    // 409, so the shorter side is rounded down.
    for (const Case& c : {Case{200, 100, 480, 240}, Case{6000, 4000, 480, 320},
                          Case{4000, 6000, 320, 480}, Case{512, 600, 409, 480}}) {
        int w = 0, h = 0;
        BoundedSize(c.w, c.h, 480, &w, &h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace platform::imaging
