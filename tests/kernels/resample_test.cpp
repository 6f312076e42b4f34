// Pyramid resampling: 3 x 3 box down-scale into YCC16, cubic up-scale of YCC16, bilinear
// up-scale of 16-bit masks.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <random>

#include "kernel_harness.h"
#include "kernels/resample_simd.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// Down-scales a YCC16 image of w x h into w2 x h2 through both whole-range stages.
std::vector<uint16_t> DownYcc(Harness& h, const std::vector<uint16_t>& src, int32_t w, int32_t hgt,
                              int32_t w2, int32_t h2) {
    xImage* s = h.Image(w, hgt, kYcc);
    xImage* t = h.Image(w, hgt, kSums);
    xImage* d = h.Image(w2, h2, kYcc);
    h.Fill<uint16_t>(s, src, 4 * w);
    const int32_t even = w == 2 * w2;
    EXPECT_TRUE(h.Launch("ScaleDown2Average2x_YCC2YCC_Stage1",
                         {h.Buf(s), h.Buf(t), I(w), I(hgt), I(w2), I(even)}, hgt));
    EXPECT_TRUE(h.Launch("ScaleDown2Average2x_YCC2YCC_Stage2",
                         {h.Buf(d), h.Buf(t), I(hgt), I(w2), I(h2)}, hgt));
    return h.Read<uint16_t>(d, 4 * w2);
}

std::vector<int32_t> Lumas(const std::vector<uint16_t>& pixels) {
    std::vector<int32_t> y;
    for (size_t i = 0; i < pixels.size(); i += 4) y.push_back(YccLuma(&pixels[i]));
    return y;
}

