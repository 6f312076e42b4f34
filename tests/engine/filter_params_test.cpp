/*
 * Pins down the stages that turn engine settings into per-level filter tables: the level parameter
 * block, the detail-smoothing record and work table, the portrait size chosen from an extent or
 * from face boxes, and the whole FillFilterParams result compared entry by entry. EngineSettings
 * lookups are also checked for missing keys, out-of-range values and mask-colour indices. Blocks
 * from NewLevelParams go through InitLevelParams before use and back through FreeLevelParams;
 * every test makes its own settings and blocks.
 */
#include "engine/filter_params.h"

#include <gtest/gtest.h>

#include <climits>

#include "engine/level_params.h"

namespace sk {
namespace {

// Builds a table entry from three components with the fourth left at zero, the form every golden
// value below takes.
LevelTableEntry E(int a, int b, int c) {
    return LevelTableEntry{{a, b, c, 0}};
}

// All four components are compared, so a stray value in the fourth also fails, and the message
// names the table and the component.
void ExpectEntry(const LevelTableEntry& got, const LevelTableEntry& want, const char* what) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got.v[k], want.v[k]) << what << " component " << k;
}

TEST(LevelParams, InitKindZeroTriples) {
    LevelParams* lp = NewLevelParams();
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(lp->size, 2732);
    ASSERT_TRUE(InitLevelParams(lp, 0));
    EXPECT_EQ(lp->levelCount, 8);
    EXPECT_EQ(lp->flags[1], 1);
    struct Case {
        int level, band, p0, p1, p2;
    } cases[] = {{0, 0, 192, 96, 96}, {2, 4, 330, 82, 82}, {9, 4, 2, 0, 0}};
    for (const auto& c : cases) {
        const int32_t* t = lp->levels[c.level].triples + 3 * c.band;
        EXPECT_EQ(t[0], c.p0);
        EXPECT_EQ(t[1], c.p1);
        EXPECT_EQ(t[2], c.p2);
    }
    // A null block is rejected with false.
    EXPECT_FALSE(InitLevelParams(nullptr, 0));
    FreeLevelParams(lp);
}

TEST(LevelParams, DefaultDetailRecordAndBases) {
    EngineSettings s = EngineSettings::Defaults();
    s.SetValue(param::skPs, 2);
    s.SetValue(param::stnP, 10);
    LevelParams* lp = NewLevelParams();
    InitLevelParams(lp, 0);
    LevelWorkTable w{};
    DetailSmoothingParams r{};
    // FillDetailSmoothing writes both r and w: bases at r[18..25], factors at r[9..16], and each
    // base again in the work table's B0 slot of its level.
    FillDetailSmoothing(s, w, *lp, r);
    EXPECT_EQ(r[1], -36);
    EXPECT_EQ(r[2], -36);
    EXPECT_EQ(r[4], 64);
    const int bases[8] = {0, 72, 64, 65, 64, 64, 64, 32};
    const int factors[8] = {-16, 2, 0, 0, 0, 0, 0, -8};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r[18 + i], bases[i]) << i;
        EXPECT_EQ(r[9 + i], factors[i]) << i;
        EXPECT_EQ(w[work_table::B0(i)], bases[i]) << i;
    }
    EXPECT_EQ(w[work_table::kPortraitKind], 2);
    // The portrait size entry reads 19 although stnP was set to 10.
    EXPECT_EQ(w[work_table::kPortraitSize], 19);
    FreeLevelParams(lp);
}

TEST(LevelParams, LargePortraitKeepsFineAndMedium) {
    DetailSmoothingParams r{};
    r[36] = 96;
    r[19] = 10;
    r[20] = 20;
    r[21] = 30;
    r[35] = 3;
    // With r[36] at 96 and r[35] at 3, mixing moves the values of r[19] and r[20] into r[21] and
    // r[22], so r[21] goes from 30 to 10.
    MixDetailLevels(r);
    EXPECT_EQ(r[21], 10);
    EXPECT_EQ(r[22], 20);
}

