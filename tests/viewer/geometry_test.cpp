/*
 * Checks the viewer's geometry helpers against hand-worked numbers: pane splitting in the three
 * split modes, scroll clamping, zoom snapping and stepping, best-fit percentages, pyramid level
 * choice, pick patch radius and the zoom slider mapping. Every test calls free functions only,
 * with no viewer object or event loop. A changed formula therefore fails here before it reaches
 * drawing.
 */
#include <gtest/gtest.h>

#include "tests/viewer/viewer_fixtures.h"
#include "viewer/view_geometry.h"

using namespace viewer;

namespace {

TEST(ViewGeometry, PanesOfTheThreeModes) {
    const Rect client{0, 0, 1000, 700};
    // Mode 2 puts the panes side by side: a 1-pixel border leaves inner 1..998, and the panes
    // leave a gap of 499..501 between them.
    const PaneLayout side = LayoutPanes(client, 2);
    EXPECT_EQ(side.inner, (Rect{1, 1, 998, 698}));
    EXPECT_EQ(side.first, (Rect{1, 1, 498, 698}));
    EXPECT_EQ(side.second, (Rect{502, 1, 998, 698}));
    // Mode 1 stacks the panes, splitting the 698-high inner area at 348 and 352 with the same gap.
    const PaneLayout above = LayoutPanes(client, 1);
    EXPECT_EQ(above.first, (Rect{1, 1, 998, 348}));
    EXPECT_EQ(above.second, (Rect{1, 352, 998, 698}));
    // Mode 0 shows a single pane, so both panes equal the inner rect.
    const PaneLayout full = LayoutPanes(client, 0);
    EXPECT_EQ(full.first, full.inner);
    EXPECT_EQ(full.second, full.inner);
    // The right and bottom edges count as inside: 498, 698 is the first pane's corner, while 499
    // falls in the gap.
    EXPECT_TRUE(ContainsClosed(side.first, {498, 698}));
    EXPECT_FALSE(ContainsClosed(side.first, {499, 10}));
}

TEST(ViewGeometry, ScrollClamp) {
    // Here the second and third arguments act as pane and content size: content of 300 in a pane
    // of 500 is centred at (500 - 300) / 2 = 100, whatever offset is passed.
    EXPECT_EQ(ClampScrollAxis(-50, 500, 300), 100);   // smaller: centred
    EXPECT_EQ(ClampScrollAxis(20, 500, 800), 0);      // no gap on the near side
    // The far limit is 500 - 800 = -300, so -400 is raised to it, while -100 lies within 0..-300
    // and is kept.
    EXPECT_EQ(ClampScrollAxis(-400, 500, 800), -300);  // nor on the far side
    EXPECT_EQ(ClampScrollAxis(-100, 500, 800), -100);
}

TEST(ViewGeometry, ZoomSnappingAndSteps) {
    auto big = viewer_test::MakePicture<CViewImageRGB>(3000, 2500, 1024, 1024,
                                                       [](int, int, int) { return 0; });
    const ZoomSnap snap = ZoomSnapOf(*big);
    EXPECT_EQ(snap.c, 1024);
    EXPECT_EQ(snap.d, 32);
    // Zooms are in 1024ths: 37 % is 378.9, which snaps to 384 = 12 x 32 and reads back as 37.5,
    // shown as 38. Likewise 10 % is 102.4, which snaps to 96 and reads back as 9.375.
    EXPECT_EQ(ZoomFromPercent(37, &snap), 384);
    EXPECT_EQ(ZoomPercentOf(384), 38);
    EXPECT_EQ(ZoomFromPercent(10, &snap), 96);
    EXPECT_EQ(ZoomPercentOf(96), 9);
    EXPECT_EQ(ZoomFromPercent(150, &snap), 1536);  // not snapped at 100 % and above
    // One tile column: nothing to snap to.
    auto strip = viewer_test::MakePicture<CViewImageRGB>(900, 2500, 1024, 1024,
                                                         [](int, int, int) { return 0; });
    // A 900-wide picture is one 1024-pixel tile column, so 10 % makes the round trip unchanged.
    const ZoomSnap none = ZoomSnapOf(*strip);
    EXPECT_EQ(none.d, 1);
    EXPECT_EQ(ZoomPercentOf(ZoomFromPercent(10, &none)), 10);

    struct Step {
        int32_t from, in, out;
    };
    // Each case gives a start percent and the results of one step in and one step out. 10 is the
    // bottom and 400 the top, and a start between stops, such as 26, moves to the next stop either
    // way. A start below 10, such as 9, gives 10 even when stepping out.
    for (const Step s : {Step{10, 25, 10}, Step{25, 50, 10}, Step{400, 400, 200}, Step{26, 50, 25},
                         Step{9, 25, 10}})
        EXPECT_EQ((std::pair{ZoomInStep(s.from), ZoomOutStep(s.from)}), (std::pair{s.in, s.out}))
            << s.from;
}

TEST(ViewGeometry, BestFitAndLevels) {
    // The result is held within 10..400 %, and a zero picture width gives 100 %.
    EXPECT_FLOAT_EQ(BestFitPercent(1005, 805, 2000, 1000), 50.0f);
    EXPECT_FLOAT_EQ(BestFitPercent(1005, 805, 0, 1000), 100.0f);
    EXPECT_FLOAT_EQ(BestFitPercent(1005, 805, 100000, 100000), 10.0f);
    EXPECT_FLOAT_EQ(BestFitPercent(1005, 805, 20, 20), 400.0f);
    struct Case {
        int32_t percent, levels, level, factor;
    };
    for (const Case c : {Case{60, 4, 0, 1}, Case{50, 4, 1, 2}, Case{12, 4, 3, 8}, Case{20, 2, 1, 2},
                         Case{400, 4, 0, 1}, Case{25, 4, 2, 4}}) {
        // The level is the largest factor 2^level not above 1024 / zoom, capped at levels - 1. For
        // example, 12 % is 122, and 1024 / 122 = 8.4 gives level 3, factor 8. At 20 % with only 2
        // levels, the cap holds the result at level 1.
        const ViewLevel l = SelectLevel(c.percent * 1024 / 100, c.levels);
        EXPECT_EQ(l.level, c.level) << c.percent;
        EXPECT_EQ(l.factor, c.factor) << c.percent;
    }
}

TEST(ViewGeometry, PatchRadiusAndShape) {
    EXPECT_EQ(PatchRadius(0, 4000, 3000), 5);
    EXPECT_EQ(PatchRadius(2, 4000, 3000), 1);
    EXPECT_EQ(PatchRadius(0, 100, 100), 4);     // raised to f / 2
    EXPECT_EQ(PatchRadius(3, 10, 10), 1);       // at least 1
    EXPECT_EQ(PatchRadius(0, 40000, 30000), 16);  // 1.2 gigapixels: no 32-bit overflow
    int samples = 0;
    // Adds each row's 2 x half-width + 1 over dy = -5..5; the total of 97 is fewer than the 121 of
    // the full 11 x 11 square.
    for (int dy = -5; dy <= 5; ++dy) samples += 2 * PatchHalfWidth(5, dy) + 1;
    EXPECT_EQ(samples, 97);
}

TEST(ViewGeometry, ZoomSliderMapping) {
    struct Case {
        int32_t percent, value;
    };
    // The mapping is linear on each side of 100 %. Below it each unit is 0.9 %, so 25 % gives -75
    // / 0.9 = -83.3 and 9 % gives -101. Above it each unit is 3 %, so 250 % gives 50.
    for (const Case c : {Case{100, 0}, Case{25, -83}, Case{10, -100}, Case{9, -101},
                         Case{400, 100}, Case{250, 50}})
        EXPECT_EQ(SliderValueOfPercent(c.percent), c.value) << c.percent;
    EXPECT_EQ(PercentOfSliderValue(-83), 25);
    EXPECT_EQ(PercentOfSliderValue(-100), 10);
    EXPECT_EQ(PercentOfSliderValue(0), 100);
    // Two units above 0 give 100 + 2 x 3 = 106 %.
    EXPECT_EQ(PercentOfSliderValue(2), 106);
    EXPECT_EQ(PercentOfSliderValue(100), 400);
}

}  // namespace