// Rows of constant luma: row r has luma values[r].
std::vector<uint16_t> RowsOfLuma(int32_t w, const std::vector<int32_t>& values) {
    std::vector<uint16_t> out;
    for (int32_t v : values) {
        const std::vector<uint16_t> row = YccConstant(w, 1, v, 0, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(ScaleDown, WhiteRgbGivesConvertedWhite) {
    for (bool wide : {false, true}) {
        Harness h;
        const int32_t w = 6, hgt = 5, w2 = 3, h2 = 3;
        xImage* s = h.Image(w, hgt, wide ? kRgb16 : kBgr8);
        xImage* t = h.Image(w, hgt, kSums);
        xImage* d = h.Image(w2, h2, kYcc);
        if (wide) {
            h.Fill<uint16_t>(s, std::vector<uint16_t>(3 * w * hgt, 65535), 3 * w);
        } else {
            h.Fill<uint8_t>(s, std::vector<uint8_t>(3 * w * hgt, 255), 3 * w);
        }
        const std::string stem =
            wide ? "ScaleDown2Average2x_RGB482YCC_" : "ScaleDown2Average2x_RGB242YCC_";
        ASSERT_TRUE(
            h.Launch(stem + "Stage1", {h.Buf(s), h.Buf(t), I(hgt), I(w), I(w2), I(1)}, hgt));
        ASSERT_TRUE(
            h.Launch(stem + "Stage2", {h.Buf(d), h.Buf(t), I(hgt), I(w2), I(h2), I(w2)}, hgt));
        const std::vector<uint16_t> white = YccConstant(w2, h2, wide ? 43983 : 43844, 7, 7);
        EXPECT_EQ(h.Read<uint16_t>(d, 4 * w2), white);
    }
}

TEST(ScaleDown, OnePixelWideSource) {
    Harness h;
    xImage* s = h.Image(1, 1, kBgr8);
    xImage* t = h.Image(1, 1, kSums);
    xImage* d = h.Image(1, 1, kYcc);
    h.Fill<uint8_t>(s, {255, 255, 255}, 3);
    ASSERT_TRUE(h.Launch("ScaleDown2Average2x_RGB242YCC_Stage1",
                         {h.Buf(s), h.Buf(t), I(1), I(1), I(1), I(0)}, 1));
    ASSERT_TRUE(h.Launch("ScaleDown2Average2x_RGB242YCC_Stage2",
                         {h.Buf(d), h.Buf(t), I(1), I(1), I(1), I(1)}, 1));
    EXPECT_EQ(h.Read<uint16_t>(d, 4), YccConstant(1, 1, 43844, 7, 7));
}

TEST(ScaleDown, EdgeRowsAndColumns) {
    Harness h;
    // One source row: the horizontal 3-tap average of row 0.
    const std::vector<uint16_t> row = {0,   0x7FFF, 0, 0, 90,  0x7FFF, 0, 0,
                                       180, 0x7FFF, 0, 0, 270, 0x7FFF, 0, 0};
    EXPECT_EQ(Lumas(DownYcc(h, row, 4, 1, 2, 1)), (std::vector<int32_t>{30, 180}));
    // Even height 4 into 3 rows: the last row repeats source row 3 (3 x row / 9).
    EXPECT_EQ(Lumas(DownYcc(h, RowsOfLuma(2, {0, 9, 18, 27}), 2, 4, 1, 3)),
              (std::vector<int32_t>{3, 18, 27}));
    // Odd height 5 into 3 rows: the last row is (row 4 + 2 x row 3) / 9.
    EXPECT_EQ(Lumas(DownYcc(h, RowsOfLuma(2, {0, 9, 18, 27, 36}), 2, 5, 1, 3)),
              (std::vector<int32_t>{3, 18, 30}));
    // Odd width 5 into 3 columns: the last column is centred on pixel 4 and repeats it:
    // (27 + 36 + 36) / 3.
    std::vector<uint16_t> ramp;
    for (int32_t v : {0, 9, 18, 27, 36}) {
        const std::vector<uint16_t> p = YccPixel(v, 65535, 0, 0);
        ramp.insert(ramp.end(), p.begin(), p.end());
    }
    EXPECT_EQ(Lumas(DownYcc(h, ramp, 5, 1, 3, 1)), (std::vector<int32_t>{3, 18, 33}));
}

// The first stage's column sums of an 8-bit row for every width from one pixel up, even and
// odd: each destination column sums its pixel and the two beside it, an edge pixel standing in
// for a missing neighbour; alpha is full.
TEST(ScaleDown, RgbColumnSumsAtEveryWidth) {
    for (int32_t format : {kBgr8}) {
        const int32_t step = 3;
        for (int32_t w = 1; w <= 19; ++w) {
            for (int32_t even : {0, 1}) {
                Harness h;
                const int32_t w2 = (w + 1) / 2, n = even == 1 ? w2 : w2 + 1;
                std::vector<uint8_t> row(size_t(step * w));
                for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(37 * i + 11);
                xImage* s = h.Image(w, 1, format);
                xImage* t = h.Image(w + 2, 1, kSums);
                h.Fill<uint8_t>(s, row, size_t(step * w));
                ASSERT_TRUE(h.Launch("ScaleDown2Average2x_RGB242YCC_Stage1",
                                     {h.Buf(s), h.Buf(t), I(1), I(w), I(w2), I(even)}, 1));
                const std::vector<int32_t> sums = h.Read<int32_t>(t, size_t(4 * n));
                for (int32_t g = 0; g < n; ++g) {
                    const int32_t p = std::min(2 * g, w - 1);
                    const int32_t taps[3] = {std::max(p - 1, 0), p, std::min(p + 1, w - 1)};
                    const int channel[3] = {2, 1, 0};  // R, G, B of B, G, R
                    for (int k = 0; k < 4; ++k) {
                        int32_t want = 0;
                        for (int32_t x : taps)
                            want += k == 3 ? 255 : row[size_t(step * x + channel[k])];
                        EXPECT_EQ(sums[size_t(4 * g + k)], want)
                            << "format " << format << " w " << w << " even " << even << " g " << g
                            << " k " << k;
                    }
                }
            }
        }
    }
}

TEST(ScaleDown, NegativeAveragesRoundTowardZero) {
    Harness h;
    // A constant luma of -10 sums to -90: (int)(-10 + 0.5) is -9.
    const std::vector<uint16_t> out = DownYcc(h, YccConstant(4, 4, -10, -10, 10), 4, 4, 2, 2);
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(YccLuma(&out[i]), -9);
        EXPECT_EQ(static_cast<int16_t>(out[i + 2]), -9);
        EXPECT_EQ(static_cast<int16_t>(out[i + 3]), 10);
        EXPECT_EQ(out[i + 1] & 0x7FFF, 0x7FFF);
    }
}

// The vectorised averages of every compiled target against the scalar Average9: sums on both
// sides of each rounding step, negative sums, the widest sums of 16-bit samples and an odd
// count that leaves a tail shorter than a vector.
TEST(ScaleDown, AveragesOfEveryTargetMatchTheScalarArithmetic) {
    std::vector<int32_t> a, b, c;
    for (int32_t s = -40; s <= 40; ++s) {
        a.push_back(s);
        b.push_back(s / 2);
        c.push_back(-s / 3);
    }
    for (int32_t v : {196605, -196605, 65535, -65535, 131070}) {
        a.push_back(v);
        b.push_back(v);
        c.push_back(v);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 1001; ++i)
        for (auto* v : {&a, &b, &c}) v->push_back(static_cast<int32_t>(rng() % 393211) - 196605);
    const int32_t n = static_cast<int32_t>(a.size());
    ASSERT_EQ(n % 2, 1);
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        std::vector<int32_t> out(size_t(n), -1);
        Average9Row(a.data(), b.data(), c.data(), n, out.data());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], Average9(a[i] + b[i] + c[i])) << i;
    }
    hwy::SetSupportedTargetsForTest(0);
}

