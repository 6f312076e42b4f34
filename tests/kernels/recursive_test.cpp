// The three passes of the recursive bilateral filter.
#include <gtest/gtest.h>

#include "kernel_harness.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// Runs the X, Y and Z passes of the recursive bilateral filter on small YCC images and checks the
// result. X is launched once per row, and Y and Z once per column. All three share one float
// scratch buffer and a 4096-entry range table of constant 0.5, and Z writes the output image.
std::vector<uint16_t> Recursive(const std::vector<uint16_t>& pixels, int32_t w, int32_t hgt,
                                float alpha) {
    Harness h;
    xImage* in = h.Image(w, hgt, kYcc);
    xImage* out = h.Image(w, hgt, kYcc);
    h.Fill<uint16_t>(in, pixels, 4 * w);
    const int32_t c = 3;
    const size_t n = static_cast<size_t>(w) * hgt;
    // Float count of the scratch buffer: two planes of n x c, two of n, two rows of w x c and two
    // rows of w; the buffer is allocated at 4 bytes per float.
    const size_t floats = 2 * n * c + 2 * n + 2 * static_cast<size_t>(w) * c + 2 * w;
    const KernelArg work = h.Linear(nullptr, floats * 4);
    const std::vector<float> range(4096, 0.5f);
    const KernelArg table = h.Linear(range.data(), range.size() * 4);
    // X and Y take identical arguments; only Z also gets the output image.
    const Args xy = {h.Buf(in), F(0), F(0), F(alpha), I(w), I(hgt), I(c), work, table};
    EXPECT_TRUE(h.Launch("process_Recursive_BF_X", xy, hgt));
    EXPECT_TRUE(h.Launch("process_Recursive_BF_Y", xy, w));
    EXPECT_TRUE(h.Launch(
        "process_Recursive_BF_Z",
        {h.Buf(in), h.Buf(out), I(0), I(0), F(alpha), I(w), I(hgt), I(c), work, table}, w));
    return h.Read<uint16_t>(out, 4 * w);
}

std::vector<uint16_t> Sample(int32_t w, int32_t hgt) {
    std::vector<uint16_t> out;
    for (int32_t i = 0; i < w * hgt; ++i) {
        const std::vector<uint16_t> p =
            YccPixel(3000 + 1500 * i, 40000, 200 - 37 * i, 90 * i - 400);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(RecursiveBilateral, AlphaZeroWritesEachPixelsOwnColour) {
    const int32_t w = 3, hgt = 5;
    const std::vector<uint16_t> in = Sample(w, hgt);
    const std::vector<uint16_t> out = Recursive(in, w, hgt, 0.0f);
    for (int32_t y = 0; y < hgt; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t* p = &in[4 * (y * w + x)];
            const uint16_t* q = &out[4 * (y * w + x)];
            // The top and bottom rows come out as exact copies of the input.
            if (y == 0 || y == hgt - 1) {
                EXPECT_EQ(std::vector<uint16_t>(q, q + 4), std::vector<uint16_t>(p, p + 4));
                continue;
            }
            // Inner rows at alpha 0 hold the pixel's own colour passed through YCC to RGB and
            // back, with the alpha bits cleared.
            const Ycc c = ReadYcc(p);
            const Rgb rgb = YccToRgb48(c.y, c.cr, c.cb);
            const Ycc e = RgbToYcc48(rgb.r, rgb.g, rgb.b);
            EXPECT_EQ(YccLuma(q), e.y);
            EXPECT_EQ(q[1], 0);  // alpha bits cleared
            EXPECT_EQ(static_cast<int16_t>(q[2]), e.cr);
            EXPECT_EQ(static_cast<int16_t>(q[3]), e.cb);
        }
    }
}

TEST(RecursiveBilateral, ShortImagesOnlyCopyTheirRows) {
    const std::vector<uint16_t> in = Sample(4, 2);
    // With only two rows both are border rows, so even alpha 0.7 leaves the image as it was.
    EXPECT_EQ(Recursive(in, 4, 2, 0.7f), in);
}

TEST(RecursiveBilateral, SmoothsFlatAreasTowardTheirMean) {
    const int32_t w = 8, hgt = 8;
    std::vector<uint16_t> in;
    for (int32_t i = 0; i < w * hgt; ++i) {
        // Luma alternates 20100 and 19900; the inner pixels must settle within 80 of the mean
        // 20000.
        const std::vector<uint16_t> p = YccPixel(i % 2 ? 20100 : 19900, 65535, 0, 0);
        in.insert(in.end(), p.begin(), p.end());
    }
    const std::vector<uint16_t> out = Recursive(in, w, hgt, 0.8f);
    for (int32_t y = 1; y < hgt - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) EXPECT_NEAR(YccLuma(&out[4 * (y * w + x)]), 20000, 80);
    }
}

}  // namespace
}  // namespace sk::test
