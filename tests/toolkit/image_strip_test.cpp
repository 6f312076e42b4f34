/*
 * Tests the image strip's paging and button layout, its background thumbnail loading and click
 * selection, and the touch slider's mapping between values and pixels. Loader logs every preview
 * the strip requests and reports one as loaded only when the test sets its flag. Source builds 48
 * x 32 thumbnails, logs each rect DrawThumbnail receives, and receives the strip's action codes as
 * its main window. RecordingDraw stores draw calls as strings, so tests can count them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compute/tiled_image.h"
#include "engine/values/value_list.h"
#include "toolkit/draw/recording_draw.h"
#include "toolkit/image_strip.h"
#include "toolkit/touch_slider.h"
#include "toolkit/value_holder.h"

namespace {

// A loader whose loads end when the test says, and an application that makes 48 x 32
// thumbnails and records what the strip asks of it.
struct Loader : CImageLoad {
    std::vector<int32_t> asked;
    std::vector<bool> loaded = std::vector<bool>(8, false);
    bool IsPreviewLoaded(int32_t i) override { return loaded[size_t(i)]; }
    void LoadPreviewAsync(int32_t i, CImageLoadHandler*) override { asked.push_back(i); }
    void CancelPreviewLoad(int32_t) override {}
    void ForgetHandler(CImageLoadHandler*) override {}
};

struct Source : CImageStripSource, CControlActionHandler {
    std::vector<RectF> drawn;
    std::vector<ControlActionCode> actions;
    bool tileless = false;
    SKAPIEX::CImage* CreateImageForIndex(int32_t) override { return new SKAPIEX::CImage(); }
    SKAPIEX::CImage* MakeThumbnail(const SKAPIEX::CImage*, int32_t) override {
        auto* image = new SKAPIEX::CImage();
        image->width = 48;
        image->height = 32;
        image->channels = 3;
        image->bitsPerPixel = 24;
        image->tileFormat = 1;
        // With tileless set, the thumbnail has no tiles, and the strip then draws nothing for it.
        if (!tileless) image->CreateTilesOfSize(48, 32, false);
        return image;
    }
    bool HasImageRecord(int32_t) override { return true; }
    std::u16string ImageName(int32_t i) override { return u"photo" + std::u16string(1, u'0' + i); }
    void DrawThumbnail(ControlDraw&, int32_t, SKAPIEX::CImage*, const RectF& d) override {
        drawn.push_back(d);
    }
    CControlActionHandler* MainWindow() override { return this; }
    bool OnControlAction(CGenericControl*, void*, ControlActionCode code) override {
        actions.push_back(code);
        return true;
    }
};

TEST(ImageStrip, PagingAndLayout) {
    CImgBtnContainer strip(nullptr, u"");
    // In a 110 x 300 strip, each button is 96 x 96 at x 7, with tops at 0, 102 and 204, so three
    // fit. Buttons below the bottom edge or past the item count get the rect -1, -1, -1, -1.
    strip.SetItemCount(5);
    strip.SetRect({0, 0, 110, 300});
    EXPECT_EQ(strip.GetVisibleCount(), 3);
    EXPECT_EQ(strip.Button(0)->GetRect(), (Rect{7, 0, 103, 96}));
    EXPECT_EQ(strip.Button(2)->GetRect(), (Rect{7, 204, 103, 300}));
    EXPECT_EQ(strip.Button(3)->GetRect(), (Rect{-1, -1, -1, -1}));  // past the bottom
    EXPECT_EQ(strip.Button(5)->GetRect(), (Rect{-1, -1, -1, -1}));  // no such item
    // Paging forward adds the visible count only while the result stays below the item count: 0 +
    // 3 = 3 moves, but 3 + 3 = 6 does not.
    strip.PageForward();
    EXPECT_EQ(strip.Button(0)->GetItemIndex(), 3);
    strip.PageForward();  // 3 + 3 is not below 5
    EXPECT_EQ(strip.Button(0)->GetItemIndex(), 3);
    EXPECT_FALSE(strip.IsItemShown(1));
    strip.PageBack();
    EXPECT_EQ(strip.Button(0)->GetItemIndex(), 0);
    EXPECT_TRUE(strip.IsItemShown(2));
    EXPECT_FALSE(strip.IsItemShown(3));
}

TEST(ImageStrip, ThumbnailsLoadInTheBackgroundAndClicksSelect) {
    Loader loader;
    Source source;
    CImgBtnContainer strip(nullptr, u"");
    strip.SetItemCount(5);
    strip.SetLoader(&loader);
    strip.SetSource(&source);
    strip.SetRect({0, 0, 110, 300});
    RecordingDraw draw;
    // While no thumbnail is ready, drawing a button asks the loader for that item and draws
    // nothing.
    strip.Button(1)->DrawContent(draw, {7, 102, 103, 198});
    EXPECT_EQ(loader.asked, (std::vector<int32_t>{1}));  // asked for, nothing drawn yet
    EXPECT_TRUE(source.drawn.empty());
    loader.loaded[1] = true;
    // Once the preview is loaded, OnImageLoaded makes and stores the thumbnail that the next draw
    // uses.
    strip.OnImageLoaded(1);
    ASSERT_NE(strip.Thumbnail(1), nullptr);
    strip.Button(1)->DrawContent(draw, {7, 102, 103, 198});
    ASSERT_EQ(source.drawn.size(), 1u);
    // Wider than high: the width less 2 on each side, centred vertically.
    const RectF d = source.drawn[0];
    // Content 7..103 inset by 2 gives 9..101, 92 wide. The height 32 * 92 / 48 is about 61.3, its
    // truncated half is 30, so the thumbnail is 60 high around the middle (102 + 198) / 2 = 150.
    EXPECT_FLOAT_EQ(d.left, 9.0f);
    EXPECT_FLOAT_EQ(d.right, 101.0f);
    EXPECT_FLOAT_EQ(d.bottom - d.top, 60.0f);  // 2 x truncate(32 x 92 / 48 / 2)
    EXPECT_FLOAT_EQ(d.top, 150.0f - 30.0f);

    // A thumbnail without tiles draws nothing.
    source.tileless = true;
    loader.loaded[2] = true;
    strip.OnImageLoaded(2);
    strip.Button(2)->DrawContent(draw, {7, 204, 103, 300});
    EXPECT_EQ(source.drawn.size(), 1u);
    // A thumbnail for an index outside the items is not kept.
    strip.StoreThumbnail(9, new SKAPIEX::CImage());
    EXPECT_EQ(strip.Thumbnail(9), nullptr);

    // A click selects the item, checks its button and sends one action code to the source's main
    // window.
    strip.Button(2)->OnClick({10, 210});
    EXPECT_EQ(strip.GetSelected(), 2);
    EXPECT_TRUE(strip.Button(2)->IsChecked());
    EXPECT_EQ(source.actions, (std::vector<ControlActionCode>{1481}));
    strip.PageForward();  // button 0 now shows item 3; a hidden item's click does nothing
    strip.Button(3)->OnClick({0, 0});
    EXPECT_EQ(strip.GetSelected(), 2);
}

TEST(TouchSlider, MappingOverItsThumb) {
    int32_t value = 0;
    CValueHolder holder(&value, 0);
    holder.SetOwnMinimum(0);
    holder.SetOwnMaximum(100);
    CGenericControl host(nullptr, u"");
    host.SetRect({0, 0, 114, 26});
    CSliderBarTouch bar(&host, &holder);
    bar.SetRect({0, 0, 114, 26});
    // With range 0..100 on a 114-pixel bar, values map to pixels 7..107, one pixel per unit.
    // Pixels outside that span clamp to 0 or 100.
    EXPECT_EQ(bar.GetKnobWidth(), 18);
    EXPECT_EQ(bar.ValueToPixel(0), 7);
    EXPECT_EQ(bar.ValueToPixel(100), 107);
    EXPECT_EQ(bar.ValueToPixel(50), 57);
    EXPECT_EQ(bar.PixelToValue(7), 0);
    EXPECT_EQ(bar.PixelToValue(107), 100);
    EXPECT_EQ(bar.PixelToValue(200), 100);
    EXPECT_EQ(bar.PixelToValue(-50), 0);
    RecordingDraw draw;
    bar.Paint(draw);
    int ellipses = 0;
    // Counts the draw calls whose names start with FillEllipse. Only one is expected, the knob.
    for (const std::string& c : draw.calls) ellipses += c.rfind("FillEllipse", 0) == 0;
    EXPECT_EQ(ellipses, 1);
}

}  // namespace