// The vectorised 8-bit conversion of every compiled target against RgbToYcc24, AlphaBits8 and
// WriteYccBits: every alpha, the extreme colours (negative colour differences, the largest
// luma) and random colours, over an odd count of pixels.
TEST(ScaleDown, ConversionOfEveryTargetMatchesTheScalarArithmetic) {
    std::vector<int32_t> avg;
    std::mt19937 rng(3);
    for (int32_t a = 0; a < 256; ++a) {
        for (int32_t c : {0, 255}) avg.insert(avg.end(), {c, 255 - c, c, a});
        avg.insert(avg.end(),
                   {int32_t(rng() % 256), int32_t(rng() % 256), int32_t(rng() % 256), a});
    }
    avg.insert(avg.end(), {255, 255, 255, 255});
    const int32_t n = static_cast<int32_t>(avg.size() / 4);
    ASSERT_EQ(n % 2, 1);
    std::vector<uint16_t> want(avg.size());
    for (int32_t x = 0; x < n; ++x) {
        const int32_t* v = &avg[size_t(4 * x)];
        const Ycc c = RgbToYcc24(v[0], v[1], v[2]);
        WriteYccBits(&want[size_t(4 * x)], c.y, AlphaBits8(v[3]), c.cr, c.cb);
    }
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        std::vector<uint16_t> out(avg.size(), 1);
        Ycc24Row(avg.data(), n, out.data());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
    }
    hwy::SetSupportedTargetsForTest(0);
}

// The second stage against the plain per-pixel arithmetic on random YCC16 pixels at odd and
// even sizes: row i averages sum rows 2i-1, 2i, 2i+1, the first row 2 x row 0 + row 1 and the
// last row its centre row + 2 x the row above.
TEST(ScaleDown, SecondStageMatchesThePlainAverages) {
    std::mt19937 rng(11);
    for (const auto& [w, hgt] : {std::pair{1, 1}, {3, 2}, {7, 5}, {13, 6}, {2, 9}, {21, 11}}) {
        Harness h;
        const int32_t w2 = (w + 1) / 2, h2 = hgt / 2 + 1;
        std::vector<uint16_t> src(size_t(4 * w * hgt));
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(rng());
        xImage* s = h.Image(w, hgt, kYcc);
        xImage* t = h.Image(w + 2, hgt, kSums);
        xImage* d = h.Image(w2, h2, kYcc);
        h.Fill<uint16_t>(s, src, size_t(4 * w));
        ASSERT_TRUE(h.Launch("ScaleDown2Average2x_YCC2YCC_Stage1",
                             {h.Buf(s), h.Buf(t), I(w), I(hgt), I(w2), I(w == 2 * w2)}, hgt));
        ASSERT_TRUE(h.Launch("ScaleDown2Average2x_YCC2YCC_Stage2",
                             {h.Buf(d), h.Buf(t), I(hgt), I(w2), I(h2)}, hgt));
        const std::vector<int32_t> sums = h.Read<int32_t>(t, size_t(4 * (w + 2)));
        const std::vector<uint16_t> out = h.Read<uint16_t>(d, size_t(4 * w2));
        auto sum = [&](int32_t r, int32_t j) { return sums[size_t(r * 4 * (w + 2) + j)]; };
        for (int32_t i = 0; i < h2; ++i) {
            const int32_t cr = 2 * i < hgt ? 2 * i : 2 * i - 1;
            const int32_t br = 2 * i < hgt - 1 ? 2 * i + 1 : cr, tr = i > 0 ? 2 * i - 1 : cr;
            for (int32_t x = 0; x < w2; ++x) {
                int32_t v[4];
                for (int32_t k = 0; k < 4; ++k) {
                    const int32_t j = 4 * x + k;
                    v[k] = i == 0        ? Average9(sum(br, j) + 2 * sum(cr, j))
                           : i == h2 - 1 ? Average9(sum(cr, j) + 2 * sum(tr, j))
                                         : Average9(sum(tr, j) + sum(cr, j) + sum(br, j));
                }
                uint16_t want[4];
                WriteYcc(want, v[0], v[3], v[1], v[2]);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out[size_t(4 * (i * w2 + x) + k)], want[k])
                        << w << "x" << hgt << " row " << i << " column " << x;
            }
        }
    }
}

