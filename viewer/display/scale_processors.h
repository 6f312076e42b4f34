#pragma once
// Tile processors that fill the tiles of one display image from those of another: an exact
// copy, a halving by a 3 x 3 box average, and a reduction by picking one pixel per block. The
// tent-filter reduction by any scale is compute's CScaleDownBilinearProcessor. All channels of
// a pixel, alpha included, go through the same arithmetic.
#include <atomic>
#include <cstdint>

#include "compute/image_processor.h"

namespace SKAPIEX {

// Copies a tile unchanged; the destination tile has the source tile's size.
template <int Channels>
class CImageCopyProcessor : public CImageProcessor {
  public:
    void* CreateInstance(CImage* source, CImage* destination, void* params) override;
    void DeleteInstance(void* instance) override;
    int ProcessTile(CImageTile* source, CImageTile* destination, void* instance,
                    std::atomic<uint8_t>* stop) override;
};

// Halves width and height: each output pixel is the rounded mean of the 3 x 3 block around
// source pixel (2x, 2y), reading across tile seams; the outer edges repeat their column or
// row, and the bottom edge leaves the missing row out (a mean of 6).
template <int Channels>
class CScaleDown2AverageProcessor : public CImageProcessor {
  public:
    void* CreateInstance(CImage* source, CImage* destination, void* params) override;
    void DeleteInstance(void* instance) override;
    int ProcessTile(CImageTile* source, CImageTile* destination, void* instance,
                    std::atomic<uint8_t>* stop) override;
};

struct CNNParams {
    int32_t scale = 512;  // 1/1024 units
};

// Reduces by the integer step 1024 / scale, picking one pixel of every step x step block;
// reads only its own tile and does not poll the stop byte. The parameter block, when given,
// is a pointer to the int32 scale; otherwise the processor's own scale counts.
template <int Channels>
class CScaleDownNNProcessor : public CImageProcessor, public CNNParams {
  public:
    void* CreateInstance(CImage* source, CImage* destination, void* params) override;
    void DeleteInstance(void* instance) override;
    int ProcessTile(CImageTile* source, CImageTile* destination, void* instance,
                    std::atomic<uint8_t>* stop) override;
};

extern template class CImageCopyProcessor<3>;
extern template class CImageCopyProcessor<4>;
extern template class CScaleDown2AverageProcessor<3>;
extern template class CScaleDown2AverageProcessor<4>;
extern template class CScaleDownNNProcessor<3>;
extern template class CScaleDownNNProcessor<4>;

}  // namespace SKAPIEX
