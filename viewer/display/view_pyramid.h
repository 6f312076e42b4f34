#pragma once
// The view pyramid: an optional full-size base image and level images, each half the width
// and height of the one above (tile i of a level comes from tile i of the level above). With a
// base, level 0 is the base and level k is levels[k - 1]; without one, level k is levels[k].
#include <cstdint>
#include <memory>
#include <vector>

#include "compute/tiled_image.h"
#include "viewer/display/view_image.h"

namespace SKAPIEX {

// The pyramid as the preview holds it, whatever its pixel format.
class CViewPyramid : public CImagePyramid {
  public:
    virtual void ScaleLevelsBilinear(bool onlyChanged, int32_t startLevel) = 0;
    virtual void BuildLevels2xAverage() = 0;
    virtual void SetSingleBuffer(int32_t flag) = 0;
    virtual bool GetSingleBuffer() const = 0;
    // Build with a source of this pyramid's display-image type; other sources build nothing.
    virtual void BuildFrom(CImage* source, int32_t n, bool build, bool useBase,
                           bool nearestNeighbour, TileFormatCode tileFormat, int32_t bitsPerPixel,
                           int32_t channels) = 0;
    // A new empty pyramid of RGBA display images for 4 channels, of RGB ones otherwise.
    static CViewPyramid* Make(int32_t channels);
};

template <class Image>
class CImagePyramidInfo : public CViewPyramid {
  public:
    CImagePyramidInfo() = default;
    ~CImagePyramidInfo() override;
    CImagePyramidInfo(const CImagePyramidInfo&) = delete;
    CImagePyramidInfo& operator=(const CImagePyramidInfo&) = delete;

    void ClearLevels() override { levels_.clear(); }
    int32_t GetLevelCount() const override;
    // The base for 0 when there is one, null at or beyond the count; throws std::out_of_range
    // for a negative number.
    Image* GetLevel(int32_t index) const override;
    // Refills the levels below the start level, each from the one above (only the tiles whose
    // source is ready and destination is not, with only-changed).
    void ScaleLevelsBilinear(bool onlyChanged, int32_t startLevel) override;
    // Refills every level from the one above with the 3 x 3 box average (or by picking).
    void BuildLevels2xAverage() override;
    void SetSingleBuffer(int32_t flag) override { singleBuffer_ = flag != 0; }
    bool GetSingleBuffer() const override { return singleBuffer_; }
    void BuildFrom(CImage* source, int32_t n, bool build, bool useBase, bool nearestNeighbour,
                   TileFormatCode tileFormat, int32_t bitsPerPixel, int32_t channels) override {
        if (auto* image = dynamic_cast<Image*>(source))
            Build(image, n, build, useBase, nearestNeighbour, tileFormat, bitsPerPixel, channels);
    }
    void SetOwnsBase(bool owns) { ownsBase_ = owns; }
    bool IsNearestNeighbour() const { return nearestNeighbour_; }

    // Makes the levels of a new source picture: n levels counting the base; with useBase the
    // source itself is level 0 (not owned), otherwise level 0 is a copy. Without the build
    // flag only the empty tile grids are made.
    void Build(Image* source, int32_t n, bool build, bool useBase, bool nearestNeighbour,
               TileFormatCode tileFormat, int32_t bitsPerPixel, int32_t channels);

  private:
    void ReleaseBase();

    std::vector<std::unique_ptr<Image>> levels_;
    Image* base_ = nullptr;
    bool nearestNeighbour_ = false;
    bool singleBuffer_ = false;
    bool ownsBase_ = false;
};

extern template class CImagePyramidInfo<CViewImageRGB>;
extern template class CImagePyramidInfo<CViewImageRGBA>;

}  // namespace SKAPIEX

using CViewPyramidRGB = SKAPIEX::CImagePyramidInfo<CViewImageRGB>;
using CViewPyramidRGBA = SKAPIEX::CImagePyramidInfo<CViewImageRGBA>;
