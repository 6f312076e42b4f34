/*
 * Tests the skin colour sample box and the colour bed by sending their tile drawing to a host that
 * records it. The fixture installs TileCapture as the viewer host for each test and removes it
 * afterwards. Each DrawTile call therefore adds one entry to drawn, holding the tile's size, its
 * destination rectangle and its pixels packed without row padding. Sample box tests compare either
 * the recorded draw calls or the captured tile with HslToRgb colours. Bed tests paint a ramp that
 * varies with position and check tile remaking, the cases that draw nothing, and image assignment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filterwindow/color_bed.h"
#include "filterwindow/filter_sliders.h"
#include "tests/viewer/viewer_fixtures.h"
#include "toolkit/draw/recording_draw.h"
#include "viewer/viewer_host.h"

namespace {

// Keeps what each drawn tile held: its size, destination and pixels.
struct TileCapture : viewer_test::PixelReadingHost {
    struct Drawn {
        int width = 0, height = 0;
        float destination[4] = {};
        std::vector<uint8_t> pixels;  // blue-green-red, rows of width x 3
        bool refresh = false;
    };
    std::vector<Drawn> drawn;

    void DrawTile(ControlDraw&, CViewImageTileBase* tile, const uint8_t*, const float d[4],
                  bool refresh) override {
        Drawn out;
        out.width = tile->GetWidth();
        out.height = tile->GetHeight();
        for (int i = 0; i < 4; ++i) out.destination[i] = d[i];
        // Tile rows are RowBytes apart, so each row is read from its own stride offset and only
        // width x 3 bytes are kept; pixel (x, y) then starts at (y x width + x) x 3.
        const int64_t stride = SKAPIEX::RRGGBB8Info::RowBytes(out.width);
        for (int y = 0; y < out.height; ++y)
            out.pixels.insert(out.pixels.end(), tile->GetPixels() + y * stride,
                              tile->GetPixels() + y * stride + out.width * 3);
        out.refresh = refresh;
        drawn.push_back(out);
    }
};

struct ColorBedTest : ::testing::Test {
    TileCapture host;
    // The host is set before anything paints, and reset in the destructor so no later test reaches
    // this destroyed host.
    ColorBedTest() { SetViewerHost(&host); }
    ~ColorBedTest() override { SetViewerHost(nullptr); }
};

// Every pixel of a captured tile in the colour; red in bits 0-7 as the colour is given.
bool AllPixels(const TileCapture::Drawn& d, COLORREF c) {
    // The i + 2 bound keeps a trailing partial triple from being read; bytes are stored blue,
    // green, red, so index i + 2 is compared with the low byte of the colour.
    for (size_t i = 0; i + 2 < d.pixels.size(); i += 3)
        if (d.pixels[i + 2] != (c & 0xFF) || d.pixels[i + 1] != ((c >> 8) & 0xFF) ||
            d.pixels[i] != ((c >> 16) & 0xFF))
            return false;
    // An empty capture fails instead of passing vacuously.
    return !d.pixels.empty();
}

// Formats a call as name, rectangle as left,top,right,bottom and the colour in decimal, matching
// the entries of draw.calls that it is compared with.
std::string Call(const char* name, const Rect& r, COLORREF c) {
    return std::string(name) + " (" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ") " + std::to_string(c);
}

TEST_F(ColorBedTest, SampleBoxShowsBlackUntilGivenASkinColour) {
    CSkinColorSampleBox box(nullptr, u"");
    EXPECT_EQ(box.GetWidth(), 20);
    EXPECT_EQ(box.GetHeight(), 20);
    EXPECT_TRUE(box.IsNoSkinColor());
    box.SetRect({0, 0, 20, 20});
    RecordingDraw draw;
    box.Paint(draw);
    // With no sample, the box draws a grey outline on its full rectangle and a black fill inset by
    // one pixel, inside one buffer, and no tile.
    const std::vector<std::string> expected = {
        "BeginBuffer", Call("RectOutline", {0, 0, 20, 20}, draw.GetBrightnessGrey()),
        Call("FillRect", {1, 1, 19, 19}, 0x000000), "EndBuffer"};
    EXPECT_EQ(draw.calls, expected);
    EXPECT_TRUE(host.drawn.empty());

    // A colour flagged as no skin colour keeps the black square.
    box.SetSample(10, 200, 120, true);
    draw.calls.clear();
    box.Paint(draw);
    EXPECT_EQ(draw.calls, expected);
}

TEST_F(ColorBedTest, SampleBoxPaintsItsColourThroughTheTileDrawing) {
    struct Case {
        int h, s, l;
        COLORREF rgb;
    };
    // Hue 0, saturation 255, luminance 127; and a saturation of 0: the grey of the luminance.
    const COLORREF red = HslToRgb(0, 65280, 32512);
    for (const Case& c : {Case{0, 255, 127, red}, Case{30, 0, 100, HslToRgb(0, 0, 25600)}}) {
        host.drawn.clear();
        CSkinColorSampleBox box(nullptr, u"");
        box.SetRect({0, 0, 20, 20});
        box.SetSample(c.h, c.s, c.l, false);
        RecordingDraw draw;
        box.Paint(draw);
        ASSERT_EQ(host.drawn.size(), 1u);
        const TileCapture::Drawn& d = host.drawn[0];
        // The tile fills the inside of the outline: 20 - 2 = 18 each way, placed at (1,1)-(19,19).
        EXPECT_EQ(d.width, 18);
        EXPECT_EQ(d.height, 18);
        EXPECT_TRUE(d.refresh);
        EXPECT_FLOAT_EQ(d.destination[0], 1);
        EXPECT_FLOAT_EQ(d.destination[1], 1);
        EXPECT_FLOAT_EQ(d.destination[2], 19);
        EXPECT_FLOAT_EQ(d.destination[3], 19);
        EXPECT_TRUE(AllPixels(d, c.rgb)) << c.h << " " << c.s << " " << c.l;
        if (c.s == 0) {
            // 0x646464 is 100 in every channel, the grey of luminance byte 100.
            EXPECT_EQ(c.rgb, 0x646464u);
        }
    }
}

// A bed whose colour depends on the position: hue along x, luminance along y.
struct RampBed : CGenericHSLColorBed {
    // Hue rises 1000 per column and luminance 1000 per row from 10000, so the last pixel shows
    // which size the tile was built for.
    void GetHSLAt(const Rect&, int32_t x, int32_t y, uint32_t* h, uint32_t* s,
                  uint32_t* l) override {
        *h = static_cast<uint32_t>(x) * 1000;
        *s = 40000;
        *l = 10000 + static_cast<uint32_t>(y) * 1000;
    }
};

TEST_F(ColorBedTest, ABedRemakesItsTileWheneverTheRectangleChangesSize) {
    RampBed bed;
    RecordingDraw draw;
    // Small, then larger (which used to write past the first buffer), then smaller again.
    const Rect rects[] = {{5, 7, 15, 17}, {0, 0, 40, 30}, {2, 3, 8, 6}, {2, 3, 8, 6}};
    for (const Rect& r : rects) {
        host.drawn.clear();
        bed.Paint(draw, r);
        ASSERT_EQ(host.drawn.size(), 1u);
        const TileCapture::Drawn& d = host.drawn[0];
        EXPECT_EQ(d.width, r.Width());
        EXPECT_EQ(d.height, r.Height());
        EXPECT_EQ(bed.GetImage()->TileCount(), 1);
        EXPECT_EQ(bed.GetImage()->width, r.Width());
        EXPECT_FLOAT_EQ(d.destination[0], static_cast<float>(r.left));
        EXPECT_FLOAT_EQ(d.destination[3], static_cast<float>(r.bottom));
        // The last pixel is the ramp's colour at the far corner.
        const COLORREF last = HslToRgb(static_cast<uint32_t>(r.Width() - 1) * 1000, 40000,
                                       10000 + static_cast<uint32_t>(r.Height() - 1) * 1000);
        // The last triple is the bottom-right pixel; its red and blue bytes sit at offsets 2 and
        // 0.
        const size_t i = d.pixels.size() - 3;
        EXPECT_EQ(d.pixels[i + 2], last & 0xFF);
        EXPECT_EQ(d.pixels[i], (last >> 16) & 0xFF);
    }
}

TEST_F(ColorBedTest, NothingIsDrawnWithoutADrawingHostOrArea) {
    RampBed bed;
    RecordingDraw draw;
    // A zero-width rectangle draws nothing; afterwards, with no host, even a valid rectangle draws
    // nothing and leaves no tile.
    bed.Paint(draw, {0, 0, 0, 10});
    EXPECT_TRUE(draw.calls.empty());
    SetViewerHost(nullptr);
    bed.Paint(draw, {0, 0, 10, 10});
    EXPECT_TRUE(draw.calls.empty());
    EXPECT_EQ(bed.GetImage()->TileCount(), 0);
}

TEST_F(ColorBedTest, AssignedImagesAreCopiedIntoTilesOfTheBedsOwn) {
    RampBed source;
    RecordingDraw draw;
    source.Paint(draw, {0, 0, 6, 4});
    RampBed bed;
    bed.AssignImage(*source.GetImage());
    ASSERT_EQ(bed.GetImage()->TileCount(), 1);
    // The copy must be a different tile holding the same rows, compared row by row at each tile's
    // own stride, 6 x 3 bytes per row.
    EXPECT_NE(bed.GetImage()->GetTile(0), source.GetImage()->GetTile(0));
    EXPECT_EQ(bed.GetImage()->width, 6);
    const SKAPIEX::CImageTile* copy = bed.GetImage()->GetTile(0);
    const SKAPIEX::CImageTile* original = source.GetImage()->GetTile(0);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(copy->pixels + y * copy->GetStride(),
                                 original->pixels + y * original->GetStride(), 6 * 3))
            << y;
}

}  // namespace
