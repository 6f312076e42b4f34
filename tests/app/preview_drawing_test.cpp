#include <gtest/gtest.h>

#include <memory>

#include "app/preview_bridge.h"
#include "platform/draw/canvas.h"
#include "toolkit/draw/win_control_dc.h"
#include "viewer/display/view_image.h"

namespace {

// A 4 x 2 display tile of one blue-green-red colour.
std::unique_ptr<CViewImageRGB> Tile(uint8_t b, uint8_t g, uint8_t r) {
    auto image = std::make_unique<CViewImageRGB>();
    image->width = 4;
    image->height = 2;
    image->CreateTilesOfSize(4, 2, false);
    SKAPIEX::CImageTile* t = image->GetTile(0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = t->pixels + y * t->GetStride() + x * 3;
            p[0] = b, p[1] = g, p[2] = r;
        }
    return image;
}

uint32_t PixelAt(platform::draw::Surface& s, int x, int y) {
    cairo_surface_flush(s.Get());
    auto* data = cairo_image_surface_get_data(s.Get());
    return reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(s.Get()))[x] &
           0xFFFFFF;
}

TEST(PreviewDrawing, TileBitmapIsMadeOnceAndStretched) {
    platform::draw::Surface window(40, 20);
    auto image = Tile(30, 60, 200);
    CViewImageTileBase* tile = image->ViewTile(0);
    {
        cairo_t* cr = cairo_create(window.Get());
        WinControlDC draw(nullptr, cr);
        DrawProviderTile(nullptr, draw, tile, RectF{0, 0, 40, 20}, false);
        CTileBitmap* first = tile->GetBitmap(0);
        ASSERT_NE(first, nullptr);
        // Later paints reuse the bitmap: new pixels show only after it is released.
        image->GetTile(0)->pixels[0] = 255;
        DrawProviderTile(nullptr, draw, tile, RectF{0, 0, 40, 20}, false);
        EXPECT_EQ(tile->GetBitmap(0), first);
        cairo_destroy(cr);
    }
    EXPECT_EQ(PixelAt(window, 0, 0), 0xC83C1Eu);   // red 200, green 60, blue 30, unchanged
    EXPECT_EQ(PixelAt(window, 39, 19), 0xC83C1Eu);  // stretched over the destination
    {
        cairo_t* cr = cairo_create(window.Get());
        WinControlDC draw(nullptr, cr);
        DrawProviderTile(nullptr, draw, tile, RectF{0, 0, 40, 20}, true);  // made afresh
        cairo_destroy(cr);
    }
    EXPECT_EQ(PixelAt(window, 0, 0), 0xC83CFFu);
    // A drawer without device bitmaps draws nothing and caches nothing.
    auto other = Tile(1, 2, 3);
    struct Plain : WinControlDC {
        Plain() : WinControlDC(nullptr, nullptr) {}
        HBITMAP CreateDibSection(const Rect&) override { return nullptr; }
    } plain;
    DrawProviderTile(nullptr, plain, other->ViewTile(0), RectF{0, 0, 4, 2}, false);
    EXPECT_EQ(other->ViewTile(0)->GetBitmap(0), nullptr);
}

}  // namespace
