/*
 * Fills destination tiles from source tiles with three processors, each instantiated for 3- and
 * 4-byte pixels. CreateInstance makes the scratch that ProcessTile receives, and DeleteInstance
 * frees it. TileRow finds a row whether a tile is backed by a device image or by its own pixel
 * buffer. TileWindow lets the 2x average read up to two pixels into neighbouring tiles, so pixels
 * at seams get the same mean as interior ones. A raised stop byte is returned as the tile's
 * result.
 */
#include "viewer/display/scale_processors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace SKAPIEX {
namespace {

// The address of row y of a tile (tile-relative), through the device image when it backs it.
uint8_t* TileRow(const CImageTile* tile, int64_t y, int bytesPerPixel) {
    // A device-image tile's rows live in an image-wide buffer, so the row is indexed by the tile's
    // top plus y and offset by its left column; otherwise rows lie stride apart in the tile's own
    // buffer.
    if (tile->HasXImage()) {
        uint8_t* row = tile->XImageRowPointer(static_cast<size_t>(tile->top + y));
        return row == nullptr ? nullptr : row + static_cast<int64_t>(tile->left) * bytesPerPixel;
    }
    if (tile->pixels == nullptr) return nullptr;
    return tile->pixels + y * tile->GetStride();
}

// Reads pixels around a tile within its readable window of a margin: coordinates outside the
// tile come from the neighbour that holds them; only the image's outer edges bound it.
class TileWindow {
  public:
    TileWindow(const CImageTile* tile, int64_t margin, int bytesPerPixel)
        : bytesPerPixel_(bytesPerPixel) {
        // The grid holds the tile at its centre and its eight neighbours, indexed [dy+1][dx+1]; a
        // missing neighbour stays null.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                around_[dy + 1][dx + 1] = (dx == 0 && dy == 0) ? tile : tile->Neighbour(dx, dy);
        const CImage* image = tile->image;
        const bool firstColumn = image == nullptr || tile->column == 0;
        const bool lastColumn = image == nullptr || tile->column >= image->tileColumns - 1;
        const bool firstRow = image == nullptr || tile->row == 0;
        const bool lastRow = image == nullptr || tile->row >= image->tileRows - 1;
        width_ = tile->Width();
        height_ = tile->Height();
        // The window reaches margin pixels past a side only when a neighbour exists there and that
        // side is not the image's outer edge; for example, a 256-wide interior tile with margin 2
        // reads x from -2 to 257.
        loX = firstColumn || around_[1][0] == nullptr ? 0 : -margin;
        hiX = lastColumn || around_[1][2] == nullptr ? width_ : width_ + margin;
        loY = firstRow || around_[0][1] == nullptr ? 0 : -margin;
        hiY = lastRow || around_[2][1] == nullptr ? height_ : height_ + margin;
    }

    bool InX(int64_t x) const { return x >= loX && x < hiX; }
    bool InY(int64_t y) const { return y >= loY && y < hiY; }

    // The pixel at tile-relative (x, y) inside the window, or null where no tile holds it.
    const uint8_t* Pixel(int64_t x, int64_t y) const {
        // dx and dy pick the tile that holds the coordinate, and the coordinate is then shifted
        // into it: x = -1 with a 256-wide left neighbour becomes 255 there, and x = width becomes
        // 0 in the right neighbour.
        const int dx = x < 0 ? -1 : (x >= width_ ? 1 : 0);
        const int dy = y < 0 ? -1 : (y >= height_ ? 1 : 0);
        const CImageTile* t = around_[dy + 1][dx + 1];
        if (t == nullptr) return nullptr;
        if (dx < 0) x += t->Width();
        if (dx > 0) x -= width_;
        if (dy < 0) y += t->Height();
        if (dy > 0) y -= height_;
        // A coordinate still outside after the shift, as with a smaller neighbour, gives null.
        if (x < 0 || y < 0 || x >= t->Width() || y >= t->Height()) return nullptr;
        const uint8_t* row = TileRow(t, y, bytesPerPixel_);
        return row == nullptr ? nullptr : row + x * bytesPerPixel_;
    }

