/*
 * Checks the colour-tone building blocks against fixed values: the spline helper, the per-colour
 * weight tables of CColorToneMask, the 65536-entry lookup tables CColorToneFilter builds from four
 * enhancement amounts, and the face tone table fill. Each test builds its own object and reads
 * tables only after a build or set call, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/color_tone_filter.h"
#include "engine/color_tone_mask.h"
#include "engine/face_tone_tables.h"
#include "engine/generic_spline.h"
#include "kernels/face_map.h"

namespace sk {
namespace {

// Collects, in ascending order, the indices among the first 256 entries that are positive; a jump
// in the result shows where a weight window breaks and wraps. The table must hold at least 256
// entries.
std::vector<int> PositiveIndices(const int32_t* t) {
    std::vector<int> out;
    for (int i = 0; i < 256; ++i)
        if (t[i] > 0) out.push_back(i);
    return out;
}

TEST(GenericSpline, ValueAtKnotIsTheKnotValue) {
    const double x[4] = {0, 10, 20, 40};
    const double y[4] = {1, 5, -3, 7};
    std::vector<double> y2;
    // With 1e30 given for both end slopes, the test expects zero second derivatives at the first
    // and last knot.
    CGenericSpline::SecondDerivatives(x, y, 4, 1e30, 1e30, y2);
    EXPECT_DOUBLE_EQ(y2[0], 0.0);
    EXPECT_DOUBLE_EQ(y2[3], 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(CGenericSpline::Evaluate(x, y, y2.data(), 4, x[i]), y[i]);
}

TEST(ColorToneMask, DefaultColourTables) {
    CColorToneMask mask;
    mask.SetColor(0, 3072, 28672, 40140, 28672, 128, 128);
    ASSERT_EQ(mask.Count(), 1);
    const MaskColorTables& c = mask.Color(0);
    EXPECT_EQ(c.hueTable[12], 65535);
    auto hue = PositiveIndices(c.hueTable);
    // The 45 positive hue weights are 0 to 34 and then 246 to 255, 35 + 10, so the window wraps
    // around the end of the table.
    ASSERT_EQ(hue.size(), 45u);
    EXPECT_EQ(hue.front(), 0);
    EXPECT_EQ(hue[34], 34);
    EXPECT_EQ(hue[35], 246);
    auto wide = PositiveIndices(c.expanded);
    // The expanded hue block reaches further, 0 to 56 plus 224 to 255, 57 + 32 = 89 entries, and
    // its second and third 256-entry blocks copy the saturation and tone tables.
    ASSERT_EQ(wide.size(), 89u);
    EXPECT_EQ(wide[56], 56);
    EXPECT_EQ(wide[57], 224);
    EXPECT_EQ(c.saturationTable[28672 / 256], 65535);
    EXPECT_TRUE(std::equal(c.saturationTable, c.saturationTable + 256, c.expanded + 256));
    EXPECT_TRUE(std::equal(c.toneTable, c.toneTable + 256, c.expanded + 512));
}

TEST(ColorToneMask, IndicesAndEmptyWindows) {
    CColorToneMask mask;
    mask.SetColor(2, 3072, 28672, 40140, 28672, 128, 128);
    EXPECT_EQ(mask.Count(), 3);
    mask.SetColor(5, 0, 0, 0, 100, 0, 0);
    mask.SetColor(-1, 0, 0, 0, 100, 0, 0);
    EXPECT_EQ(mask.Count(), 3);
    // Latitude 0, and a latitude whose hue window truncates to 0: tables of zeros.
    mask.SetColor(0, 3072, 28672, 40140, 0, 128, 128);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(mask.Color(0).hueTable[i], 0);
        EXPECT_EQ(mask.Color(0).saturationTable[i], 0);
        EXPECT_EQ(mask.Color(0).toneTable[i], 0);
    }
    // Setting slot 0 again is expected to bring the count down from three to one.
    EXPECT_EQ(mask.Count(), 1);
    mask.SetColor(1, 3072, 28672, 40140, 40, 0, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(mask.Color(1).hueTable[i], 0);
    // A hue near 0 wraps to both ends.
    mask.SetColor(3, 256, 28672, 40140, 28672, 128, 128);
    EXPECT_GT(mask.Color(3).hueTable[0], 0);
    EXPECT_GT(mask.Color(3).hueTable[255], 0);
    // 256 / 256 = 1, so bin 1 takes full weight while the window spills into bin 0 and wraps round
    // to bin 255.
    EXPECT_EQ(mask.Color(3).hueTable[1], 65535);
}

TEST(ColorToneFilter, NeutralSettingsGiveZeroTables) {
    CColorToneFilter f;
    ASSERT_TRUE(f.BuildForEnhancement(0, 0, 0, 0));
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(f.Table1()[i], 0);
        ASSERT_EQ(f.Table2()[i], 0);
        ASSERT_EQ(f.Table4()[i], 0);
    }
    EXPECT_EQ(f.Block().table1, f.Table1());
}

TEST(ColorToneFilter, TintAndWarmthTables) {
    CColorToneFilter f;
    ASSERT_TRUE(f.BuildForEnhancement(40, 0, 0, 0));
    EXPECT_EQ(f.GetTint(), 0);
    const int32_t* t1 = f.Table1();
    EXPECT_NEAR(t1[9100], 2560, 20);
    const int peak = int(std::max_element(t1, t1 + 65536) - t1);
    EXPECT_NEAR(peak, 9102, 400);
    EXPECT_EQ(t1[65533], t1[65532]);
    // The last three entries repeat entry 65532, and entry 1 is the halved sum of entries 0 and 4.
    EXPECT_EQ(t1[65535], t1[65532]);
    EXPECT_EQ(t1[1], (t1[0] + t1[4]) >> 1);

    CColorToneFilter warm, cool;
    ASSERT_TRUE(warm.BuildForEnhancement(0, 40, 0, 0));
    ASSERT_TRUE(cool.BuildForEnhancement(0, -40, 0, 0));
    EXPECT_EQ(warm.GetWarmth(), 40);
    // Sector q2 (near 50 degrees): 85, doubled when positive; -85 otherwise.
    EXPECT_NEAR(warm.Table2()[9100], 2 * 64 * 85, 200);
    EXPECT_NEAR(cool.Table2()[9100], -64 * 85, 100);
}

TEST(ColorToneFilter, BrightnessCurveStaysInRange) {
    CColorToneFilter f;
    ASSERT_TRUE(f.BuildForEnhancement(0, 0, 0, 80));
    const int32_t* t4 = f.Table4();
    EXPECT_NEAR(t4[32766], 18204, 3);
    EXPECT_NEAR(t4[32768], 18204, 3);
    EXPECT_EQ(t4[65535], 0);
    // Keeping |t4[x]| at most min(x, 65535 - x) means x + t4[x] stays within 0..65535; at x = 100,
    // for example, the offset may be at most 100 either way.
    for (int x = 0; x < 65536; ++x) ASSERT_LE(std::abs(t4[x]), std::min(x, 65535 - x)) << x;
    CColorToneFilter c;
    ASSERT_TRUE(c.BuildForEnhancement(0, 0, 240, 0));
    EXPECT_LT(c.Table4()[16383], 0);
    EXPECT_GT(c.Table4()[49151], 0);
}

TEST(FaceToneTables, IdentityAndFillCurve) {
    std::vector<int32_t> t(kToneTableSize);
    FillFaceToneTable(t.data(), 0, 2.0f);
    EXPECT_EQ(t[0], kToneTableFirst);
    // Entries count from index 49151: with 0 and 2.0 the table is the identity there, so 1000
    // above gives 1000; with 128 and 1.0 it turns odd-symmetric, ±1000 giving ±999.
    EXPECT_EQ(t[49151 + 1000], 1000);
    EXPECT_EQ(t.back(), kToneTableLast);
    FillFaceToneTable(t.data(), 128, 1.0f);
    EXPECT_EQ(t[49151 + 1000], 999);
    EXPECT_EQ(t[49151], 0);
    EXPECT_EQ(t[49151 - 1000], -999);
}

}  // namespace
}  // namespace sk
