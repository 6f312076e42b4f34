// Recursive Gaussian blurs and running box blurs.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>

#include "kernel_harness.h"
#include "kernels/kernel_blocks.h"

namespace sk::test {
namespace {

TEST(GaussianCoefficients, GoldenBlocks) {
    struct Case {
        double radius, a1, a2, a3, g;
    };
    for (const Case& c : {Case{8, 1.232768, -0.553314, 0.093261, 0.227285},
                          Case{12, 1.69915, -1.017617, 0.216842, 0.101625}}) {
        const GaussianCoefficients k = MakeGaussianCoefficients(c.radius);
        EXPECT_NEAR(k.a1, c.a1, 2e-6);
        EXPECT_NEAR(k.a2, c.a2, 2e-6);
        EXPECT_NEAR(k.a3, c.a3, 2e-6);
        EXPECT_NEAR(k.g, c.g, 2e-6);
    }
    // Radius 2 (sigma 0.5) takes the square-root branch and lands on the constant below it.
    const GaussianCoefficients two = MakeGaussianCoefficients(2), one = MakeGaussianCoefficients(1);
    EXPECT_NEAR(two.a1, one.a1, 1e-5);
    for (double r : {0.5, 2.0, 8.0, 12.0, 40.0}) {
        const GaussianCoefficients k = MakeGaussianCoefficients(r);
        EXPECT_NEAR(k.a1 + k.a2 + k.a3 + k.g, 1.0, 1e-12);
    }
}

// Blurs a 16-bit or 8-bit mask through the double work buffer in place.
template <class M>
std::vector<M> BlurMask(const std::vector<M>& values, int32_t w, int32_t hgt, double radius) {
    Harness h;
    constexpr bool eight = sizeof(M) == 1;
    xImage* mask = h.Image(w, hgt, eight ? kMask8 : kMask16);
    xImage* work = h.Image(w, hgt, kYcc);  // 8 bytes per pixel, like one double
    h.Fill<M>(mask, values, w);
    const GaussianCoefficients k = MakeGaussianCoefficients(radius);
    Args hArgs = {h.Buf(mask), h.Buf(work), Bytes(k), I(w), I(hgt)};
    Args vArgs = {h.Buf(work), h.Buf(mask), Bytes(k), I(w), I(hgt)};
    if (eight) {
        hArgs.push_back(I(static_cast<int32_t>(mask->stride)));
        vArgs.push_back(I(static_cast<int32_t>(mask->stride)));
    }
    EXPECT_TRUE(h.Launch(eight ? "process_hGaussian_mask8" : "process_hGaussian_mask", hArgs, hgt));
    EXPECT_TRUE(h.Launch(eight ? "process_vGaussian_mask8" : "process_vGaussian_mask", vArgs, w));
    return h.Read<M>(mask, w);
}

TEST(GaussianBlur, ConstantMasksStayConstant) {
    for (const std::vector<uint16_t>& out :
         {BlurMask<uint16_t>(std::vector<uint16_t>(40 * 70, 1000), 40, 70, 12),
          BlurMask<uint16_t>(std::vector<uint16_t>(1, 1000), 1, 1, 12)}) {
        for (uint16_t v : out) EXPECT_NEAR(v, 1000, 1);
    }
    for (uint8_t v : BlurMask<uint8_t>(std::vector<uint8_t>(33 * 9, 200), 33, 9, 8)) {
        EXPECT_NEAR(v, 200, 1);
    }
}

// The plain recursion along one line: forward from x[0], backward from the last forward value.
std::vector<double> PlainLine(std::vector<double> x, const GaussianCoefficients& k) {
    const int n = static_cast<int>(x.size());
    std::vector<double> y(n), z(n);
    for (int i = 0; i < n; ++i) {
        const double y1 = i >= 1 ? y[i - 1] : x[0], y2 = i >= 2 ? y[i - 2] : x[0];
        const double y3 = i >= 3 ? y[i - 3] : x[0];
        y[i] = k.a1 * y1 + k.a2 * y2 + k.a3 * y3 + k.g * x[i];
    }
    for (int i = n - 1; i >= 0; --i) {
        const double z1 = i + 1 < n ? z[i + 1] : y[n - 1], z2 = i + 2 < n ? z[i + 2] : y[n - 1];
        const double z3 = i + 3 < n ? z[i + 3] : y[n - 1];
        z[i] = k.a1 * z1 + k.a2 * z2 + k.a3 * z3 + k.g * y[i];
    }
    return z;
}

// The plain recursion of the horizontal pass, then of the vertical one, clamped to the mask.
template <class M>
std::vector<M> PlainBlur(const std::vector<M>& values, int32_t w, int32_t hgt, double radius) {
    const GaussianCoefficients k = MakeGaussianCoefficients(radius);
    std::vector<std::vector<double>> rows(hgt);
    for (int32_t y = 0; y < hgt; ++y) {
        rows[y] =
            PlainLine(std::vector<double>(values.begin() + y * w, values.begin() + (y + 1) * w), k);
    }
    std::vector<M> expected(w * hgt);
    const double top = sizeof(M) == 1 ? 255.0 : 65535.0;
    for (int32_t x = 0; x < w; ++x) {
        std::vector<double> col(hgt);
        for (int32_t y = 0; y < hgt; ++y) col[y] = rows[y][x];
        const std::vector<double> z = PlainLine(col, k);
        for (int32_t y = 0; y < hgt; ++y)
            expected[y * w + x] = static_cast<M>(std::clamp(z[y], 0.0, top));
    }
    return expected;
}

// The passes run a chunk's rows or columns side by side and skip zeros that stay zeros; the
// result equals the plain line-by-line recursion bit for bit: on noise, and on masks that are
// zero outside a block (zero rows above and below, leading zeros in the rows, zero columns).
// The same holds for every instruction set the vectorised steps are built for, on an odd width
// below one column block and on one that ends in a partial block and a partial vector.
TEST(GaussianBlur, MatchesThePlainRecursionExactly) {
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (const int32_t w : {37, 133}) {
            const int32_t hgt = 50;
            std::vector<uint16_t> noise(w * hgt), block(w * hgt, 0);
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = static_cast<uint16_t>((i * 7919) % 65536);
            for (int32_t y = 13; y < 31; ++y)
                for (int32_t x = 9 + y % 3; x < 22; ++x)
                    block[y * w + x] = static_cast<uint16_t>(40000 + x * y);
            for (const auto& values : {noise, block}) {
                EXPECT_EQ(BlurMask<uint16_t>(values, w, hgt, 9),
                          PlainBlur<uint16_t>(values, w, hgt, 9));
                std::vector<uint8_t> bytes(values.size());
                for (size_t i = 0; i < values.size(); ++i)
                    bytes[i] = static_cast<uint8_t>(values[i] >> 8);
                EXPECT_EQ(BlurMask<uint8_t>(bytes, w, hgt, 21),
                          PlainBlur<uint8_t>(bytes, w, hgt, 21));
            }
            const std::vector<uint8_t> zeros(w * hgt, 0);
            EXPECT_EQ(BlurMask<uint8_t>(zeros, w, hgt, 21), zeros);
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(GaussianBlur, BlursAnEdgeSymmetrically) {
    std::vector<uint16_t> step;
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 64; ++x) step.push_back(x < 32 ? 0 : 60000);
    }
    const std::vector<uint16_t> out = BlurMask<uint16_t>(step, 64, 4, 16);
    EXPECT_LT(out[0], 100);
    EXPECT_GT(out[63], 59900);
    EXPECT_GT(out[31], 15000);
    EXPECT_LT(out[32], 45000);
    EXPECT_NEAR(out[31] + out[32], 60000, 200);
}

TEST(GaussianBlur, VerticalMask8ClampsToTheByteRange) {
    Harness h;
    xImage* work = h.Image(2, 3, kYcc);
    xImage* mask = h.Image(2, 3, kMask8);
    h.Fill<double>(work, {300, -5, 300, -5, 300, -5}, 2);
    const GaussianCoefficients k = MakeGaussianCoefficients(8);
    ASSERT_TRUE(h.Launch(
        "process_vGaussian_mask8",
        {h.Buf(work), h.Buf(mask), Bytes(k), I(2), I(3), I(static_cast<int32_t>(mask->stride))},
        2));
    EXPECT_EQ(h.Read<uint8_t>(mask, 2), (std::vector<uint8_t>{255, 0, 255, 0, 255, 0}));
}

TEST(GaussianBlur, LumaPassesOfAConstantImage) {
    Harness h;
    const int32_t w = 50, hgt = 40, block = 16;
    xImage* img = h.Image(w, hgt, kBgr8);
    xImage* work = h.Image(w, hgt, kFloat);
    xImage* out = h.Image(w, hgt, kLuma16);
    h.Fill<uint8_t>(img, std::vector<uint8_t>(3 * w * hgt, 128), 3 * w);
    const GaussianCoefficients k = MakeGaussianCoefficients(10);
    ASSERT_TRUE(h.Launch("process_hGaussian_pixelY24",
                         {h.Buf(img), h.Buf(work), Bytes(k), I(w), I(hgt)}, hgt));
    for (const char* pass : {"process_vGaussian_pixelY24_down", "process_vGaussian_pixelY24_up"}) {
        ASSERT_TRUE(h.Launch(pass, {h.Buf(out), h.Buf(work), Bytes(k), I(w), I(hgt), I(block)},
                             w / block + 1));
    }
    for (uint16_t v : h.Read<uint16_t>(out, w)) EXPECT_NEAR(v, 22008, 1);
}

std::vector<uint16_t> BoxLine(const std::vector<uint16_t>& line, int32_t window) {
    Harness h;
    const int32_t n = static_cast<int32_t>(line.size());
    xImage* src = h.Image(n, 1, kMask16);
    xImage* dst = h.Image(n, 1, kMask16);
    h.Fill<uint16_t>(src, line, n);
    EXPECT_TRUE(
        h.Launch("process_hMotionBlur", {h.Buf(src), h.Buf(dst), I(n), I(1), I(window)}, 1));
    return h.Read<uint16_t>(dst, n);
}

TEST(MotionBlur, WindowsAndEdges) {
    const std::vector<uint16_t> line = {10, 20, 30, 40, 50};
    const std::vector<uint16_t> three = {20, 20, 30, 40, 40};
    EXPECT_EQ(BoxLine(line, 3), three);
    EXPECT_EQ(BoxLine(line, 0), three);
    EXPECT_EQ(BoxLine(line, 1), three);
    EXPECT_EQ(BoxLine({10, 20, 30, 40, 50, 60, 70}, 4),  // window 5
              (std::vector<uint16_t>{30, 30, 30, 40, 50, 50, 50}));
    // 7 on a line of 6 reduces to a window of 1 and copies; 3 on a line of 3 reduces to 0, which
    // copies the line instead of dividing by zero.
    const std::vector<uint16_t> six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(BoxLine(six, 7), six);
    EXPECT_EQ(BoxLine({7, 8, 9}, 3), (std::vector<uint16_t>{7, 8, 9}));
    EXPECT_EQ(BoxLine(line, 4), line);
}

TEST(MotionBlur, ColumnsAndPixels) {
    Harness h;
    xImage* src = h.Image(2, 5, kBgr8);
    xImage* dst = h.Image(2, 5, kBgr8);
    std::vector<uint8_t> pixels(30, 1);
    for (int32_t y = 0; y < 5; ++y) {
        pixels[6 * y] = static_cast<uint8_t>(10 * (y + 1));
        pixels[6 * y + 1] = 0;
        pixels[6 * y + 2] = 100;
    }
    h.Fill<uint8_t>(src, pixels, 6);
    ASSERT_TRUE(
        h.Launch("process_MotionBlurPixel24V", {h.Buf(src), h.Buf(dst), I(2), I(5), I(3)}, 2));
    const std::vector<uint8_t> out = h.Read<uint8_t>(dst, 6);
    const uint8_t column[5] = {20, 20, 30, 40, 40};
    for (int32_t y = 0; y < 5; ++y) {
        EXPECT_EQ(out[6 * y], column[y]);
        EXPECT_EQ(out[6 * y + 2], 100);
    }
}

}  // namespace
}  // namespace sk::test