// Up-scales a YCC16 image of w x h into w2 x h2 through both stages.
std::vector<uint16_t> UpYcc(Harness& h, const std::vector<uint16_t>& src, int32_t w, int32_t hgt,
                            int32_t w2, int32_t h2, int32_t mode = 0) {
    xImage* s = h.Image(w, hgt, kYcc);
    xImage* d = h.Image(w2, h2, kYcc);
    xImage* t = h.Image(w2, h2, kSums);
    h.Fill<uint16_t>(s, src, 4 * w);
    EXPECT_TRUE(h.Launch("ScaleUp2BicubicYCC_Stage1",
                         {h.Buf(s), h.Buf(d), h.Buf(t), I(mode), I(w), I(hgt), I(w2), I(h2)},
                         hgt + 1));
    EXPECT_TRUE(h.Launch("ScaleUp2BicubicYCC_Stage2",
                         {h.Buf(d), h.Buf(t), I(mode), I(w), I(hgt), I(w2), I(h2)}, hgt + 1));
    return h.Read<uint16_t>(d, 4 * w2);
}

TEST(ScaleUp, ConstantImageStaysConstant) {
    for (int32_t mode : {0, 1}) {
        for (auto [w2, h2] : {std::pair{10, 8}, std::pair{9, 7}}) {
            Harness h;
            const std::vector<uint16_t> out =
                UpYcc(h, YccConstant(5, 4, 20000, -300, 400), 5, 4, w2, h2, mode);
            EXPECT_EQ(out, YccConstant(w2, h2, 20000, -300, 400)) << mode << " " << w2;
        }
    }
}

// The first stage against the plain per-column arithmetic on random YCC16 rows, cubic and
// linear, for every width from one pixel up with even and odd destination widths: an even
// column is the pixel at 64 times scale, an odd one the mean of its two neighbours (linear, at
// the edges and past the last pixel the pixel itself) or the cubic 4 (9 (p0 + p1) - p-1 - p2).
TEST(ScaleUp, FirstStageMatchesThePlainColumns) {
    std::mt19937 rng(5);
    auto div64 = [](int32_t v) { return (v < 0 ? v + 63 : v) >> 6; };
    for (int32_t mode : {0, 1}) {
        for (int32_t w = 1; w <= 13; ++w) {
            for (int32_t w2 : {2 * w, 2 * w - 1}) {
                Harness h;
                std::vector<uint16_t> src(size_t(4 * w));
                for (auto& v : src) v = static_cast<uint16_t>(rng());
                xImage* s = h.Image(w, 1, kYcc);
                xImage* d = h.Image(w2, 2, kYcc);
                xImage* t = h.Image(w2, 2, kSums);
                h.Fill<uint16_t>(s, src, size_t(4 * w));
                ASSERT_TRUE(
                    h.Launch("ScaleUp2BicubicYCC_Stage1",
                             {h.Buf(s), h.Buf(d), h.Buf(t), I(mode), I(w), I(1), I(w2), I(2)}, 1));
                const std::vector<int32_t> inter = h.Read<int32_t>(t, size_t(4 * w2));
                const std::vector<uint16_t> out = h.Read<uint16_t>(d, size_t(4 * w2));
                auto at = [&](int32_t i, int k) {
                    const Ycc p = ReadYcc(&src[size_t(4 * i)]);
                    const int32_t c[4] = {p.y, p.cr, p.cb, p.alpha};
                    return c[k];
                };
                for (int32_t x = 0; x < w2; ++x) {
                    const int32_t i = x / 2;
                    int32_t v[4];
                    for (int k = 0; k < 4; ++k) {
                        const int32_t p0 = 64 * at(i, k);
                        if (x % 2 == 0 || i + 1 >= w) {
                            v[k] = p0;
                        } else if (mode == 1 || i == 0 || i >= w - 2) {
                            const int32_t sum = p0 + 64 * at(i + 1, k);
                            v[k] = k == 3 ? int32_t(uint32_t(sum) >> 1) : sum / 2;
                        } else {
                            v[k] =
                                4 * (9 * (at(i, k) + at(i + 1, k)) - at(i - 1, k) - at(i + 2, k));
                        }
                        ASSERT_EQ(inter[size_t(4 * x + k)], v[k])
                            << "mode " << mode << " w " << w << " w2 " << w2 << " x " << x;
                    }
                    uint16_t want[4];
                    if (x % 2 == 0) {
                        std::copy_n(&src[size_t(4 * i)], 4, want);
                    } else {
                        WriteYccBits(want, div64(v[0]), ((v[3] < 0 ? v[3] + 63 : v[3]) >> 7),
                                     div64(v[1]), div64(v[2]));
                    }
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(out[size_t(4 * x + k)], want[k])
                            << "mode " << mode << " w " << w << " w2 " << w2 << " x " << x;
                }
            }
        }
    }
}