    int64_t loX = 0, hiX = 0, loY = 0, hiY = 0;

  private:
    const CImageTile* around_[3][3] = {};
    int64_t width_ = 0, height_ = 0;
    int bytesPerPixel_;
};

bool Stopped(const std::atomic<uint8_t>* stop) {
    return stop != nullptr && stop->load() != 0;
}

// Per-run scratch of the 2x average: one record of column sums per destination column.
struct AverageInstance {
    std::vector<int32_t> sums;
};

}  // namespace

// ----- copy -----

template <int C>
void* CImageCopyProcessor<C>::CreateInstance(CImage*, CImage*, void*) {
    // DeleteInstance frees this block with delete[], which matches this new[].
    return new uint8_t[16]();
}

template <int C>
void CImageCopyProcessor<C>::DeleteInstance(void* instance) {
    delete[] static_cast<uint8_t*>(instance);
}

template <int C>
int CImageCopyProcessor<C>::ProcessTile(CImageTile* source, CImageTile* destination, void*,
                                        std::atomic<uint8_t>* stop) {
    // A raised stop byte is returned as the result, so the caller can tell a stopped tile from a
    // finished one, which returns 0.
    if (Stopped(stop)) return stop->load();
    if (source == nullptr || destination == nullptr) return 0;
    // When the sizes differ, only the overlap is copied, so neither tile is overrun.
    const int64_t w = std::min(source->Width(), destination->Width());
    const int64_t h = std::min(source->Height(), destination->Height());
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* from = TileRow(source, y, C);
        uint8_t* to = TileRow(destination, y, C);
        if (from != nullptr && to != nullptr) std::memcpy(to, from, static_cast<size_t>(w * C));
        // Polling only every 8 rows keeps the atomic load off most rows.
        if (y % 8 == 0 && Stopped(stop)) return stop->load();
    }
    return 0;
}

// ----- 2x average -----

template <int C>
void* CScaleDown2AverageProcessor<C>::CreateInstance(CImage*, CImage* destination, void*) {
    auto* instance = new AverageInstance();
    const int32_t widest = destination != nullptr ? destination->MaxTileWidth() : 0;
    // The buffer is sized for the widest destination tile times the channels, and at least one
    // pixel; ProcessTile grows it when a tile needs more.
    instance->sums.assign(static_cast<size_t>(std::max(widest, 1)) * C, 0);
    return instance;
}

template <int C>
void CScaleDown2AverageProcessor<C>::DeleteInstance(void* instance) {
    delete static_cast<AverageInstance*>(instance);
}

