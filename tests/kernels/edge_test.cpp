// Edge detection, edge spreading, directions, their correction and smoothing along them.
#include <gtest/gtest.h>

#include <array>

#include "kernel_harness.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// First level table: 23 entries per level, every entry {tl, t1, t2, 0}.
std::vector<int32_t> Thresholds(int32_t tl, int32_t t1, int32_t t2, int32_t levels = 4) {
    std::vector<int32_t> t;
    for (int32_t i = 0; i < 23 * levels; ++i) t.insert(t.end(), {tl, t1, t2, 0});
    return t;
}

struct Neighbour {
    int32_t x, y, luma, cr, alpha;
};

// Detects edges on a 5 x 5 level of luma 1000 with the given neighbours of pixel (2, 2) and
// returns that pixel's three strengths.
std::array<int32_t, 3> Detect(const std::vector<int32_t>& table, std::vector<Neighbour> changes,
                              int32_t level = 3, int32_t colour = 1, int32_t alpha = 65535) {
    Harness h;
    xImage* img = h.Image(5, 5, kYcc);
    xImage* edge = h.Image(5, 5, kMap4);
    xImage* copy = h.Image(5, 5, kMap4);
    h.Fill<uint16_t>(img, YccConstant(5, 5, 1000, 0, 0, alpha), 20);
    for (const Neighbour& n : changes) {
        const std::vector<uint16_t> p = YccPixel(n.luma, n.alpha, n.cr, 0);
        std::copy(p.begin(), p.end(), Harness::Row<uint16_t>(img, n.y) + 4 * n.x);
    }
    const char pad[24] = {};
    EXPECT_TRUE(
        h.Launch("process_EdgeDetectorMultiFace",
                 {h.Buf(img), Bytes(pad), h.Linear(table.data(), table.size() * 4), Bytes(pad),
                  h.Buf(edge), h.Buf(copy), I(level), I(1), I(1), I(colour), I(5), I(5), I(0)},
                 5));
    EXPECT_EQ(h.Read<uint8_t>(edge, 20), h.Read<uint8_t>(copy, 20));
    const uint8_t* e = Harness::Row<uint8_t>(edge, 2) + 8;
    return {e[0], e[1], e[2]};
}

TEST(EdgeDetector, ResponseCurve) {
    using R = std::array<int32_t, 3>;
    const int32_t full = 65535;
    // D = T gives 39, D = 1.5 T gives 64; colour strengths from Cr against T1 and T2.
    EXPECT_EQ(Detect(Thresholds(100, 100, 200), {{0, 0, 1100, 100, full}}), (R{39, 39, 17}));
    EXPECT_EQ(Detect(Thresholds(100, 100, 100), {{4, 4, 1150, 0, full}}), (R{64, 0, 0}));
    // A threshold of 0 gives 40 for any difference and 0 for none; a negative one always 40.
    EXPECT_EQ(Detect(Thresholds(0, 0, 0), {{1, 2, 1001, 0, full}}), (R{40, 0, 0}));
    EXPECT_EQ(Detect(Thresholds(-1, -1, -1), {}), (R{40, 40, 40}));
    // A huge difference against a tiny threshold saturates instead of overflowing.
    EXPECT_EQ(Detect(Thresholds(1, 1, 1), {{2, 1, 43000, 20000, full}}), (R{64, 64, 64}));
    // Luma-only mode copies the luma strength; neighbours without alpha do not count.
    EXPECT_EQ(Detect(Thresholds(100, 1, 1), {{2, 1, 1100, 5000, full}}, 3, 0), (R{39, 39, 39}));
    EXPECT_EQ(Detect(Thresholds(0, 0, 0), {{2, 1, 1100, 5000, 0}}, 3, 1, 0), (R{0, 0, 0}));
}

