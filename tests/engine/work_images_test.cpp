/*
 * Checks the work-image registry, pyramid geometry, banded down-scaling, processor block and
 * radius arithmetic and mask colour statistics against fixed numbers. The registry tests each get
 * a new WorkImageRegistry from the fixture, bound to the session device before the test body runs.
 * The pyramid tests instead use the shared registry from GetWorkImageRegistry, bind it to the same
 * device and clear it before and after building. The expected sizes come from worked rules, such
 * as width (w + 1) / 2 and height h / 2 + 1 for the next pyramid level, which are traced at the
 * cases below.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/mask_color_stats.h"
#include "engine/processors.h"
#include "engine/pyramid.h"
#include "engine/work_image_registry.h"
#include "tests/engine/engine_test_support.h"

namespace sk {
namespace {

// Each test gets a new fixture, so names, memos and kept temporaries never carry over from one
// test to the next.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override { r.SetDevice(test::SessionDevice()); }
    WorkImageRegistry r;
};

TEST_F(Registry, ReuseReplaceAndTemporaryFlag) {
    const auto edge1 = NumberedName(u"edge", 1);
    // The last argument is the temporary flag; the three numbers before it are the geometry that
    // decides whether a later request reuses this entry.
    xImage* a = r.GetOrCreateWorkImage(edge1, 40, 30, 9, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(r.GetOrCreateWorkImage(edge1, 40, 30, 9, true), a);
    // Asking again with the same geometry but temporary true returns the same pointer and leaves
    // the entry permanent.
    EXPECT_FALSE(r.IsTemporary(edge1));  // a permanent image asked for as temporary stays so
    r.SetWorkImageSettings(edge1, MakeSettingsMemo({}, 7, 1));
    // Width 41 differs from the stored 40, so the entry is replaced rather than reused, and the
    // memo set for the 40-wide image no longer matches.
    xImage* b = r.GetOrCreateWorkImage(edge1, 41, 30, 9, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 41u);
    // The memo described the replaced image and goes with it.
    EXPECT_FALSE(r.WorkImageSettingsMatch(edge1, MakeSettingsMemo({}, 7, 1)));
    // Edge 2 is another name, so it gets its own image even with equal geometry.
    EXPECT_NE(r.GetOrCreateWorkImage(NumberedName(u"edge", 2), 40, 30, 9, false), b);
}

TEST_F(Registry, NumberedNamesCountTheUnit) {
    // The number becomes one extra code unit, so "tempBc" (6 units) with 0 gives 7 units ending in
    // NUL, and the bare 6-unit name is a different key.
    const auto zero = NumberedName(u"tempBc", 0);
    EXPECT_EQ(zero.size(), 7u);
    EXPECT_EQ(zero[6], u'\0');
    r.GetOrCreateWorkImage(zero, 8, 8, 13, true);
    EXPECT_EQ(r.FindWorkImage(u"tempBc"), nullptr);
    EXPECT_NE(r.FindWorkImage(zero), nullptr);
}

TEST_F(Registry, ReleaseKeepsPermanentImagesAndTheirMemos) {
    // Each MakeSettingsMemo call appends one entry to the memo it is given, so two nested calls
    // give a memo of size 2.
    const SettingsMemo memo = MakeSettingsMemo(MakeSettingsMemo({}, 1, 2), 3, 4);
    EXPECT_EQ(memo.size(), 2u);
    r.GetOrCreateWorkImage(NumberedName(u"edge", 3), 16, 16, 9, false);
    r.GetOrCreateWorkImage(NumberedName(u"edge_2", 3), 16, 16, 9, true);
    r.SetWorkImageSettings(NumberedName(u"edge", 3), memo);
    r.SetWorkImageSettings(NumberedName(u"edge_2", 3), memo);
    // Only the entry created as temporary (edge_2) goes, and its memo goes with it; the permanent
    // edge keeps both image and memo.
    r.ReleaseTemporaryWorkImages();
    EXPECT_EQ(r.FindWorkImage(NumberedName(u"edge_2", 3)), nullptr);
    EXPECT_NE(r.FindWorkImage(NumberedName(u"edge", 3)), nullptr);
    EXPECT_TRUE(r.WorkImageSettingsMatch(NumberedName(u"edge", 3), memo));
    EXPECT_FALSE(r.WorkImageSettingsMatch(NumberedName(u"edge_2", 3), memo));
    // A name never stored matches only the empty memo.
    EXPECT_TRUE(r.WorkImageSettingsMatch(u"never", {}));
    EXPECT_FALSE(r.WorkImageSettingsMatch(u"never2", memo));
}

TEST_F(Registry, ColourToneHolderIsNoImageAndFailedAllocationLeavesNothing) {
    const auto name = NumberedName(u"maskcolortone", 0);
    // An object stored under a name is not an image: FindWorkImage gives null for it, while
    // FindObject with the matching type returns the same holder.
    auto* holder = r.GetOrCreateObject<MaskProcessor::Helper::ColorTone>(
        name, false, [] { return std::make_unique<MaskProcessor::Helper::ColorTone>(); });
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(r.FindWorkImage(name), nullptr);
    EXPECT_EQ(r.FindObject<MaskProcessor::Helper::ColorTone>(name), holder);
    // An image that cannot be allocated is reported as such, not handed out without pixels.
    EXPECT_EQ(r.GetOrCreateWorkImage(u"huge", size_t(1) << 40, size_t(1) << 40, 13, true), nullptr);
    EXPECT_FALSE(r.HasEntry(u"huge"));
    // Format 99 also yields null instead of an image.
    EXPECT_EQ(r.GetOrCreateWorkImage(u"bad", 10, 10, 99, true), nullptr);
}

TEST_F(Registry, ReleasedTemporariesAreReusedForTheSameGeometry) {
    xImage* a = r.GetOrCreateWorkImage(NumberedName(u"temp2", 1), 64, 48, 8, true);
    ASSERT_NE(a, nullptr);
    // After the release the name is gone, but the image itself is kept for a later request of the
    // same geometry.
    r.ReleaseTemporaryWorkImages();
    EXPECT_FALSE(r.HasEntry(NumberedName(u"temp2", 1)));
    // The same geometry takes the kept one; another size gets a new image (the kept ones
    // then give their memory back to the host blocks).
    xImage* c = r.GetOrCreateWorkImage(NumberedName(u"temp2", 3), 64, 48, 8, true);
    // A new temporary name asking for the same 64×48 format-8 geometry gets the kept image back,
    // so the pointers are equal.
    EXPECT_EQ(c, a);
    xImage* b = r.GetOrCreateWorkImage(NumberedName(u"temp2", 2), 32, 48, 8, true);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, c);
    EXPECT_EQ(b->width, 32u);
    EXPECT_TRUE(r.IsTemporary(NumberedName(u"temp2", 3)));
    // Clear removes temporary entries as well, so the name reused above is gone afterwards.
    r.Clear();
    EXPECT_FALSE(r.HasEntry(NumberedName(u"temp2", 3)));
}

TEST(PyramidGeometry, LevelCountsAndSizes) {
    // The level count depends on both sides: 511×4000 gives 6, 600×1023 gives 7 and 1024×1024
    // gives 8.
    EXPECT_EQ(PyramidLevelCount(511, 4000), 6);
    EXPECT_EQ(PyramidLevelCount(600, 1023), 7);
    EXPECT_EQ(PyramidLevelCount(1024, 1024), 8);
    struct Case {
        size_t w, h, w2, h2;
    } cases[] = {{1000, 1000, 500, 501}, {500, 501, 250, 251}, {250, 251, 125, 126},
                 {125, 126, 63, 64},     {63, 64, 32, 33},     {64, 63, 32, 32}};
    // Widths follow (w + 1) / 2 and heights h / 2 + 1 in integer division: 1000×1000 gives
    // 500×501, 125×126 gives 63×64, and 64×63 gives 32×32.
    for (const auto& c : cases) {
        LevelSize s = NextLevelSize(c.w, c.h);
        EXPECT_EQ(s.width, c.w2) << c.w;
        EXPECT_EQ(s.height, c.h2) << c.h;
    }
}

TEST(PyramidGeometry, BuildAndCopyNeedEnoughLevels) {
    WorkImageRegistry& registry = GetWorkImageRegistry();
    registry.SetDevice(test::SessionDevice());
    registry.Clear();
    auto source = test::MakePortrait(400, 330, 1);
    CSKPyramid p;
    // One level is not enough, and the failed build leaves the pyramid empty rather than partly
    // built.
    EXPECT_FALSE(p.Build(test::SessionDevice(), source.get(), 1, 8, false, nullptr));
    EXPECT_EQ(p.LevelCount(), 0u);
    ASSERT_TRUE(p.Build(test::SessionDevice(), source.get(), 6, 8, false, nullptr));
    EXPECT_EQ(p.LevelCount(), 6u);
    // 400×330 gives 200 (400 / 2) by 166 (330 / 2 + 1), the same rule as NextLevelSize.
    EXPECT_EQ(p.Level(1)->width, 200u);
    EXPECT_EQ(p.Level(1)->height, 166u);
    EXPECT_EQ(p.Level(5)->format, 8);
    CSKPyramid copy;
    // Copying 8 levels from a 6-level pyramid fails and leaves the copy empty.
    EXPECT_FALSE(copy.CopyLevels(&p, 8));
    EXPECT_EQ(copy.LevelCount(), 0u);
    ASSERT_TRUE(copy.CopyLevels(&p, 6));
    // The copy shares each level's pixel buffer (the same Data pointer) instead of copying the
    // pixels; work images A and B exist on level 3 but not on level 0.
    EXPECT_EQ(copy.Level(3)->buffer->Data(), p.Level(3)->buffer->Data());
    EXPECT_TRUE(copy.Level(3)->workA && copy.Level(3)->workB);
    EXPECT_TRUE(!copy.Level(0)->workB && !copy.Level(0)->workA);
    // A source the down-scale cannot read fails the build instead of leaving unset levels.
    auto odd = test::NewImage(400, 330, 9);
    CSKPyramid bad;
    EXPECT_FALSE(bad.Build(test::SessionDevice(), odd.get(), 6, 8, false, nullptr));
    registry.Clear();
}

// A down-scale queued in bands of a few rows through a small intermediate gives the level that
// one band over the whole picture gives, for 8-bit RGB and YCC16 sources of odd sizes.
TEST(PyramidGeometry, BandedDownScaleMatchesOneBand) {
    auto* device = test::SessionDevice();
    for (int32_t format : {1, 8}) {
        auto source = test::MakePortrait(203, 157, 1);
        // For format 8 the source becomes pyramid level 1 of the portrait, 102×79, copied row by
        // row at 8 bytes per pixel, so the 16-bit case also has odd sides.
        if (format == 8) {
            CSKPyramid p;
            ASSERT_TRUE(p.Build(device, source.get(), 2, 8, false, nullptr));
            source = test::NewImage(p.Level(1)->width, p.Level(1)->height, 8);
            for (size_t y = 0; y < source->height; ++y)
                std::memcpy(test::Row(*source, y), test::Row(*p.Level(1), y), source->width * 8);
        }
        // Both sides round up here: the 203×157 source gives 102×79, and the 102×79 one gives
        // 51×40.
        const size_t w2 = (source->width + 1) / 2, h2 = (source->height + 1) / 2;
        // Runs one down-scale whose intermediate is sized for the given band height, then returns
        // the four 16-bit channels of each output row; band equal to the source height is the
        // one-band reference that bands of 1 and 5 rows must equal exactly.
        auto level = [&](int32_t band) {
            auto out = test::NewImage(w2, h2, 8);
            auto t = MakeResampleIntermediate(device, source->width, source->height, band, 0);
            std::unique_ptr<parallel_sdk::xKernel> k(device->CreateKernel(""));
            EXPECT_TRUE(ScaleDownLevel(k.get(), source.get(), out.get(), t.get(), band));
            EXPECT_TRUE(k->Run(nullptr));
            std::vector<uint16_t> v;
            for (size_t y = 0; y < h2; ++y) {
                const auto* r = reinterpret_cast<const uint16_t*>(test::Row(*out, y));
                v.insert(v.end(), r, r + 4 * w2);
            }
            return v;
        };
        const std::vector<uint16_t> whole = level(int32_t(source->height));
        EXPECT_EQ(level(1), whole) << format;
        EXPECT_EQ(level(5), whole) << format;
    }
}

TEST(ProcessorArithmetic, GridGeometryBlockWidthAndRadii) {
    BilateralGrid grid;
    // Level 3 of a 100×61 image with 540 and 3: each grid size is its quotient rounded half up
    // plus 5, traced per field below.
    grid.SetLevel(540.0f, 3.0f, 100, 61, 3);
    const BilateralGridLevel& g = grid.levels[3];
    EXPECT_EQ(g.gh, 25u);  // trunc(60 / 3 + 0.5) + 5
    EXPECT_EQ(g.gw, 38u);  // trunc(99 / 3 + 0.5) + 5
    EXPECT_EQ(g.gd, 13u);  // trunc(4095 / 540 + 0.5) + 5

    // The block widths and blur radii are pinned as plain numbers, so any change to these helpers'
    // arithmetic shows up here.
    EXPECT_EQ(EnhanProcessor::ColumnBlockWidth(4000, 8), 16);
    EXPECT_EQ(EnhanProcessor::ColumnBlockWidth(4000, 2), 64);
    EXPECT_EQ(EnhanProcessor::ColumnBlockWidth(100, 8), 16);  // q = 0
    EXPECT_EQ(EnhanProcessor::MaskBlurRadius(0), 6);
    EXPECT_EQ(EnhanProcessor::MaskBlurRadius(192), 13);
    EXPECT_DOUBLE_EQ(SkinMaskBlurRadius(100, 2000, 1500), 52.5);
    EXPECT_DOUBLE_EQ(SkinMaskBlurRadius(0, 300, 200), 2.0);
}

TEST(MaskColorStatistics, SamplesBinsAndAnalysis) {
    // A 4000×4000 picture of 16,000,000 pixels samples every 8th pixel; one of 1,600,000 samples
    // every 2nd.
    EXPECT_EQ(SampleStep(4000LL * 4000, 4000, 4000), 8);
    EXPECT_EQ(SampleStep(400LL * 4000, 4000, 4000), 2);
    std::vector<int64_t> h(kHistogramBins, 0);
    // A grey pixel lands in hue bin 0 and saturation bin 0.
    AddHistogramSample(h, 40000, 40000, 40000, 0, 0, 10);
    int nonzero = 0, index = -1;
    for (int k = 0; k < kHistogramBins; ++k)
        if (h[size_t(k)]) ++nonzero, index = k;
    ASSERT_EQ(nonzero, 1);
    // The bits above the lowest five hold the hue and saturation bins, so index >> 5 being 0 means
    // hue bin 0 and saturation bin 0.
    EXPECT_EQ(index >> 5, 0);
    // Hues in bins 32..251 never count; bins 252..255 fold into 0.
    std::vector<int64_t> g(kHistogramBins, 0);
    AddHistogramSample(g, 0, 60000, 0, 0, 0, 10);  // green
    for (int64_t v : g) EXPECT_EQ(v, 0);
    AddHistogramSample(g, 60000, 0, 1000, 0, 0, 10);  // red just below the top of the circle
    int64_t sum = 0;
    for (int k = 0; k < kHistogramBins; ++k) {
        sum += g[size_t(k)];
        if (g[size_t(k)]) {
            // Bits from 10 up hold the hue bin, so k >> 10 being 0 shows the red sample was folded
            // into hue bin 0.
            EXPECT_EQ(k >> 10, 0);
        }
    }
    EXPECT_GT(sum, 0);

    // A pixel on the face's skin mask counts twice as much as one beside it.
    std::vector<int64_t> onSkin(kHistogramBins, 0), offSkin(kHistogramBins, 0);
    AddHistogramSample(onSkin, 50000, 40000, 30000, 255, 0, 10);
    AddHistogramSample(offSkin, 50000, 40000, 30000, 0, 0, 10);
    int64_t on = 0, off = 0;
    for (int k = 0; k < kHistogramBins; ++k) on += onSkin[size_t(k)], off += offSkin[size_t(k)];
    EXPECT_GT(off, 0);
    // A mask value of 255 doubles the sample's weight; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(double(on), 2.0 * double(off), 1.0);

    // The measured hue, taken through the Mask Hue setting's scale, is the hue bin measured.
    for (int bin : {2, 12, 20, 30}) {
        std::vector<int64_t> one(kHistogramBins, 0);
        // Index (bin * 32 + 10) * 32 + 20 puts all the weight in hue bin `bin`, saturation bin 10
        // and slot 20 of the lowest five bits, following the layout used above.
        one[size_t((bin * 32 + 10) * 32 + 20)] = 1000000;
        MASK_HSLL m;
        AnalyseColorHistogram(m, 0, one, 60, 2.0);
        EXPECT_EQ(ScaledHueValue(m[0].hue, 1, 7680) >> 8, bin) << m[0].hue;
    }

    MASK_HSLL out;
    // An all-zero histogram has no peak to measure, yet mask 0 still gets fixed defaults; only the
    // latitude is bounded, to 60..100, rather than fixed.
    AnalyseColorHistogram(out, 0, std::vector<int64_t>(kHistogramBins, 0), 60, 2.0);
    EXPECT_EQ(out[0].hue, 0);
    EXPECT_EQ(out[0].saturation, 0);
    EXPECT_EQ(out[0].tone, 1);
    EXPECT_GE(out[0].latitude, 60);
    EXPECT_LE(out[0].latitude, 100);
    EXPECT_EQ(out[0].hueSpread, 100);
    EXPECT_EQ(out[0].tonalSpread, 50);
}

}  // namespace
}  // namespace sk