template <int C>
int CScaleDown2AverageProcessor<C>::ProcessTile(CImageTile* source, CImageTile* destination,
                                                void* instance, std::atomic<uint8_t>* stop) {
    if (Stopped(stop)) return stop->load();
    if (source == nullptr || destination == nullptr || instance == nullptr) return 0;
    // A margin of 2 covers the samples at 2x - 1 and 2x + 1 that can cross into the next tile.
    const TileWindow window(source, 2, C);
    const int64_t wd = destination->Width(), hd = destination->Height();
    std::vector<int32_t>& sums = static_cast<AverageInstance*>(instance)->sums;
    if (sums.size() < static_cast<size_t>(wd * C)) sums.assign(static_cast<size_t>(wd * C), 0);

    // Adds the three column samples of source row y for every destination column.
    auto addRow = [&](int64_t y, int factor) {
        for (int64_t x = 0; x < wd; ++x) {
            const int64_t c1 = 2 * x;
            // Where the window does not reach a side, the missing column is replaced by the centre
            // column, so three samples are still summed and the centre counts twice.
            const int64_t c0 = window.InX(c1 - 1) ? c1 - 1 : c1;
            const int64_t c2 = window.InX(c1 + 1) ? c1 + 1 : c1;
            const uint8_t* p[3] = {window.Pixel(c0, y), window.Pixel(c1, y), window.Pixel(c2, y)};
            for (int ch = 0; ch < C; ++ch) {
                int32_t s = 0;
                // A sample that no tile holds adds 0 but still counts in the divisor.
                for (const uint8_t* q : p) s += q != nullptr ? q[ch] : 0;
                sums[static_cast<size_t>(x * C + ch)] += factor * s;
            }
        }
    };
    for (int64_t y = 0; y < hd; ++y) {
        if (Stopped(stop)) return stop->load();
        std::fill(sums.begin(), sums.begin() + wd * C, 0);
        const int64_t r1 = 2 * y;
        // At the top edge the centre row is added twice (factor 2); rows 2y - 1, 2y and 2y + 1
        // give 9 samples, and a missing row 2y + 1 leaves 6.
        if (window.InY(r1 - 1)) {
            addRow(r1 - 1, 1);
            addRow(r1, 1);
        } else {
            addRow(r1, 2);
        }
        const bool withR2 = window.InY(r1 + 1);
        if (withR2) addRow(r1 + 1, 1);
        const float divisor = withR2 ? 9.0f : 6.0f;
        uint8_t* out = TileRow(destination, y, C);
        if (out == nullptr) continue;
        for (int64_t i = 0; i < wd * C; ++i) {
            // Adding 0.5 before truncation rounds to the nearest value: a sum of 1000 gives 111.6,
            // stored as 111, and 1004 gives 112.06, stored as 112.
            const float v = static_cast<float>(sums[static_cast<size_t>(i)]) / divisor + 0.5f;
            out[i] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 255));
        }
    }
    return 0;
}

// ----- nearest neighbour -----

template <int C>
void* CScaleDownNNProcessor<C>::CreateInstance(CImage*, CImage*, void* params) {
    // The instance holds its own copy of the scale in force when it is made.
    const int32_t s = params != nullptr ? *static_cast<const int32_t*>(params) : scale;
    return new int32_t(s);
}

template <int C>
void CScaleDownNNProcessor<C>::DeleteInstance(void* instance) {
    delete static_cast<int32_t*>(instance);
}

template <int C>
int CScaleDownNNProcessor<C>::ProcessTile(CImageTile* source, CImageTile* destination,
                                          void* instance, std::atomic<uint8_t>*) {
    if (source == nullptr || destination == nullptr || instance == nullptr) return 0;
    const int32_t s = *static_cast<const int32_t*>(instance);
    // A scale outside 1 to 1024, or an empty source, leaves the destination tile untouched.
    if (s <= 0 || s > 1024 || source->Width() <= 0 || source->Height() <= 0) return 0;
    // g is the block step and m the offset of the picked pixel inside the block: scale 256 gives g
    // = 4 and m = 1, so destination index 2 reads source index 9; scale 512 gives g = 2 and m = 0.
    const int64_t g = 1024 / s, m = (g - 1) / 2;
    // The source index of destination index d along an axis of the given length.
    auto pick = [g, m](int64_t d, int64_t length) {
        // Falls back to smaller offsets, then to the block start clamped to length - 1, so a
        // partial last block still yields an index inside the tile.
        for (int64_t k = m; k >= 1; --k)
            if (d * g + k < length) return d * g + k;
        return std::min(d * g, length - 1);
    };
    const int64_t wd = destination->Width(), hd = destination->Height();
    for (int64_t y = 0; y < hd; ++y) {
        const uint8_t* from = TileRow(source, pick(y, source->Height()), C);
        uint8_t* to = TileRow(destination, y, C);
        if (from == nullptr || to == nullptr) continue;
        for (int64_t x = 0; x < wd; ++x)
            std::memcpy(to + x * C, from + pick(x, source->Width()) * C, C);
    }
    return 0;
}

// Explicit instantiations matching the header's extern declarations.
template class CImageCopyProcessor<3>;
template class CImageCopyProcessor<4>;
template class CScaleDown2AverageProcessor<3>;
template class CScaleDown2AverageProcessor<4>;
template class CScaleDownNNProcessor<3>;
template class CScaleDownNNProcessor<4>;

}  // namespace SKAPIEX
