#pragma once
// The bridge between device images and tiled display images: the import of a device image
// into 1024 x 1024 tiles, one-tile virtual views over all tiles of an image, reduced display
// copies, and the bilinear scale-down tile processor.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "compute/image_processor.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"

namespace SKAPIEX {

// ----- the session's current matte -----

// Reads the current "Skin Color Mask Matte" setting (0 none, 1 white, 2 black). The
// application installs it at start-up; without one the matte is 0.
using CurrentMatteReader = std::function<int32_t()>;
void SetCurrentMatteReader(CurrentMatteReader reader);
int32_t CurrentMatte();

// ----- import -----

// Re-tiles target into 1024 x 1024 tiles and fills them from source, one thread per tile.
// Sources need an interleaved pixel whose size matches the tile class of their format.
bool ImportXImageToTiles(void* function, const xImage* source, const xImage* mask,
                         const xImage* background, CImage* target);

// ----- virtual views -----

// A grid of 128 x 128-pixel cells, each leading to the source tile that holds it.
template <class PixelInfo, class Inner, int Unused, int CellShift, int Cells>
class CVirtualTileBuffer {
  public:
    static constexpr int32_t kCellSize = 1 << CellShift;
    static constexpr int32_t kMaxExtent = kCellSize * Cells;  // pixels a side

    struct Cell {
        int16_t xOffset = 0;
        int16_t yOffset = 0;
        const CImageTile* tile = nullptr;
        const uint8_t* pixels = nullptr;
        int64_t stride = 0;
    };

    CVirtualTileBuffer() : cells_(static_cast<size_t>(Cells) * Cells) {}

    Cell& CellAt(int32_t column, int32_t row) {
        return cells_[static_cast<size_t>(column) + static_cast<size_t>(row) * Cells];
    }
    // The source pixel at image coordinates (x, y), or null where no tile lies.
    const uint8_t* PixelAt(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= kMaxExtent || y >= kMaxExtent) return nullptr;
        const Cell& cell = cells_[static_cast<size_t>(x >> CellShift) +
                                  static_cast<size_t>(y >> CellShift) * Cells];
        if (cell.pixels == nullptr) return nullptr;
        const int64_t row = cell.yOffset + (y & (kCellSize - 1));
        const int64_t column = cell.xOffset + (x & (kCellSize - 1));
        return cell.pixels + row * cell.stride + column * PixelInfo::kBytesPerPixel;
    }

    int32_t boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;

  private:
    std::vector<Cell> cells_;
};

template <class PixelInfo>
using CVirtualTile =
    CImageTileInfo<PixelInfo,
                   CVirtualTileBuffer<PixelInfo, CImageTileBuffer<PixelInfo>, 0, 7, 256>>;
using CVirtualTileRGB = CVirtualTile<RRGGBB8Info>;
using CVirtualTileRGBA = CVirtualTile<RRGGBBAA8Info>;
using CVirtualImageRGB = CGenericImage<CVirtualTileRGB>;
using CVirtualImageRGBA = CGenericImage<CVirtualTileRGBA>;

// A one-tile image addressing all tiles of an 8-bit RGB (or RGBA) source, owned by the caller;
// null for other sources, sides above 32768 pixels, or tiles not starting at multiples of 128.
CVirtualImageRGB* MakeVirtualViewRGB(const CImage* source);
CVirtualImageRGBA* MakeVirtualViewRGBA(const CImage* source);

// ----- scaled view images -----

// Makes an empty display image of 3 or 4 channels; the viewer installs its own, otherwise a
// plain tiled image of 8-bit display tiles is made.
using DisplayImageFactory = std::function<CImage*(int32_t channels)>;
void SetDisplayImageFactory(DisplayImageFactory factory);

// The scale (in 1/1024) and size of a reduced copy whose longer side is about `size`.
struct ScaledViewSize {
    int32_t scale = 0;
    int64_t width = 0;
    int64_t height = 0;
};
ScaledViewSize ComputeScaledViewSize(int32_t width, int32_t height, int32_t size);

// A reduced display copy of an 8-bit RGB or RGBA tiled image, owned by the caller; null on
// failure (no source, size below 16, an empty result).
CImage* MakeScaledViewImage(void* function, const CImage* source, int32_t size);

// ----- worker threads -----

// Runs work (index, worker) for every index below count on up to `threads` threads (the
// calling thread is worker 0); each thread takes the next index in turn, so a slow item does
// not hold up a batch. Returns when every item is done.
void RunOnThreads(int32_t count, int32_t threads,
                  const std::function<void(int32_t index, int32_t worker)>& work);

// Processes the tile pairs of two images (only the pairs whose source is ready and whose
// destination is not, with only-changed) on a pool of min(hardware threads, pairs) threads
// with one processor instance each; each destination then takes its source's ready flag.
void ProcessTilePairs(CImageProcessor& processor, CImage* source, CImage* destination,
                      void* params, bool onlyChanged);

// ----- bilinear scale-down -----

// Per-run scratch of the scale-down: rotating rows of horizontal sums and column weights.
struct ScaleDownInstance {
    explicit ScaleDownInstance(int32_t scale) : scale(scale) {}
    int32_t scale;
    std::vector<int32_t> sums[3];
    int64_t sumRow[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
};

// Reduces one source tile into one destination tile by scale/1024 with a three-tap tent
// filter; pixels beyond the source tile come from its neighbours. Returns the stop byte's
// value when a set stop byte ended the call, else 0.
int ScaleDownBilinearRGB(const CImageTile* source, CImageTile* destination,
                         ScaleDownInstance* instance, std::atomic<uint8_t>* stop);
int ScaleDownBilinearRGBA(const CImageTile* source, CImageTile* destination,
                          ScaleDownInstance* instance, std::atomic<uint8_t>* stop);

// The tile processor form; its parameter block is a pointer to the int32 scale.
template <int Channels>
class CScaleDownBilinearProcessor : public CImageProcessor {
  public:
    void* CreateInstance(CImage*, CImage*, void* params) override {
        const int32_t scale = params != nullptr ? *static_cast<const int32_t*>(params) : 1024;
        return new ScaleDownInstance(scale);
    }
    void DeleteInstance(void* instance) override {
        delete static_cast<ScaleDownInstance*>(instance);
    }
    int ProcessTile(CImageTile* source, CImageTile* destination, void* instance,
                    std::atomic<uint8_t>* stop) override {
        if (stop != nullptr && stop->load() != 0) return stop->load();
        auto* scratch = static_cast<ScaleDownInstance*>(instance);
        if (scratch == nullptr) return 0;
        return Channels == 4 ? ScaleDownBilinearRGBA(source, destination, scratch, stop)
                             : ScaleDownBilinearRGB(source, destination, scratch, stop);
    }
    void ProcessTiles(CImage* source, CImage* destination, void* params,
                      bool onlyChanged) override {
        ProcessTilePairs(*this, source, destination, params, onlyChanged);
    }
};

}  // namespace SKAPIEX