TEST(LevelParams, MissingLargeEntryReadsZero) {
    EngineSettings s;
    s.AddKnown(param::stvB, 20);
    DetailSmoothingParams r{};
    // Only stvB is known here; the four entries r[21..24] that read a missing key come out zero.
    ReadDetailSettings(s, r);
    for (int p = 21; p <= 24; ++p) EXPECT_EQ(r[p], 0);
    EXPECT_EQ(r[1], 32);
}

TEST(FilterParams, PortraitSizeForExtent) {
    struct Case {
        int w, h, shift;
        bool clamp;
        int want;
    } cases[] = {{100, 100, 0, false, 5},   {100, 100, 0, true, 10}, {1500, 10, 0, true, 10},
                 {2654, 0, 0, true, 40},    {5346, 0, 0, true, 100}, {2500, 2000, 0, true, 36},
                 {2000, 1500, 1, false, 75}};
    // Clamping lifts the 100 x 100 result from 5 to 10 and holds 5346 at 100; unclamped with a
    // shift of 1, 2000 x 1500 gives 75.
    for (const auto& c : cases)
        EXPECT_EQ(PortraitSizeForExtent(c.w, c.h, c.shift, c.clamp), c.want) << c.w;
}

TEST(FilterParams, AutomaticPortraitSizeAndFaceCentric) {
    const EngineSettings defaults = EngineSettings::Defaults();
    {
        FilterParams f;
        ASSERT_TRUE(FillFilterParams(f, defaults, nullptr));
        EXPECT_EQ(f.settings.GetValue(param::stnP), 100);
        EXPECT_EQ(f.faceCentric, 100);
    }
    {
        std::vector<FaceBoxSummary> whole = {{-1, 0, 0, 640, 480}};
        FilterParams f;
        ASSERT_TRUE(FillFilterParams(f, defaults, &whole));
        // One box with id -1 spanning the image is the whole-image entry alone; it yields 10 for
        // stnP and 100 for stnF.
        EXPECT_EQ(f.settings.GetValue(param::stnP), 10);
        EXPECT_EQ(f.faceCentric, 100);
        EXPECT_EQ(f.settings.GetValue(param::stnF), 100);
    }
    {
        std::vector<FaceBoxSummary> faces = {
            {-1, 0, 0, 8000, 8000}, {0, 0, 0, 2000, 1500}, {1, 100, 100, 3100, 2600}};
        FilterParams f;
        ASSERT_TRUE(FillFilterParams(f, defaults, &faces));
        // The 36 equals PortraitSizeForExtent for 2500 x 2000 above, the mean width and height of
        // the two face boxes; with real faces faceCentric drops to 1.
        EXPECT_EQ(f.settings.GetValue(param::stnP), 36);
        EXPECT_EQ(f.faceCentric, 1);
        EXPECT_EQ(f.portraitKind, 2);
    }
}

TEST(FilterParams, DefaultLevelTablesGolden) {
    std::vector<FaceBoxSummary> whole = {{-1, 0, 0, 640, 480}};
    FilterParams f;
    ASSERT_TRUE(FillFilterParams(f, EngineSettings::Defaults(), &whole));
    // Eight levels of 23 bands: band b of level l is at 23 * l + b, so 46 starts level 2 and 6 *
    // 23 starts level 6.
    ASSERT_EQ(f.entryCount, 8 * 23);
    ASSERT_EQ(f.workTable[work_table::kPortraitSize], 19);
    for (int j = 0; j < 23; ++j) {
        ExpectEntry(f.firstTable[j], E(0, 0, 0), "level 0 first");
        ExpectEntry(f.secondTable[j], E(0, 0, 0), "level 0 second");
        ExpectEntry(f.firstTable[7 * 23 + j], E(0, 0, 0), "level 7 first");
        ExpectEntry(f.secondTable[7 * 23 + j], E(0, 0, 0), "level 7 second");
    }
    ExpectEntry(f.secondTable[23 + 0], E(68, 60, 60), "level 1 band 0");
    ExpectEntry(f.secondTable[23 + 1], E(64, 57, 57), "level 1 band 1");
    ExpectEntry(f.secondTable[23 + 2], E(68, 60, 60), "level 1 band 2");
    ExpectEntry(f.firstTable[46 + 0], E(506, 34, 34), "level 2 band 0");
    ExpectEntry(f.firstTable[46 + 1], E(861, 60, 60), "level 2 band 1");
    ExpectEntry(f.firstTable[46 + 2], E(1364, 93, 93), "level 2 band 2");
    ExpectEntry(f.firstTable[46 + 22], E(354, 103, 207), "level 2 band 22");
    ExpectEntry(f.secondTable[6 * 23], E(19, 19, 19), "level 6 band 0");
    // Edge modes: 3, 3, 0, 1, 1, 2, 2, 2.
    const int modes[8] = {3, 3, 0, 1, 1, 2, 2, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.EdgeMode(i), modes[i]);
}

