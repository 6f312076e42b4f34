#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
    EXPECT_EQ(PixelAt(window, 0, 0), 0xC83C1Eu);    // red 200, green 60, blue 30, unchanged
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

// At 144 dpi a unit is a pixel and a half: tiles that meet on an odd unit meet inside a device
// pixel. A uniform picture drawn tile by tile shows no seam there, stretched (fit zoom) or one
// to one (100 %), across and down.
TEST(PreviewDrawing, TilesMeetWithoutASeamAtAPixelAndAHalfPerUnit) {
    g_DpiScaleX = g_DpiScaleY = 1.5f;
    const int edges[] = {0, 33, 67, 101, 135};  // tile edges in units, odd ones included
    for (const bool stretched : {true, false}) {
        platform::draw::Surface window(210, 210);
        std::vector<std::unique_ptr<CViewImageRGB>> tiles;
        {
            cairo_t* cr = cairo_create(window.Get());
            WinControlDC draw(nullptr, cr);
            draw.ApplyDpiTransform();
            draw.FillRect({0, 0, 140, 140}, 0x808080);  // the preview's grey background
            for (int row = 0; row + 1 < 5; ++row)
                for (int col = 0; col + 1 < 5; ++col) {
                    const float l = static_cast<float>(edges[col]);
                    const float t = static_cast<float>(edges[row]);
                    const float r = static_cast<float>(edges[col + 1]);
                    const float b = static_cast<float>(edges[row + 1]);
                    // Fit zoom draws a 4 x 2 tile over the cell; 100 % a tile of the cell's
                    // own size.
                    auto image = Tile(30, 60, 200);
                    if (!stretched) {
                        image = std::make_unique<CViewImageRGB>();
                        image->width = static_cast<int32_t>(r - l);
                        image->height = static_cast<int32_t>(b - t);
                        image->CreateTilesOfSize(image->width, image->height, false);
                        SKAPIEX::CImageTile* tile = image->GetTile(0);
                        for (int y = 0; y < image->height; ++y)
                            for (int x = 0; x < image->width; ++x) {
                                uint8_t* p = tile->pixels + y * tile->GetStride() + x * 3;
                                p[0] = 30, p[1] = 60, p[2] = 200;
                            }
                    }
                    DrawProviderTile(nullptr, draw, image->ViewTile(0), RectF{l, t, r, b}, false);
                    tiles.push_back(std::move(image));
                }
            cairo_destroy(cr);
        }
        int seams = 0;
        for (int y = 0; y < 202; ++y)
            for (int x = 0; x < 202; ++x) seams += PixelAt(window, x, y) != 0xC83C1Eu;
        EXPECT_EQ(seams, 0) << (stretched ? "fit zoom" : "100 %");
    }
    g_DpiScaleX = g_DpiScaleY = 1.0f;
}

}  // namespace
