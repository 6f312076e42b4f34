#pragma once
// Small display images for the viewer tests: a picture cut into a tile grid and filled by a
// pixel function, and a reader of single pixels by image coordinates.
#include <cstdint>
#include <functional>
#include <memory>

#include "viewer/display/view_image.h"
#include "viewer/viewer_host.h"

namespace viewer_test {

using PixelFn = std::function<uint8_t(int x, int y, int channel)>;

// A display image of width x height with tiles of tileW x tileH, filled by fn and ready.
template <class Image>
std::unique_ptr<Image> MakePicture(int width, int height, int tileW, int tileH, const PixelFn& fn) {
    auto image = std::make_unique<Image>();
    constexpr int C = Image::PixelInfo::kChannels;
    image->width = width;
    image->height = height;
    image->channels = C;
    image->bitsPerPixel = 8 * C;
    image->CreateTilesOfSize(tileW, tileH, false);
    for (SKAPIEX::CImageTile* tile : image->tiles) {
        for (int y = tile->top; y < tile->bottom; ++y)
            for (int x = tile->left; x < tile->right; ++x)
                for (int c = 0; c < C; ++c)
                    tile->pixels[(y - tile->top) * tile->GetStride() + (x - tile->left) * C + c] =
                        fn(x, y, c);
        tile->ready = true;
    }
    return image;
}

// Byte `channel` of the pixel at image coordinates (x, y); -1 where no tile holds it.
inline int PixelOf(const SKAPIEX::CImage& image, int x, int y, int channel) {
    const int C = image.channels;
    for (const SKAPIEX::CImageTile* t : image.tiles)
        if (x >= t->left && x < t->right && y >= t->top && y < t->bottom)
            return t->pixels[(y - t->top) * t->GetStride() + (x - t->left) * C + channel];
    return -1;
}

// A viewer host that draws nothing, runs no filter and reads 3-byte pixels as the data provider
// does: the first byte in bits 16-23, the third in bits 0-7.
struct PixelReadingHost : CViewerHost {
    void DrawTile(ControlDraw&, CViewImageTileBase*, const uint8_t*, const float*, bool) override {}
    bool PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y, int32_t* colour) override {
        for (const SKAPIEX::CImageTile* t : image->tiles)
            if (x >= t->left && x < t->right && y >= t->top && y < t->bottom) {
                const uint8_t* p = t->pixels + (y - t->top) * t->GetStride() + (x - t->left) * 3;
                *colour = p[0] << 16 | p[1] << 8 | p[2];
                return true;
            }
        return false;
    }
    bool QueueFilterRun() override { return false; }
    bool IsResultReady() override { return false; }
    bool ImportResult(SKAPIEX::CImage*) override { return false; }
    int32_t GetProgress() override { return -1; }
    bool IsProgressChanged() override { return false; }
    int32_t ResetProgress() override { return -1; }
};

}  // namespace viewer_test
