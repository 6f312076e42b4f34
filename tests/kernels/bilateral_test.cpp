// Bilateral grid steps and the two-image blend.
#include <gtest/gtest.h>

#include <random>

#include "kernel_harness.h"
#include "kernels/face_fixture.h"
#include "kernels/ycc16.h"

namespace sk::test {
namespace {

// GridFor fills these; grid images are gw * gd cells wide and gh rows high, with 4 floats per
// cell.
struct Geometry {
    int32_t w, h, gw, gh, gd;
    float s, r;
};

// Each grid size is a rounded cell count plus 5. For 40 x 100 with s = 3 and r = 240: gw =
// int(39/3 + 0.5) + 5 = 18, gh = int(99/3 + 0.5) + 5 = 38, gd = int(4095/240 + 0.5) + 5 = 22.
Geometry GridFor(int32_t w, int32_t h, float s, float r) {
    return {w,
            h,
            static_cast<int32_t>(static_cast<float>(w - 1) / s + 0.5) + 5,
            static_cast<int32_t>(static_cast<float>(h - 1) / s + 0.5) + 5,
            static_cast<int32_t>(4095.0f / r + 0.5) + 5,
            s,
            r};
}

// The fixed seed makes the image the same on every run, so a grid from it can be compared exactly.
std::vector<uint16_t> RandomYcc(int32_t w, int32_t h, uint32_t seed) {
    // The first value is drawn in [0, 43983] and the last two in [-4000, 3999]; each pixel adds
    // four uint16 values.
    std::mt19937 rng(seed);
    std::vector<uint16_t> out;
    for (int32_t i = 0; i < w * h; ++i) {
        const std::vector<uint16_t> p = YccPixel(static_cast<int32_t>(rng() % 43984), 65535,
                                                 static_cast<int32_t>(rng() % 8000) - 4000,
                                                 static_cast<int32_t>(rng() % 8000) - 4000);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Clears a grid and splats the image into it; returns the grid's floats.
std::vector<float> Splat(uint32_t threads, const std::vector<uint16_t>& image, const Geometry& g) {
    Harness h(threads);
    xImage* src = h.Image(g.w, g.h, kYcc);
    // Both grids are allocated so step 0 can be given the pair it clears.
    xImage* g1 = h.Image(g.gw * g.gd, g.gh, kGrid);
    xImage* g2 = h.Image(g.gw * g.gd, g.gh, kGrid);
    h.Fill<uint16_t>(src, image, 4 * g.w);
    // Filling with 7.0 means that any cell step 0 fails to clear shows up in the comparison with
    // the reference.
    h.Fill<float>(g1, std::vector<float>(4 * g.gw * g.gd * g.gh, 7.0f), 4 * g.gw * g.gd);
    EXPECT_TRUE(h.Launch("process_BilateralStep0_bufferZero",
                         {h.Buf(g1), h.Buf(g2), I(g.gw), I(g.gh), I(g.gd)}, g.gh));
    EXPECT_TRUE(h.Launch("process_BilateralStep1_Downsample",
                         {h.Buf(src), h.Buf(g1), I(g.w), I(g.h), I(g.gd), F(g.s), F(g.r)}, g.h));
    // Rows are 4 * gw * gd floats long, matching the layout the reference indexes.
    return h.Read<float>(g1, 4 * g.gw * g.gd);
}

TEST(BilateralGrid, SplatIsTheSameForAnyNumberOfWorkers) {
    const Geometry g = GridFor(40, 100, 3.0f, 240.0f);
    const std::vector<uint16_t> image = RandomYcc(g.w, g.h, 7);
    // Reference: every pixel added to its nearest cell in ascending row and column order.
    std::vector<float> ref(4 * g.gw * g.gd * g.gh, 0.0f);
    // Summing in a fixed order gives exact float sums. The kernel is compared with EXPECT_EQ, so
    // any thread count must add each cell's pixels in the same order.
    for (int32_t y = 0; y < g.h; ++y) {
        // The row uses float rounding. For y = 0, 1 and 2 with s = 3 this gives int(0.5),
        // int(0.83) and int(1.17), plus 2, so cells 2, 2 and 3.
        const int32_t gy = static_cast<int32_t>(static_cast<float>(y) / g.s + 0.5f) + 2;
        for (int32_t x = 0; x < g.w; ++x) {
            const uint16_t* p = &image[4 * (y * g.w + x)];
            const Ycc c = ReadYcc(p);
            const int32_t l = RangeValue(YccToRgb48(c.y, c.cr, c.cb));
            // Column and depth round through double after a float division, the same way GridFor
            // does.
            const int32_t gx =
                static_cast<int32_t>(static_cast<double>(static_cast<float>(x) / g.s) + 0.5) + 2;
            const int32_t gz =
                static_cast<int32_t>(static_cast<double>(static_cast<float>(l) / g.r) + 0.5) + 2;
            // Cell (gx, gz) of grid row gy starts at float 4 * ((gy * gw + gx) * gd + gz).
            float* cell = &ref[4 * ((static_cast<size_t>(gy) * g.gw + gx) * g.gd + gz)];
            // Integer division by 16 happens before the conversion to float.
            cell[0] += static_cast<float>(c.y / 16);
            cell[1] += static_cast<float>(c.cr / 16);
            cell[2] += static_cast<float>(c.cb / 16);
            cell[3] += 1.0f;
        }
    }
    for (uint32_t threads : {1u, 3u, 8u}) EXPECT_EQ(Splat(threads, image, g), ref) << threads;
}

TEST(BilateralGrid, FirstPixelLandsInCellTwoTwo) {
    const Geometry g = GridFor(4, 4, 3.0f, 240.0f);
    // A 4 x 4 image with s = 3 gives a grid 6 cells wide in each spatial direction. Pixels 0 and 1
    // on each axis fall in cell 2, so that cell counts 2 x 2 pixels.
    const std::vector<float> grid = Splat(2, YccConstant(4, 4, 0, 0, 0), g);
    // Rows 0 and 1 of the image land on grid row 2, columns 0 and 1 on cell column 2.
    const float* cell = &grid[4 * ((2 * g.gw + 2) * g.gd + 2)];
    EXPECT_EQ(cell[3], 4.0f);
}

TEST(BilateralGrid, BlurIsBinomialAlongEachAxis) {
    Harness h;
    // A 7-cell cube with an impulse at its centre leaves room for the 5-cell spread on each side.
    const int32_t gw = 7, gh = 7, gd = 7;
    xImage* g1 = h.Image(gw * gd, gh, kGrid);
    xImage* g2 = h.Image(gw * gd, gh, kGrid);
    auto cell = [&](xImage* g, int32_t row, int32_t gx, int32_t gz) {
        return Harness::Row<float>(g, row) + 4 * (gx * gd + gz);
    };
    for (int32_t axis : {0, 1, 2}) {
        // The grids are cleared again before each axis, so the previous axis's result does not
        // carry over.
        h.Launch("process_BilateralStep0_bufferZero", {h.Buf(g1), h.Buf(g2), I(gw), I(gh), I(gd)},
                 gh);
        for (int k = 0; k < 4; ++k) cell(g1, 3, 3, 3)[k] = 16.0f;
        // Two passes, g1 to g2 and back, leave the result in g1. An impulse of 16 becomes 4, 8, 4
        // after the first pass and 1, 4, 6, 4, 1 after the second.
        for (auto [from, to] : {std::pair{g1, g2}, std::pair{g2, g1}}) {
            ASSERT_TRUE(h.Launch("process_BilateralStep2_ConvolutionIter",
                                 {h.Buf(from), h.Buf(to), I(gw), I(gh), I(gd), I(axis)}, gh));
        }
        const float expected[5] = {1, 4, 6, 4, 1};
        for (int32_t i = 0; i < 5; ++i) {
            const int32_t at = 1 + i;
            // Axis 0 moves along grid rows, axis 1 along cell columns, and axis 2 along depth.
            const float* c = axis == 0   ? cell(g1, at, 3, 3)
                             : axis == 1 ? cell(g1, 3, at, 3)
                                         : cell(g1, 3, 3, at);
            EXPECT_EQ(c[0], expected[i]) << "axis " << axis << " at " << at;
            EXPECT_EQ(c[3], expected[i]);
        }
    }
    // A grid two rows high is left as it is.
    xImage* flat1 = h.Image(gw * gd, 2, kGrid);
    xImage* flat2 = h.Image(gw * gd, 2, kGrid);
    // The output grid is prefilled with 3.0, so any write to it would show.
    h.Fill<float>(flat2, std::vector<float>(4 * gw * gd * 2, 3.0f), 4 * gw * gd);
    h.Launch("process_BilateralStep2_ConvolutionIter",
             {h.Buf(flat1), h.Buf(flat2), I(gw), I(2), I(gd), I(1)}, 2);
    EXPECT_EQ(h.Read<float>(flat2, 4 * gw * gd), std::vector<float>(4 * gw * gd * 2, 3.0f));
}

TEST(BilateralGrid, NormaliseDividesByTheCount) {
    Harness h;
    xImage* g = h.Image(2, 1, kGrid);
    // Two cells: the first holds sums 8, 4, 2 with count 2. The second has count 0 and must be
    // left untouched rather than divided.
    h.Fill<float>(g, {8, 4, 2, 2, 5, 5, 5, 0}, 8);
    ASSERT_TRUE(h.Launch("process_BilateralStep3_Upsample", {h.Buf(g), I(1), I(1), I(2)}, 1));
    EXPECT_EQ(h.Read<float>(g, 8), (std::vector<float>{4, 2, 1, 2, 5, 5, 5, 0}));
}

struct SliceResult {
    int32_t y, cr, cb;
};

// Slices a 4 x 4 image of one pixel value through a grid whose every cell holds `value`.
SliceResult Slice(const Ycc& pixel, const float (&value)[3], int32_t strength, int32_t mode,
                  const FaceBlock& faces = {}) {
    Harness h;
    const Geometry g = GridFor(4, 4, 3.0f, 240.0f);
    xImage* src = h.Image(g.w, g.h, kYcc);
    xImage* grid = h.Image(g.gw * g.gd, g.gh, kGrid);
    h.Fill<uint16_t>(src, YccConstant(g.w, g.h, pixel.y, pixel.cr, pixel.cb), 4 * g.w);
    std::vector<float> cells;
    // Every cell has count 1, so its three values are used as stored.
    for (int32_t i = 0; i < g.gw * g.gd * g.gh; ++i) {
        cells.insert(cells.end(), {value[0], value[1], value[2], 1.0f});
    }
    h.Fill<float>(grid, cells, 4 * g.gw * g.gd);
    // src is passed as both input and output, so the result is read from the source image.
    EXPECT_TRUE(h.Launch("process_BilateralStep4_Interpolate",
                         {h.Buf(src), h.Buf(src), h.Buf(grid), I(g.w), I(g.h), I(g.gw), I(g.gh),
                          I(g.gd), F(g.s), F(g.r), I(strength), Bytes(faces), I(0), I(mode)},
                         g.h));
    const Ycc out = ReadYcc(Harness::Row<uint16_t>(src, 0));
    // The alpha comes back as 65534 here, although every input pixel was given alpha 0.
    EXPECT_EQ(out.alpha, 65534);
    return {out.y, out.cr, out.cb};
}

TEST(BilateralGrid, SliceWithoutStrengthPassesValuesThrough) {
    const float zero[3] = {0, 0, 0};
    // In mode 1 a luma of 4099 comes back as 4098 and a negative luma as 0. In mode 0 the same
    // negative luma is kept, and a cr of -22460 comes back as -22459.
    EXPECT_EQ(Slice({4099, 0, 0, 0}, zero, 0, 1).y, 4098);
    EXPECT_EQ(Slice({-500, 0, 0, 0}, zero, 0, 1).y, 0);
    const SliceResult c = Slice({-500, -22460, 300, 0}, zero, 0, 0);
    EXPECT_EQ(c.y, -500);
    EXPECT_EQ(c.cr, -22459);
}

// A strength of 6143 outside every face gives the chroma strength 4095: the colour comes from
// the grid, then is softened where it grows.
TEST(BilateralGrid, ChromaRules) {
    // Grid values are stored divided by 16, like the splat's sums, so these cells stand for cr
    // 200.5 and cb -300.5.
    const float up[3] = {0, 200.5f / 16, -300.5f / 16};
    const SliceResult a = Slice({1000, 100, -100, 0}, up, 6143, 0);
    // A cr of 100 pulled toward 200 ends at 125, and a cb of -100 pulled toward -300 ends at -150.
    // Luma stays 1000 although the grid's luma is 0.
    EXPECT_EQ(a.cr, 125);
    EXPECT_EQ(a.cb, -150);
    EXPECT_EQ(a.y, 1000);
    const float down[3] = {0, 50.5f / 16, -50.5f / 16};
    const SliceResult b = Slice({1000, 100, -100, 0}, down, 6143, 0);
    // Pulled toward a smaller magnitude, the grid colour is taken as it is.
    EXPECT_EQ(b.cr, 50);
    EXPECT_EQ(b.cb, -50);
}

TEST(BilateralGrid, MissingFeatureEntriesCountAsAbsent) {
    Harness owner;
    FaceFixture faces(owner.device());
    faces.WholeImage(4, 4).Face(0, {0, 0, 4, 4}, {0, 0, 4, 4});  // no feature masks at all
    const float up[3] = {0, 200.5f / 16, -300.5f / 16};
    EXPECT_EQ(Slice({1000, 100, -100, 0}, up, 6143, 0, faces.Block()).cr, 125);
    faces.Mask(0, 8, 2, 2, 255);  // class 8 lowers the strength by 32 x 255
    // With the strength lowered by the mask, cr keeps its input value of 100.
    EXPECT_EQ(Slice({1000, 100, -100, 0}, up, 6143, 0, faces.Block()).cr, 100);
}

TEST(CombineBilateral, WeightsAndSelection) {
    Harness h;
    xImage* a = h.Image(2, 1, kYcc);
    xImage* b = h.Image(2, 1, kYcc);
    xImage* out = h.Image(2, 1, kYcc);
    // Only a is given an alpha, 20000, so the output's alpha shows which input it came from.
    h.Fill<uint16_t>(a, YccConstant(2, 1, 1000, 100, -100, 20000), 8);
    h.Fill<uint16_t>(b, YccConstant(2, 1, 5000, 500, -500), 8);
    auto run = [&](int32_t selA, int32_t selB, int32_t w1, int32_t w2) {
        EXPECT_TRUE(h.Launch(
            "process_CombineBilateral",
            {h.Buf(a), h.Buf(b), h.Buf(out), I(2), I(1), I(selA), I(selB), I(w1), I(w2)}, 1));
        return ReadYcc(Harness::Row<uint16_t>(out, 0));
    };
    // With both weights zero the output is a unchanged, including its alpha.
    Ycc r = run(0, 1, 0, 0);
    EXPECT_EQ(r.y, 1000);
    EXPECT_EQ(r.cr, 100);
    EXPECT_EQ(r.alpha, 20000);
    r = run(0, 1, 4096, 0);  // f = 4095
    // This expects 20475000 >> 12 = 4998.
    EXPECT_EQ(r.y, (4095 * 5000) >> 12);
    EXPECT_EQ(r.cr, (4095 * 500) >> 12);
    r = run(1, 0, 4096, 2048);  // luma by the second weight when select a > select b
    // A weight of 2048 becomes 2047, so (2048 * 1000 + 2047 * 5000) >> 12 = 2998.
    EXPECT_EQ(r.y, ((4095 - 2047) * 1000 + 2047 * 5000) >> 12);
}

}  // namespace
}  // namespace sk::test