// Runs BlurEdges over a 5 x 5 map whose byte 0 is given, returning byte 0 of pixel (2, 2).
int32_t Spread(const std::vector<uint8_t>& values, int32_t level = 2, int32_t w = 5) {
    Harness h;
    xImage* src = h.Image(w, 5, kMap4);
    xImage* dst = h.Image(w, 5, kMap4);
    std::vector<uint8_t> map(4 * w * 5, 0);
    for (size_t i = 0; i < values.size(); ++i) map[4 * i] = values[i];
    h.Fill<uint8_t>(src, map, 4 * w);
    h.Fill<uint8_t>(dst, map, 4 * w);
    EXPECT_TRUE(h.Launch("BlurEdges",
                         {h.Buf(src), h.Buf(dst), I(level > 2), I(level), I(64), I(w), I(5)}, 4));
    return Harness::Row<uint8_t>(dst, 2)[8];
}

TEST(BlurEdges, LowestQualifyingLevelWins) {
    auto grid = [](std::initializer_list<std::pair<int, uint8_t>> set, uint8_t centre) {
        std::vector<uint8_t> v(25, 0);
        v[12] = centre;
        for (auto [i, value] : set) v[i] = value;
        return v;
    };
    EXPECT_EQ(Spread(grid({{11, 64}, {13, 20}}, 0)), 17);  // left 64, right 20
    EXPECT_EQ(Spread(grid({{6, 40}}, 0)), 34);             // one diagonal 40
    EXPECT_EQ(Spread(grid({{7, 64}}, 58)), 61);            // 58 is below 60: 61 by the rule
    EXPECT_EQ(Spread(grid({{7, 64}}, 61)), 61);            // 61 is not below 60: kept
    EXPECT_EQ(Spread(grid({{7, 64}}, 0), 1), 0);           // levels below 2 are not spread
}

TEST(BlurEdges, NarrowMapsAreNotWritten) {
    Harness h;
    xImage* src = h.Image(2, 4, kMap4);
    xImage* dst = h.Image(2, 4, kMap4);
    h.Fill<uint8_t>(src, std::vector<uint8_t>(32, 64), 8);
    ASSERT_TRUE(h.Launch("BlurEdges", {h.Buf(src), h.Buf(dst), I(0), I(2), I(64), I(2), I(4)}, 3));
    EXPECT_EQ(h.Read<uint8_t>(dst, 8), std::vector<uint8_t>(32, 0));
}

