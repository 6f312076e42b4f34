// The window drawer's device bitmaps: a tile converted once into its bitmap and shown again
// from it, one to one or stretched.
#include "toolkit/draw/win_control_dc.h"

#include <gtest/gtest.h>

#include "platform/draw/canvas.h"
#include "toolkit/generic_control.h"

namespace {

struct ManagedControl : CGenericControl {
    ManagedControl() : CGenericControl(nullptr, u"") {}
    bool IsColorManaged() const override { return true; }
};

// A window image and a drawer on it.
struct Target {
    explicit Target(CGenericControl* context) : image(8, 8) {
        cr = cairo_create(image.Get());
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        draw = std::make_unique<WinControlDC>(context, cr);
    }
    ~Target() {
        draw.reset();
        cairo_destroy(cr);
    }
    COLORREF At(int x, int y) {
        cairo_surface_flush(image.Get());
        return image.PixelAt(x, y);
    }
    platform::draw::Surface image;
    cairo_t* cr;
    std::unique_ptr<WinControlDC> draw;
};

// A 2 x 2 tile: red, green / blue, grey (blue-green-red rows, stride 8).
const std::uint8_t kTile[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 128, 128, 128, 0, 0};

TEST(WinControlDCBitmaps, ATileIsConvertedOnceAndShownFromItsBitmapAfterwards) {
    constexpr int kMonitor = 77;
    g_MonitorProfiles.Add(kMonitor, platform::draw::MakeGammaProfile(1.0));
    ManagedControl control;
    control.SetMonitor(kMonitor);
    Target t(&control);
    HBITMAP b = t.draw->CreateDibSection({0, 0, 2, 2});
    ASSERT_NE(b, nullptr);
    ASSERT_NE(t.draw->CreateMemoryDC(b), nullptr);
    EXPECT_EQ(t.draw->CreateMemoryDC(b), nullptr);  // one bitmap at a time
    t.draw->DrawBitmapColorManaged(kTile, 2, 2, {0, 0}, nullptr, 0);
    t.draw->StretchBlit({0, 0, 2, 2}, {3.2f, 1.4f, 5.2f, 3.4f});  // same size: truncated place
    EXPECT_EQ(t.At(3, 1), platform::draw::Rgb(255, 0, 0));
    EXPECT_EQ(t.At(4, 1), platform::draw::Rgb(0, 255, 0));
    EXPECT_EQ(t.At(3, 2), platform::draw::Rgb(0, 0, 255));
    EXPECT_NEAR(t.At(4, 2) & 0xFF, 55, 2);  // converted for the linear monitor
    EXPECT_EQ(t.At(2, 1), platform::draw::Rgb(255, 255, 255));

    // Shown again, doubled: nothing is converted again, each pixel becomes a 2 x 2 block.
    Target again(nullptr);
    ASSERT_NE(again.draw->CreateMemoryDC(b), nullptr);
    again.draw->StretchBlit({0, 0, 2, 2}, {0.6f, 0.4f, 4.6f, 4.4f});  // stretched: rounded place
    EXPECT_EQ(again.At(1, 0), platform::draw::Rgb(255, 0, 0));
    EXPECT_EQ(again.At(2, 1), platform::draw::Rgb(255, 0, 0));
    EXPECT_EQ(again.At(3, 1), platform::draw::Rgb(0, 255, 0));
    EXPECT_EQ(again.At(1, 3), platform::draw::Rgb(0, 0, 255));
    EXPECT_EQ(again.At(0, 0), platform::draw::Rgb(255, 255, 255));
    EXPECT_EQ(again.At(1, 4), platform::draw::Rgb(255, 255, 255));

    WinControlDC releaser(nullptr, nullptr);  // the viewer's drawer without a context
    releaser.DeleteGdiObject(b);
    EXPECT_EQ(releaser.CreateDibSection({0, 0, 0, 5}), nullptr);
}

TEST(WinControlDCBitmaps, DrawingOnTheWindowConvertsThroughTheSameTransform) {
    ManagedControl control;
    control.SetMonitor(78);
    g_MonitorProfiles.Add(78, platform::draw::MakeGammaProfile(1.0));
    Target t(&control);
    t.draw->DrawBitmapColorManaged(kTile, 2, 2, {5, 5}, nullptr, 0);
    EXPECT_EQ(t.At(5, 5), platform::draw::Rgb(255, 0, 0));
    EXPECT_NEAR(t.At(6, 6) & 0xFF, 55, 2);
    EXPECT_EQ(t.At(7, 7), platform::draw::Rgb(255, 255, 255));
    t.draw->StretchBlit({0, 0, 2, 2}, {0, 0, 2, 2});  // no bitmap selected: nothing drawn
    EXPECT_EQ(t.At(0, 0), platform::draw::Rgb(255, 255, 255));
}

}  // namespace