TEST(ScaleUp, CubicColumnsAndLastRow) {
    Harness h;
    std::vector<uint16_t> src;
    for (int32_t r = 0; r < 2; ++r) {
        for (int32_t v : {0, 160, 0, 0, 0}) {
            const std::vector<uint16_t> p = YccPixel(v + 32 * r, 65535, 0, 0);
            src.insert(src.end(), p.begin(), p.end());
        }
    }
    const std::vector<int32_t> y = Lumas(UpYcc(h, src, 5, 2, 10, 4));
    // Column 1 linear (i = 0), 3 and 5 cubic, 7 linear (i = w - 2), 9 repeats pixel 4.
    const std::vector<int32_t> row0 = {0, 80, 160, 90, 0, -10, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<int32_t>(y.begin(), y.begin() + 10), row0);
    // The last row of an even-height destination copies the row above it.
    EXPECT_EQ(std::vector<int32_t>(y.begin() + 30, y.end()),
              std::vector<int32_t>(y.begin() + 20, y.begin() + 30));
}

// The 16-bit mask src of w x hgt scaled up to w2 x h2 through an intermediate image of the given
// format.
std::vector<uint16_t> UpMask(Harness& h, const std::vector<uint16_t>& src, int32_t w, int32_t hgt,
                             int32_t w2, int32_t h2, Format intermediate) {
    xImage* s = h.Image(w, hgt, kMask16);
    xImage* d = h.Image(w2, h2, kMask16);
    xImage* t = h.Image(w2, h2, intermediate);
    h.Fill<uint16_t>(s, src, w);
    EXPECT_TRUE(h.Launch("ScaleUp2BilinearMask_Stage1",
                         {h.Buf(s), h.Buf(d), h.Buf(t), I(0), I(w), I(hgt), I(w2), I(h2)},
                         hgt + 1));
    EXPECT_TRUE(h.Launch("ScaleUp2BilinearMask_Stage2",
                         {h.Buf(d), h.Buf(t), I(0), I(w), I(hgt), I(w2), I(h2)}, hgt + 1));
    return h.Read<uint16_t>(d, w2);
}

TEST(ScaleUp, MaskAlternateColumnsAndLastRow) {
    Harness h;
    const int32_t w = 4, hgt = 3, w2 = 8, h2 = 6;
    std::vector<uint16_t> src;
    for (int32_t i = 0; i < w * hgt; ++i) src.push_back(i % 2 ? 65535 : 0);
    const std::vector<uint16_t> out = UpMask(h, src, w, hgt, w2, h2, kSums);
    const std::vector<uint16_t> row = {0, 32767, 65535, 32767, 0, 32767, 65535, 65535};
    for (int32_t y = 0; y < h2; ++y) {
        EXPECT_EQ(std::vector<uint16_t>(out.begin() + y * w2, out.begin() + (y + 1) * w2), row)
            << "row " << y;
    }
}

// An odd destination width needs no intermediate column beyond it: an intermediate of exactly
// W2 32-bit values per row is enough.
TEST(ScaleUp, MaskOddWidthFitsAnIntermediateOfItsWidth) {
    Harness h;
    const int32_t w = 3, hgt = 2, w2 = 5, h2 = 3;
    const std::vector<uint16_t> row = {0, 3200, 6400, 9600, 12800};
    const std::vector<uint16_t> out =
        UpMask(h, {0, 6400, 12800, 0, 6400, 12800}, w, hgt, w2, h2, kFloat);
    for (int32_t y = 0; y < h2; ++y) {
        EXPECT_EQ(std::vector<uint16_t>(out.begin() + y * w2, out.begin() + (y + 1) * w2), row);
    }
}

}  // namespace
}  // namespace sk::test
