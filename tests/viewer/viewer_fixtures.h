#pragma once
// Small display images for the viewer tests: a picture cut into a tile grid and filled by a
// pixel function, and a reader of single pixels by image coordinates.
#include <cstdint>
#include <functional>
#include <memory>

#include "viewer/display/view_image.h"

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

}  // namespace viewer_test
