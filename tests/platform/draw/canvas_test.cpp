/*
 * Tests the cairo-backed Canvas, the font aliases and the colour transforms by drawing onto an
 * in-memory Surface and reading single pixels back. Each Canvas test builds a Fixture, which
 * paints the surface white, wraps a cairo context in a Canvas, draws, then compares pixels with
 * the colour constants. Scaled cases check which device pixels a rectangle given in units lands on
 * once its edges are rounded. The colour tests run a few pixels through ColorTransform and check
 * how MonitorProfiles keeps entries whose profile could not be used.
 */
#include "platform/draw/canvas.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "platform/draw/color_management.h"

namespace platform::draw {
namespace {

const Color kRed = Rgb(255, 0, 0);
const Color kBlue = Rgb(0, 0, 255);
const Color kWhite = Rgb(255, 255, 255);

// A small white surface and a canvas on it.
struct Fixture {
    // Paints the whole surface white before the canvas exists, so any pixel a test did not draw
    // reads back as kWhite; the default is 16 x 16.
    explicit Fixture(int w = 16, int h = 16) : surface(w, h) {
        cr = cairo_create(surface.Get());
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        canvas = std::make_unique<Canvas>(cr);
    }
    ~Fixture() {
        // The canvas is dropped before the context it was built on is destroyed, so it never holds
        // a dead context.
        canvas.reset();
        cairo_destroy(cr);
    }
    Color At(int x, int y) const { return surface.PixelAt(x, y); }
    Surface surface;
    // Created and destroyed by the fixture.
    cairo_t* cr;
    std::unique_ptr<Canvas> canvas;
};

// Rectangles are left, top, right, bottom with right and bottom exclusive: {2, 3, 6, 5} covers
// columns 2..5 and rows 3..4.
TEST(Canvas, FillRectCoversExactlyLeftTopToRightBottomExclusive) {
    Fixture f;
    f.canvas->FillRect({2, 3, 6, 5}, kRed);
    EXPECT_EQ(f.At(2, 3), kRed);
    EXPECT_EQ(f.At(5, 4), kRed);
    EXPECT_EQ(f.At(6, 4), kWhite);
    EXPECT_EQ(f.At(5, 5), kWhite);
    EXPECT_EQ(f.At(1, 3), kWhite);
}

// At scale 1.5 units 2..6 become device 3..9, so pixel 8 is the last inside and 9 the first
// outside.
TEST(Canvas, ScaledFillLandsOnDevicePixels) {
    Fixture f(32, 32);
    f.canvas->SetScale(1.5f, 1.5f);
    f.canvas->FillRect({2, 2, 6, 6}, kRed);  // 3..9 in device pixels
    EXPECT_EQ(f.At(3, 3), kRed);
    EXPECT_EQ(f.At(8, 8), kRed);
    EXPECT_EQ(f.At(9, 9), kWhite);
    EXPECT_EQ(f.At(2, 2), kWhite);
}

// Edges on half pixels round up, as control rectangles and clips do: rectangles filled, and
// images stretched, side by side meet on whole device pixels without an unpainted or blended
// column between them.
TEST(Canvas, ScaledFillsAndStretchesSideBySideMeetOnWholePixels) {
    // One table of drawing paths, so the same pixel checks run for both a plain fill and an image
    // stretch.
    struct Case {
        const char* what;
        void (*draw)(Canvas& canvas, const Rect& r, Color c);
    };
    const Case cases[] = {
        {"fill", [](Canvas& canvas, const Rect& r, Color c) { canvas.FillRect(r, c); }},
        {"stretch",
         [](Canvas& canvas, const Rect& r, Color c) {
             // A 2 x 2 image of solid c, so whichever source pixel the stretch samples, the result
             // is c.
             Surface image(2, 2);
             cairo_t* cr = cairo_create(image.Get());
             // cairo takes colour components from 0 to 1, hence the division by 255.
             cairo_set_source_rgb(cr, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0);
             cairo_paint(cr);
             cairo_destroy(cr);
             canvas.StretchSurface(image, {0, 0, 2, 2}, r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(32, 32);
        f.canvas->SetScale(1.5f, 1.5f);
        c.draw(*f.canvas, {1, 1, 3, 3}, kRed);   // 1.5..4.5: pixels 2..4
        c.draw(*f.canvas, {3, 1, 5, 3}, kBlue);  // 4.5..7.5: pixels 5..7
        // Column 1 lies left of the red edge at 1.5, which rounds up to 2.
        EXPECT_EQ(f.At(1, 2), kWhite);
        EXPECT_EQ(f.At(2, 2), kRed);
        EXPECT_EQ(f.At(4, 2), kRed);
        EXPECT_EQ(f.At(4, 3), kRed);
        EXPECT_EQ(f.At(5, 2), kBlue);
        EXPECT_EQ(f.At(5, 3), kBlue);
        EXPECT_EQ(f.At(7, 2), kBlue);
        EXPECT_EQ(f.At(7, 4), kBlue);
        // The blue right edge at 7.5 rounds up to 8, which is exclusive, so column 8 stays white.
        EXPECT_EQ(f.At(8, 2), kWhite);
        EXPECT_EQ(f.At(5, 4), kBlue);  // bottom 4.5 rounds to 5
        EXPECT_EQ(f.At(5, 5), kWhite);
    }
}

// A rounded outline is one device pixel wide at every scale, on the outermost pixels of the
// rectangle's first and last units, so that it does not crowd what the face holds.
TEST(Canvas, RoundedOutlinesAreOneDevicePixelWideAtEveryScale) {
    struct Case {
        float scale;
        int first, last;  // the outline's columns in device pixels
    };
    // Units 2 and 12: 2..3 and 12..13 at 1, 3..4.5 and 18..19.5 at 1.5, 4..6 and 24..26 at 2.
    for (const Case c : {Case{1.0f, 2, 12}, Case{1.5f, 3, 19}, Case{2.0f, 4, 25}}) {
        Fixture f(40, 40);
        f.canvas->SetScale(c.scale, c.scale);
        f.canvas->RoundRectOutline({2, 2, 12, 12}, kRed, 0);
        // A row or column halfway along the sides, clear of the rounded corners: 7, 10 (10.5
        // truncated) and 14.
        const int mid = static_cast<int>(7 * c.scale);
        // An outline column with white on both sides proves the line is exactly one device pixel
        // wide.
        EXPECT_EQ(f.At(c.first, mid), kRed) << c.scale;
        EXPECT_EQ(f.At(c.first + 1, mid), kWhite) << c.scale;
        EXPECT_EQ(f.At(c.first - 1, mid), kWhite) << c.scale;
        EXPECT_EQ(f.At(c.last, mid), kRed) << c.scale;
        EXPECT_EQ(f.At(c.last - 1, mid), kWhite) << c.scale;
        EXPECT_EQ(f.At(c.last + 1, mid), kWhite) << c.scale;
        EXPECT_EQ(f.At(mid, c.first), kRed) << c.scale;
        EXPECT_EQ(f.At(mid, c.first + 1), kWhite) << c.scale;
    }
}

// Dots sit on every other pixel of the outer edge, starting at the corner; the inside is left
// alone.
TEST(Canvas, DottedFrameAlternatesOnTheOuterPixels) {
    Fixture f;
    f.canvas->DottedFrame({0, 0, 8, 8}, kBlue);
    EXPECT_EQ(f.At(0, 0), kBlue);
    EXPECT_EQ(f.At(1, 0), kWhite);
    EXPECT_EQ(f.At(2, 0), kBlue);
    EXPECT_EQ(f.At(4, 4), kWhite);
}

// With false the first colour ends up on the right, column 63, and the second on the left; with
// true the first is at the top. The 240 threshold allows for interpolation at the ends.
TEST(Canvas, HorizontalGradientPutsTheFirstColourOnTheRight) {
    Fixture f(64, 4);
    f.canvas->GradientRect({0, 0, 64, 4}, kRed, kBlue, false);
    EXPECT_GT(RedOf(f.At(63, 1)), 240);
    EXPECT_GT(BlueOf(f.At(0, 1)), 240);
    Fixture v(4, 64);
    v.canvas->GradientRect({0, 0, 4, 64}, kRed, kBlue, true);
    EXPECT_GT(RedOf(v.At(1, 0)), 240);
    EXPECT_GT(BlueOf(v.At(1, 63)), 240);
}

// A line of zero length must leave its pixel white.
TEST(Canvas, SmoothLineBetweenEqualPointsDrawsNothing) {
    Fixture f;
    f.canvas->SmoothLine({4, 4}, {4, 4}, kRed);
    EXPECT_EQ(f.At(4, 4), kWhite);
    f.canvas->SmoothLine({0, 4}, {10, 4}, kRed);
    EXPECT_EQ(f.At(5, 4), kRed);  // a 1-unit line on integer coordinates is crisp
}

// A diagonal edge would give blended pixels if anti-aliased, so every pixel must be exactly red or
// white; (9, 9) lies beyond the edge x + y = 10.
TEST(Canvas, PolygonFillIsNotAntiAliased) {
    Fixture f;
    f.canvas->FillPolygon({{0, 0}, {10, 0}, {0, 10}}, kRed);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            Color c = f.At(x, y);
            EXPECT_TRUE(c == kRed || c == kWhite) << x << "," << y;
        }
    EXPECT_EQ(f.At(2, 2), kRed);
    EXPECT_EQ(f.At(9, 9), kWhite);
}

// With the last argument true the area outside the ellipse is filled: the corner turns red and the
// centre stays white.
TEST(Canvas, FillEllipseOutsideLeavesTheEllipse) {
    Fixture f(20, 20);
    f.canvas->FillEllipse({0, 0, 20, 20}, kRed, false, true);
    EXPECT_EQ(f.At(0, 0), kRed);
    EXPECT_EQ(f.At(10, 10), kWhite);
}

// Selection 0 fills square corners; selection 1 rounds only the top left, so that corner stays
// white while the other two checked corners are red.
TEST(Canvas, CornerSelectionZeroFillsThePlainRectangle) {
    Fixture f(20, 20);
    f.canvas->FillRoundRectPart({0, 0, 20, 20}, kRed, 0);
    EXPECT_EQ(f.At(0, 0), kRed);
    Fixture g(20, 20);
    g.canvas->FillRoundRectPart({0, 0, 20, 20}, kRed, 1);  // top left rounded only
    EXPECT_EQ(g.At(0, 0), kWhite);
    EXPECT_EQ(g.At(19, 0), kRed);
    EXPECT_EQ(g.At(0, 19), kRed);
}

// The clip set inside the inner buffer keeps the red fill to 0..3; once that buffer ends the clip
// is gone, so the blue fill at 6..7 shows. A third EndBuffer at depth 0 must leave the depth at 0.
TEST(Canvas, BuffersDrawIntoTheRetainedImageAndEachEndDropsTheClip) {
    Fixture f;
    f.canvas->BeginBuffer();
    f.canvas->BeginBuffer();
    f.canvas->ClipDeviceRect({0, 0, 4, 4});
    f.canvas->FillRect({0, 0, 8, 8}, kRed);
    f.canvas->EndBuffer();
    EXPECT_EQ(f.canvas->BufferDepth(), 1);
    f.canvas->FillRect({6, 6, 8, 8}, kBlue);  // the clip went with the inner end
    f.canvas->EndBuffer();
    EXPECT_EQ(f.canvas->BufferDepth(), 0);
    f.canvas->EndBuffer();  // unbalanced: ignored
    EXPECT_EQ(f.canvas->BufferDepth(), 0);
    // Flushing makes cairo's pending drawing reach the surface memory before pixels are read.
    cairo_surface_flush(f.surface.Get());
    EXPECT_EQ(f.At(1, 1), kRed);
    EXPECT_EQ(f.At(5, 5), kWhite);
    EXPECT_EQ(f.At(7, 7), kBlue);
}

// ResetClip removes the device clip, so the second fill reaches pixel 5, 5.
TEST(Canvas, DeviceClipAndReset) {
    Fixture f;
    f.canvas->ClipDeviceRect({0, 0, 4, 4});
    f.canvas->FillRect({0, 0, 16, 16}, kRed);
    EXPECT_EQ(f.At(3, 3), kRed);
    EXPECT_EQ(f.At(5, 5), kWhite);
    f.canvas->ResetClip();
    f.canvas->FillRect({0, 0, 16, 16}, kBlue);
    EXPECT_EQ(f.At(5, 5), kBlue);
}

TEST(Canvas, DeviceClipIsRelativeToTheCanvasOrigin) {
    // A child control paints on its window's image through a translated context.
    Surface s(16, 16);
    cairo_t* cr = cairo_create(s.Get());
    // The canvas origin moves to device 6, 6; the clip of 4 device pixels, not scaled by the scale
    // of 2, then covers 6..9 only.
    cairo_translate(cr, 6, 6);
    {
        Canvas c(cr);
        c.SetScale(2, 2);
        c.ClipDeviceRect({0, 0, 4, 4});
        c.FillRect({0, 0, 8, 8}, kRed);
    }
    cairo_destroy(cr);
    EXPECT_EQ(s.PixelAt(6, 6), kRed);
    EXPECT_EQ(s.PixelAt(9, 9), kRed);
    EXPECT_EQ(s.AlphaAt(10, 10), 0);
    EXPECT_EQ(s.AlphaAt(3, 3), 0);
}

// The clip set on the context before the Canvas was built survives ResetClip, so the fill stops
// before column 8.
TEST(Canvas, ResetClipKeepsTheClipTheCanvasWasGiven) {
    Surface s(16, 16);
    cairo_t* cr = cairo_create(s.Get());
    cairo_rectangle(cr, 0, 0, 8, 16);
    cairo_clip(cr);
    {
        Canvas c(cr);
        c.ClipDeviceRect({0, 0, 16, 16});
        c.ResetClip();
        c.FillRect({0, 0, 16, 16}, kRed);
    }
    cairo_destroy(cr);
    EXPECT_EQ(s.PixelAt(7, 1), kRed);
    EXPECT_EQ(s.AlphaAt(8, 1), 0);
}

// The image keeps its shape and is centred in the rectangle less the margin on every side,
// shrinking only when it does not fit. In 30 x 30 the 26 pixels free hold 24, giving 3..27. In 20
// x 40 only 16 are free across, so it becomes 16 x 16 at 2..18 and 12..28.
TEST(Canvas, ImagePlacement) {
    struct Case {
        Rect r;
        int w, h, margin;
        Rect want;
    };
    const Case cases[] = {
        {{0, 0, 30, 30}, 24, 24, 2, {3, 3, 27, 27}},
        {{0, 0, 20, 40}, 24, 24, 2, {2, 12, 18, 28}},
        {{10, 10, 60, 30}, 24, 24, 2, {27, 12, 43, 28}},
    };
    for (const Case& c : cases) EXPECT_EQ(Canvas::PlaceImage(c.r, c.w, c.h, c.margin), c.want);
}

// Each of the two source pixels covers four destination columns, so column 3 is red and 4 blue
// with no blend between them.
TEST(Canvas, StretchIsNearestNeighbour) {
    Surface src(2, 1);
    {
        cairo_t* cr = cairo_create(src.Get());
        Canvas c(cr);
        c.FillRect({0, 0, 1, 1}, kRed);
        c.FillRect({1, 0, 2, 1}, kBlue);
        cairo_destroy(cr);
    }
    Fixture f(8, 2);
    f.canvas->StretchSurface(src, {0, 0, 2, 1}, {0, 0, 8, 2});
    EXPECT_EQ(f.At(3, 1), kRed);
    EXPECT_EQ(f.At(4, 0), kBlue);
}

TEST(Canvas, TransparentBlitSkipsTheKeyColour) {
    std::uint8_t bgr[8] = {0, 0, 0, 0, 0, 255, 0, 0};  // black, then red; stride 8
    Surface src = Surface::FromBgr24(bgr, 2, 1);
    Fixture f(2, 1);
    // Pixels equal to the key colour, black here, are not copied, so the white below them stays.
    f.canvas->TransparentBlit(src, {0, 0, 2, 1}, Rgb(0, 0, 0));
    EXPECT_EQ(f.At(0, 0), kWhite);
    EXPECT_EQ(f.At(1, 0), kRed);
}

TEST(Canvas, Blit24IsOneToOneInDevicePixels) {
    // Bytes are blue, green, red, so 255 first is blue.
    std::uint8_t bgr[4] = {255, 0, 0, 0};  // one blue pixel
    Fixture f(8, 8);
    f.canvas->SetScale(2.0f, 2.0f);
    // Position 1, 1 in units is device 2, 2 at scale 2, and the one source pixel covers one device
    // pixel only, so 3, 3 stays white.
    f.canvas->Blit24(bgr, 1, 1, {1, 1});
    EXPECT_EQ(f.At(2, 2), kBlue);
    EXPECT_EQ(f.At(3, 3), kWhite);
}

TEST(Fonts, TheUiFontIsDrawnWithDejaVuSans) {
    ASSERT_TRUE(InstallFontAliases());
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Trebuchet MS"));
    // The pattern goes through fontconfig's configured and default substitutions before matching,
    // which is where the installed aliases take effect.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_STREQ(reinterpret_cast<const char*>(family), "DejaVu Sans");
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}

TEST(Fonts, TextMetricsAreStable) {
    Fixture f(200, 40);
    int w = 0, h = 0;
    f.canvas->MeasureText(u"OK", FontSpec{-12, 400}, &w, &h, false);
    // Loose bounds, so the test does not depend on exact glyph metrics.
    EXPECT_GT(w, 10);
    EXPECT_LT(w, 30);
    EXPECT_GE(h, 12);
    int bold_w = 0;
    f.canvas->MeasureText(u"OK", FontSpec{-12, 700}, &bold_w, &h, false);
    EXPECT_GT(bold_w, w);
    // Preset to 5 so the check proves an empty string writes a width of 0.
    int empty_w = 5;
    f.canvas->MeasureText(u"", FontSpec{}, &empty_w, &h, false);
    EXPECT_EQ(empty_w, 0);
    f.canvas->DrawText(u"Cancel", FontSpec{}, {0, 0, 200, 40}, Rgb(0, 0, 0), TextAlign::Center,
                       false);
    // Counting dark pixels shows the text was drawn without depending on glyph shapes.
    int dark = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y) dark += RedOf(f.At(x, y)) < 128;
    EXPECT_GT(dark, 20);
}

TEST(ColorManagement, SrgbDisplayIsNearIdentity) {
    auto t = ColorTransform::SrgbToProfile(MakeSrgbProfile());
    ASSERT_NE(t, nullptr);
    // The fourth byte pads each pixel to the stride of 4; each colour channel must stay within 1.
    std::uint8_t px[4] = {10, 128, 240, 0};
    std::uint8_t out[4] = {};
    ASSERT_TRUE(t->Apply(px, out, 1, 1, 4));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], px[i], 1);
}

// With a gamma 1.0 profile, sRGB 128 is about 0.216 linear, which is 55 of 255; converting back
// returns close to 128.
TEST(ColorManagement, LinearDisplayDarkensMidGrey) {
    auto to_linear = ColorTransform::SrgbToProfile(MakeGammaProfile(1.0));
    ASSERT_NE(to_linear, nullptr);
    std::uint8_t px[3] = {128, 128, 128};
    ASSERT_TRUE(to_linear->Apply(px, px, 1, 1, 3));  // in place
    EXPECT_NEAR(px[0], 55, 2);
    auto back = ColorTransform::ProfileToSrgb(MakeGammaProfile(1.0));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->Apply(px, px, 1, 1, 3));
    EXPECT_NEAR(px[1], 128, 2);
}

// An empty profile and 300 repeated bytes give no transform. The table still records id 1 with no
// transform, a later Add for that id does not replace it, and Apply refuses a row of 2 pixels
// whose stride is shorter than the row.
TEST(ColorManagement, BadProfilesGiveNoTransformAndAreNotRetried) {
    EXPECT_EQ(ColorTransform::SrgbToProfile({}), nullptr);
    EXPECT_EQ(ColorTransform::ProfileToSrgb(std::vector<std::uint8_t>(300, 7)), nullptr);
    MonitorProfiles table;
    table.Add(1, std::vector<std::uint8_t>(300, 7));
    EXPECT_TRUE(table.Has(1));
    EXPECT_EQ(table.Find(1), nullptr);
    table.Add(1, MakeSrgbProfile());  // an entry is never replaced
    EXPECT_EQ(table.Find(1), nullptr);
    table.Add(2, MakeGammaProfile(1.8));
    EXPECT_NE(table.Find(2), nullptr);
    std::uint8_t px[3] = {1, 2, 3};
    EXPECT_FALSE(table.Find(2)->Apply(px, px, 2, 1, 3));  // stride shorter than the row
}

}  // namespace
}  // namespace platform::draw
