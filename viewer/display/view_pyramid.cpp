/*
 * Builds and refills the view pyramid's levels. Build makes the level images and their empty tile
 * grids, each half the size of the one above, and with the build flag fills them: the source is
 * first copied into level 0 when it is not the base, then each level is scaled from the one above.
 * ScaleLevelsBilinear and BuildLevels2xAverage later refill levels from the ones above, or pick
 * pixels when the pyramid was built nearest-neighbour. The base is deleted only after
 * SetOwnsBase(true); levels_ owns the level images.
 */
#include "viewer/display/view_pyramid.h"

#include <algorithm>
#include <stdexcept>

#include "compute/tile_import.h"
#include "viewer/display/scale_processors.h"

namespace SKAPIEX {

template <class Image>
CImagePyramidInfo<Image>::~CImagePyramidInfo() {
    levels_.clear();
    ReleaseBase();
}

template <class Image>
void CImagePyramidInfo<Image>::ReleaseBase() {
    if (ownsBase_) delete base_;
    base_ = nullptr;
}

template <class Image>
int32_t CImagePyramidInfo<Image>::GetLevelCount() const {
    return static_cast<int32_t>(levels_.size()) + (base_ != nullptr ? 1 : 0);
}

template <class Image>
Image* CImagePyramidInfo<Image>::GetLevel(int32_t index) const {
    if (index < 0) throw std::out_of_range("pyramid level");
    if (index >= GetLevelCount()) return nullptr;
    if (base_ != nullptr) return index == 0 ? base_ : levels_[static_cast<size_t>(index - 1)].get();
    return levels_[static_cast<size_t>(index)].get();
}

template <class Image>
void CImagePyramidInfo<Image>::Build(Image* source, int32_t n, bool build, bool useBase,
                                     bool nearestNeighbour, TileFormatCode tileFormat,
                                     int32_t bitsPerPixel, int32_t channels) {
    levels_.clear();
    // A source that is already the base is not released, because with ownsBase_ set that would
    // delete the image about to be used.
    if (base_ != source) ReleaseBase();
    base_ = nullptr;
    nearestNeighbour_ = nearestNeighbour;
    if (source == nullptr) return;
    if (useBase) {
        base_ = source;
        source->pyramid = this;
        source->levelIndex = 0;
    }
    // Every level image exists before any gets tiles.
    for (int32_t level = useBase ? 1 : 0; level < n; ++level) {
        auto image = std::make_unique<Image>();
        image->pyramid = this;
        image->levelIndex = level;
        image->tileFormat = tileFormat;
        image->bitsPerPixel = bitsPerPixel;
        image->channels = channels;
        levels_.push_back(std::move(image));
    }
    // An n of 1 with a base, or an n of 0 or less, makes no level images, so nothing further is
    // built.
    if (levels_.empty()) return;
    const CImage* above = useBase ? static_cast<CImage*>(source) : nullptr;
    for (size_t k = 0; k < levels_.size(); ++k) {
        Image& level = *levels_[k];
        // Without a base, level 0 gets a grid at 1024 / 1024 of the source. Each later level is
        // 512 / 1024 of the one above, so a 4000-pixel-wide picture gives levels 2000 and then
        // 1000 wide.
        if (k == 0 && !useBase)
            level.CreateScaledFrom(source, 1024, 1024, singleBuffer_, singleBuffer_);
        else
            level.CreateScaledFrom(above, 512, 1024, singleBuffer_, singleBuffer_);
        above = &level;
    }
    if (!build) return;
    if (!useBase) {
        // Without a base, level 0 is a separate image, so it gets the source's pixels tile by tile
        // before the scaling below reads it.
        CImageCopyProcessor<Image::PixelInfo::kChannels> copy;
        copy.ProcessTilesInline(source, levels_[0].get(), nullptr, false);
    }
    ScaleLevelsBilinear(false, 0);
}

template <class Image>
void CImagePyramidInfo<Image>::ScaleLevelsBilinear(bool onlyChanged, int32_t startLevel) {
    constexpr int C = Image::PixelInfo::kChannels;
    const int32_t count = GetLevelCount();
    if (startLevel < 0) startLevel = 0;
    if (nearestNeighbour_) {
        CScaleDownNNProcessor<C> pick;
        Image* top = GetLevel(0);
        // Picking reads each level straight from level 0 at 1024 >> k, so level 2 uses 256 / 1024;
        // levels beyond 10 are left as they are.
        for (int32_t k = std::max(startLevel + 1, 1); k < count && k <= 10; ++k) {
            int32_t scale = 1024 >> k;
            pick.ProcessTilesInline(top, GetLevel(k), &scale, onlyChanged);
        }
        return;
    }
    CScaleDownBilinearProcessor<C> tent;
    int32_t scale = 512;
    // Each step scales at 512 / 1024 from the level just above. The loop runs downward, so every
    // step reads a level that has already been refilled.
    for (int32_t k = startLevel + 1; k < count; ++k)
        tent.ProcessTiles(GetLevel(k - 1), GetLevel(k), &scale, onlyChanged);
}

template <class Image>
void CImagePyramidInfo<Image>::BuildLevels2xAverage() {
    constexpr int C = Image::PixelInfo::kChannels;
    const int32_t count = GetLevelCount();
    if (nearestNeighbour_) {
        CScaleDownNNProcessor<C> pick;
        int32_t scale = 512;
        for (int32_t k = 1; k < count; ++k)
            pick.ProcessTilesInline(GetLevel(k - 1), GetLevel(k), &scale, false);
        return;
    }
    CScaleDown2AverageProcessor<C> average;
    for (int32_t k = 1; k < count; ++k) {
        // The index of the destination in levels_: threads for the first four and the base step.
        const int32_t index = base_ != nullptr ? k - 1 : k;
        // With a base and four levels, k = 1 to 3 give indices 0 to 2, and all of them go through
        // ProcessTiles; without a base, k of 4 and more run inline.
        if (index < 4 || (base_ != nullptr && k == 1))
            average.ProcessTiles(GetLevel(k - 1), GetLevel(k), nullptr, false);
        else
            average.ProcessTilesInline(GetLevel(k - 1), GetLevel(k), nullptr, false);
    }
}

CViewPyramid* CViewPyramid::Make(int32_t channels) {
    if (channels == 4) return new CImagePyramidInfo<CViewImageRGBA>();
    return new CImagePyramidInfo<CViewImageRGB>();
}

// Only these two image types get the member definitions; the header declares them extern.
template class CImagePyramidInfo<CViewImageRGB>;
template class CImagePyramidInfo<CViewImageRGBA>;

}  // namespace SKAPIEX