TEST(Gradients, DirectionOfLeastVariation) {
    Harness h;
    const int32_t w = 7, hgt = 7;
    xImage* img = h.Image(w, hgt, kYcc);
    xImage* edge = h.Image(w, hgt, kMap4);
    xImage* grad = h.Image(w, hgt, kMap4);
    xImage* tmp = h.Image(w, hgt, kMap4);
    std::vector<uint16_t> rows;
    for (int32_t y = 0; y < hgt; ++y) {  // luma varies by row only: rows are level lines
        const std::vector<uint16_t> r = YccConstant(w, 1, 1000 * y, 100 * y, 0);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    h.Fill<uint16_t>(img, rows, 4 * w);
    std::vector<uint8_t> e(4 * w * hgt, 0);
    for (int32_t x = 0; x < w; ++x) e[4 * (3 * w + x)] = 30;      // row 3: luma edges
    for (int32_t x = 0; x < w; ++x) e[4 * (4 * w + x) + 1] = 30;  // row 4: Cr edges only
    h.Fill<uint8_t>(edge, e, 4 * w);
    const std::vector<int32_t> table = Thresholds(1, 1, 1);
    ASSERT_TRUE(h.Launch("process_GetGradientTempBuffer",
                         {h.Buf(img), h.Linear(table.data(), table.size() * 4), h.Buf(edge),
                          h.Buf(grad), h.Buf(tmp), I(3), I(2), I(w), I(hgt), I(0)},
                         hgt));
    const uint8_t* r3 = Harness::Row<uint8_t>(tmp, 3);
    EXPECT_EQ(r3[12], 1);  // (3, 3): horizontal
    EXPECT_EQ(r3[13], 1);
    EXPECT_EQ(r3[14], 1);
    const uint8_t* r4 = Harness::Row<uint8_t>(tmp, 4);
    EXPECT_EQ(r4[12], 0);
    EXPECT_EQ(r4[13], 1);  // Cr chosen, Cb not asked for
    EXPECT_EQ(r4[14], 0);
    // Column 0 has no left positions: every code reaching left costs at least 134217727, so the
    // vertical code 5 wins there although the image varies along it.
    EXPECT_EQ(r3[0], 5);
}

TEST(Gradients, MajorityCorrectionKeepsBorders) {
    Harness h;
    const int32_t w = 6, hgt = 6;
    xImage* tmp = h.Image(w, hgt, kMap4);
    xImage* grad = h.Image(w, hgt, kMap4);
    std::vector<uint8_t> codes(4 * w * hgt, 0);
    for (int32_t i = 0; i < w * hgt; ++i) codes[4 * i] = 1;
    codes[4 * (2 * w + 2)] = 3;  // a lone code among ones
    codes[4 * (0 * w + 0)] = 5;  // a border pixel: copied
    h.Fill<uint8_t>(tmp, codes, 4 * w);
    ASSERT_TRUE(h.Launch("process_GradientCorrection",
                         {h.Buf(grad), h.Buf(tmp), I(3), I(w), I(hgt), I(0)}, hgt));
    EXPECT_EQ(Harness::Row<uint8_t>(grad, 2)[8], 1);
    EXPECT_EQ(Harness::Row<uint8_t>(grad, 0)[0], 5);
    EXPECT_EQ(Harness::Row<uint8_t>(grad, 3)[12], 1);
}

// Smooths pixel (6, 0) of a 13 x 1 luma ramp 940 .. 1060 along direction 1.
int32_t SmoothRamp(int32_t mode, int32_t alphaAt = -1) {
    Harness h;
    const int32_t w = 13;
    xImage* img = h.Image(w, 1, kYcc);
    xImage* dst = h.Image(w, 1, kYcc);
    xImage* grad = h.Image(w, 1, kMap4);
    std::vector<uint16_t> ramp;
    for (int32_t x = 0; x < w; ++x) {
        const std::vector<uint16_t> p = YccPixel(940 + 10 * x, x == alphaAt ? 0 : 65535, 0, 0);
        ramp.insert(ramp.end(), p.begin(), p.end());
    }
    h.Fill<uint16_t>(img, ramp, 4 * w);
    std::vector<uint8_t> g(4 * w, 0);
    g[4 * 6] = 1;
    h.Fill<uint8_t>(grad, g, 4 * w);
    const std::vector<int32_t> table = Thresholds(1000, 1000, 1000);
    EXPECT_TRUE(h.Launch("process_SmoothEdges",
                         {h.Buf(img), h.Buf(dst), h.Linear(table.data(), table.size() * 4),
                          h.Buf(grad), I(mode), I(0), I(2), I(w), I(1)},
                         1));
    return YccLuma(Harness::Row<uint16_t>(dst, 0) + 24);
}

TEST(SmoothEdges, SamplesAlongTheDirection) {
    // Half steps 990 and 1010, then weighted samples at 2, 4 and 6 pixels on each side.
    EXPECT_EQ(SmoothRamp(0), (2000 + 990 + 980 + 961 + 943 + 1010 + 1019 + 1038 + 1056) / 10);
    // Edge mode 3 takes only the half steps: (2c + p + 3c + q + 3c) / 10.
    EXPECT_EQ(SmoothRamp(3), (2000 + 990 + 3000 + 1010 + 3000) / 10);
    // A sample without alpha stops its side, which is padded with the centre.
    EXPECT_EQ(SmoothRamp(0, 4), (2000 + 990 + 3000 + 1010 + 1019 + 1038 + 1056) / 10);
}

}  // namespace
}  // namespace sk::test