TEST(FilterParams, PortraitDropDownIsAlwaysTwo) {
    std::vector<FaceBoxSummary> whole = {{-1, 0, 0, 640, 480}};
    FilterParams ref;
    ASSERT_TRUE(FillFilterParams(ref, EngineSettings::Defaults(), &whole));
    // Kinds 0, 1 and 3 set through skPs must give tables identical, component by component, to
    // those of the defaults.
    for (int kind : {0, 1, 3}) {
        EngineSettings s = EngineSettings::Defaults();
        s.SetValue(param::skPs, kind);
        FilterParams f;
        ASSERT_TRUE(FillFilterParams(f, s, &whole));
        for (size_t k = 0; k < f.firstTable.size(); ++k)
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(f.firstTable[k].v[c], ref.firstTable[k].v[c]);
                ASSERT_EQ(f.secondTable[k].v[c], ref.secondTable[k].v[c]);
            }
    }
}

TEST(EngineSettings, MissingAndOutOfRangeValuesAreClamped) {
    EngineSettings s;
    // A missing flag still counts as set; a missing number cannot overflow the arithmetic.
    EXPECT_EQ(s.GetValue(param::skMk), 1);
    EXPECT_EQ(s.GetValue(param::stlI), 100);
    EXPECT_EQ(s.GetValue(param::stnU), 40);
    // An unknown id reads INT_MAX and a missing stvB scales to 0.
    EXPECT_EQ(s.GetValue(MakeParamId("zzzz")), INT_MAX);
    EXPECT_EQ(s.ScaledPlain(param::stvB), 0);
    // Extreme arguments to Add leave GetPlain at 40 and GetValue at 0, so neither hands the
    // extremes on.
    s.Add(param::stnU, INT_MAX, INT_MIN, INT_MIN, INT_MAX, 1, 4095);
    EXPECT_EQ(s.GetPlain(param::stnU), 40);
    EXPECT_EQ(s.GetValue(param::stnU), 0);
    FilterParams f;
    // An empty settings object still fills; uniformity, fill intensity and mask use fall back to
    // 4095, 128 and 128.
    ASSERT_TRUE(FillFilterParams(f, EngineSettings(), nullptr));
    EXPECT_EQ(f.uniformity[0], 4095);
    EXPECT_EQ(f.fillIntensity, 128);
    EXPECT_EQ(f.useMask, 128);
}

TEST(EngineSettings, ScaledHueAndMaskIndices) {
    EXPECT_EQ(ScaledHueValue(0, 1, 7680), 60927);
    EXPECT_EQ(ScaledHueValue(60, 1, 7680), 0);
    // Each step of 1 above 60 adds 76.8, so 200 gives 140 * 76.8 = 10752; 0 lies 4608 below and
    // comes out at 60927, near the top of the 16-bit range.
    EXPECT_EQ(ScaledHueValue(200, 1, 7680), 10752);
    EngineSettings s = EngineSettings::Defaults();
    s.Add(MaskColorKey(param::skSh, 2), 80, 80, 0, 200, 1, 7680);
    auto ids = s.CollectIndicesOfKey(0x5368);
    // After index 2 is added beside the default index 0, both come back in ascending order.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 2);
    // SetValue refuses 3 for skSa and accepts 2, which GetPlain then returns.
    EXPECT_FALSE(s.SetValue(param::skSa, 3));
    EXPECT_TRUE(s.SetValue(param::skSa, 2));
    EXPECT_EQ(s.GetPlain(param::skSa), 2);
}

}  // namespace
}  // namespace sk
