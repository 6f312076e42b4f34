#include "compute/tile_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/system/system.h"

namespace SKAPIEX {
namespace {

std::mutex g_hooksMutex;
CurrentMatteReader g_matteReader;
DisplayImageFactory g_displayFactory;

// ----- import -----

struct ImportTask {
    const xImage* source = nullptr;
    const xImage* mask = nullptr;
    const xImage* background = nullptr;
    CImage* target = nullptr;
    size_t bytesPerChannel = 0;
    size_t channels = 0;
    bool hasMask = false;
    int32_t matte = 0;
};

// The address of an image row and the bytes it holds.
const uint8_t* ImageRow(const xImage& image, int64_t row, size_t* rowBytes) {
    const parallel_sdk::xBuffer* buffer = image.buffer;
    if (buffer == nullptr || row < 0 || static_cast<size_t>(row) >= image.height) return nullptr;
    if (buffer->BandsConst().empty()) {
        // A linear buffer: rows follow each other at the image's stride.
        if (buffer->Data() == nullptr ||
            image.stride * (static_cast<size_t>(row) + 1) > buffer->size)
            return nullptr;
        *rowBytes = image.stride;
        return buffer->Data() + static_cast<size_t>(row) * image.stride;
    }
    *rowBytes = buffer->RowInfoEx(row).pitch;
    return buffer->RowPointer(row);
}

void ImportTileRows(const ImportTask& task, int32_t index) {
    CImageTile* tile = task.target->tiles[static_cast<size_t>(index)];
    if (tile->pixels == nullptr) return;
    const size_t pixelBytes = task.channels * task.bytesPerChannel;
    const size_t offset = static_cast<size_t>(tile->left) * pixelBytes;
    const size_t bytes = static_cast<size_t>(tile->Width()) * pixelBytes;
    const int64_t stride = tile->GetStride();
    for (int32_t y = 0; y < tile->Height(); ++y) {
        size_t rowBytes = 0;
        const uint8_t* row = ImageRow(*task.source, static_cast<int64_t>(tile->top) + y, &rowBytes);
        if (row == nullptr || rowBytes < offset + bytes) continue;
        std::memcpy(tile->pixels + y * stride, row + offset, bytes);
    }
}

constexpr int32_t kImportTile = 1024;

// The cell edges of the import grid along one axis: whole tiles, the last one taking a
// remainder below half a tile.
std::vector<int32_t> ImportEdges(int32_t extent) {
    std::vector<int32_t> edges{0};
    for (int64_t start = 0; start < extent;) {
        int64_t end = start + kImportTile;
        if (extent - end < kImportTile / 2) end = extent;
        edges.push_back(static_cast<int32_t>(end));
        start = end;
    }
    return edges;
}

// Whether the target already holds the tiles an import of this size and format makes: the
// same grid of 1024 x 1024 tiles in reading order, each owning its own pixels.
bool HoldsImportGrid(const CImage& target, int32_t width, int32_t height, TileFormatCode code,
                     int32_t channels, int32_t bitsPerPixel) {
    if (target.tiles.empty() || target.width != width || target.height != height ||
        target.tileFormat != code || target.channels != channels ||
        target.bitsPerPixel != bitsPerPixel || target.bottomUp || target.sharedPixels != nullptr ||
        target.deviceImage != nullptr)
        return false;
    const std::vector<int32_t> columns = ImportEdges(width), rows = ImportEdges(height);
    const size_t across = columns.size() - 1;
    if (target.tiles.size() != across * (rows.size() - 1)) return false;
    const int32_t pixelBytes = TileBytesPerPixel(code, channels);
    for (size_t i = 0; i < target.tiles.size(); ++i) {
        const CImageTile* tile = target.tiles[i];
        const size_t c = i % across, r = i / across;
        if (tile == nullptr || !tile->ownsPixels || tile->pixels == nullptr ||
            tile->left != columns[c] || tile->right != columns[c + 1] || tile->top != rows[r] ||
            tile->bottom != rows[r + 1] ||
            tile->GetStride() < static_cast<int64_t>(tile->Width()) * pixelBytes)
            return false;
    }
    return true;
}

// ----- virtual views -----

template <class Info>
CGenericImage<CVirtualTile<Info>>* MakeVirtualView(const CImage* source) {
    using Tile = CVirtualTile<Info>;
    constexpr int32_t kCell = Tile::kCellSize;
    if (source == nullptr || source->tiles.empty()) return nullptr;
    if (TileBytesPerPixel(source->tileFormat, source->channels) != Info::kBytesPerPixel)
        return nullptr;
    // The fixed cell grid covers kMaxExtent pixels a side, and a cell must lie in one tile.
    if (source->width <= 0 || source->height <= 0 || source->width > Tile::kMaxExtent ||
        source->height > Tile::kMaxExtent)
        return nullptr;
    for (const CImageTile* tile : source->tiles) {
        if (tile->left % kCell != 0 || tile->top % kCell != 0 || tile->left < 0 || tile->top < 0 ||
            tile->right > Tile::kMaxExtent || tile->bottom > Tile::kMaxExtent)
            return nullptr;
    }
    auto view = std::make_unique<CGenericImage<Tile>>();
    view->width = source->width;
    view->height = source->height;
    view->bitsPerPixel = source->bitsPerPixel;
    view->tileFormat = source->tileFormat;
    view->channels = source->channels;
    view->bottomUp = source->bottomUp;
    if (!view->CreateTilesOfSize(view->width, view->height, true)) return nullptr;
    auto* virtualTile = static_cast<Tile*>(view->tiles.front());
    int32_t boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
    for (const CImageTile* tile : source->tiles) {
        boxLeft = std::min(boxLeft, tile->left);
        boxTop = std::min(boxTop, tile->top);
        boxRight = std::max(boxRight, tile->right);
        boxBottom = std::max(boxBottom, tile->bottom);
        const int32_t firstColumn = tile->left / kCell, firstRow = tile->top / kCell;
        const int32_t columns = (tile->Width() + kCell - 1) / kCell;
        const int32_t rows = (tile->Height() + kCell - 1) / kCell;
        for (int32_t r = firstRow; r < firstRow + rows; ++r) {
            for (int32_t c = firstColumn; c < firstColumn + columns; ++c) {
                auto& cell = virtualTile->CellAt(c, r);
                cell.xOffset = static_cast<int16_t>((c - firstColumn) * kCell);
                cell.yOffset = static_cast<int16_t>((r - firstRow) * kCell);
                cell.tile = tile;
                cell.pixels = tile->pixels;
                cell.stride = tile->GetStride();
            }
        }
    }
    virtualTile->boxLeft = boxLeft;
    virtualTile->boxTop = boxTop;
    virtualTile->boxRight = boxRight;
    virtualTile->boxBottom = boxBottom;
    virtualTile->Place({boxLeft, boxTop, boxRight, boxBottom, 0, 0, 0});
    return view.release();
}

// ----- scale-down -----

// One produced destination index along an axis: taps k - 1, k, k + 1 and their weights.
struct AxisStep {
    int64_t q = 0;
    int64_t k = 0;
    float w[3] = {0, 0, 0};
};

int64_t Destination(int64_t k, int32_t s) {
    return (static_cast<int64_t>(s) * k) >> 10;
}

// Walks source indices [lo, hi): index q is made from the taps around k(q), its first source
// index. The first index of the walk uses its own tap only; a tap at hi is missing (weight 0).
std::vector<AxisStep> PlanAxis(int64_t lo, int64_t hi, int32_t s, int64_t extent) {
    std::vector<AxisStep> steps;
    const float radius = 8192.0f / static_cast<float>(s);
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t q = Destination(k, s);
        const bool first = k == lo;
        if (!first && q == Destination(k - 1, s)) continue;
        if (q < 0 || q >= extent) continue;
        AxisStep step;
        step.q = q;
        step.k = k;
        const float centre = static_cast<float>(8192 * q) / static_cast<float>(s);
        float sum = 0.0f;
        for (int t = 0; t < 3; ++t) {
            const int64_t tap = k + t - 1;
            const bool missing = (first && t != 1) || tap >= hi;
            const float w = radius - std::fabs(centre - 8.0f * static_cast<float>(tap));
            step.w[t] = missing ? 0.0f : std::max(0.0f, w);
            sum += step.w[t];
        }
        for (float& w : step.w) w = sum > 0.0f ? w * 8.0f / sum : 0.0f;
        steps.push_back(step);
    }
    return steps;
}

// Reads source pixels around a tile: its own, its neighbours', or a virtual view's.
template <class Info>
class SourceCursor {
  public:
    SourceCursor(const CImageTile* tile) : tile_(tile) {
        virtual_ = dynamic_cast<const CVirtualTile<Info>*>(tile);
        if (virtual_ != nullptr) return;
        static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                          {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
        around_[1][1] = tile;
        for (const auto& o : offsets) around_[o[1] + 1][o[0] + 1] = tile->Neighbour(o[0], o[1]);
    }

    bool IsVirtual() const { return virtual_ != nullptr; }

    const uint8_t* Pixel(int64_t x, int64_t y) const {
        if (virtual_ != nullptr) {
            const int64_t gx = tile_->left + x, gy = tile_->top + y;
            if (x < 0 || y < 0 || x >= tile_->Width() || y >= tile_->Height()) return nullptr;
            return virtual_->PixelAt(static_cast<int32_t>(gx), static_cast<int32_t>(gy));
        }
        const int dx = x < 0 ? -1 : (x >= tile_->Width() ? 1 : 0);
        const int dy = y < 0 ? -1 : (y >= tile_->Height() ? 1 : 0);
        const CImageTile* t = around_[dy + 1][dx + 1];
        if (t == nullptr) return nullptr;
        if (dx < 0) x += t->Width() - tile_->extra[0];
        if (dx > 0) x += -tile_->Width() + tile_->extra[2];
        if (dy < 0) y += t->Height() - tile_->extra[1];
        if (dy > 0) y += -tile_->Height() + tile_->extra[3];
        if (x < 0 || y < 0 || x >= t->Width() || y >= t->Height()) return nullptr;
        if (t->HasXImage()) {
            const uint8_t* row = t->XImageRowPointer(static_cast<size_t>(t->top + y));
            return row == nullptr ? nullptr : row + (t->left + x) * Info::kBytesPerPixel;
        }
        if (t->pixels == nullptr) return nullptr;
        return t->pixels + y * t->GetStride() + x * Info::kBytesPerPixel;
    }

  private:
    const CImageTile* tile_;
    const CVirtualTile<Info>* virtual_ = nullptr;
    const CImageTile* around_[3][3] = {};
};

// A weight that is a whole number (the tent's weights are 0 to 8) as an integer, else -1. A
// byte times such a weight is exact in single precision, so the integer product equals the
// truncated float product.
int32_t WholeWeight(float w) {
    return w >= 0.0f && w <= 8.0f && w == std::floor(w) ? static_cast<int32_t>(w) : -1;
}

// The rows of a tile and of its eight neighbours, for tiles that hold their own pixels. The
// pixel each horizontal tap reads is resolved once per tile (a neighbour and a byte offset in
// its row), and each source row's three row addresses once per row; a tap reads exactly the
// pixel SourceCursor::Pixel gives for the same coordinates.
template <class Info>
class NeighbourRows {
  public:
    struct Tap {
        int32_t part = -1;   // 0 left neighbour, 1 the tile, 2 right neighbour; -1 reads nothing
        int32_t offset = 0;  // byte offset in that row
        float weight = 0.0f;
        int32_t whole = -1;  // the weight when it is a whole number, else -1
    };

    NeighbourRows(const CImageTile* tile, const std::vector<AxisStep>& columns)
        : tile_(tile), columns_(columns) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                around_[dy + 1][dx + 1] = dx == 0 && dy == 0 ? tile : tile->Neighbour(dx, dy);
    }

    // False when a tile of the block views a device image; those are read pixel by pixel.
    bool Usable() const {
        for (const auto& line : around_)
            for (const CImageTile* t : line)
                if (t != nullptr && t->HasXImage()) return false;
        return true;
    }

    // The taps of every output column for source rows in the band dy (-1 above, 0 the tile,
    // 1 below), three per column.
    const Tap* TapsFor(int dy) {
        std::vector<Tap>& taps = taps_[dy + 1];
        if (!taps.empty() || columns_.empty()) return taps.data();
        taps.resize(columns_.size() * 3);
        for (size_t i = 0; i < columns_.size(); ++i) {
            for (int t = 0; t < 3; ++t) {
                Tap& tap = taps[i * 3 + static_cast<size_t>(t)];
                tap.weight = columns_[i].w[t];
                if (tap.weight == 0.0f) continue;
                tap.whole = WholeWeight(tap.weight);
                int64_t x = columns_[i].k + t - 1;
                const int dx = x < 0 ? -1 : (x >= tile_->Width() ? 1 : 0);
                const CImageTile* n = around_[dy + 1][dx + 1];
                if (n == nullptr) continue;
                if (dx < 0) x += n->Width() - tile_->extra[0];
                if (dx > 0) x += -tile_->Width() + tile_->extra[2];
                if (x < 0 || x >= n->Width()) continue;
                tap.part = dx + 1;
                tap.offset = static_cast<int32_t>(x * Info::kBytesPerPixel);
            }
        }
        // The run of columns whose three taps are neighbouring pixels of the tile's own row
        // with whole weights: their sums need no test per tap.
        Run& run = runs_[dy + 1];
        auto plain = [&](size_t i) {
            const Tap* t = &taps[i * 3];
            constexpr int32_t P = Info::kBytesPerPixel;
            return t[0].part == 1 && t[1].part == 1 && t[2].part == 1 && t[0].whole >= 0 &&
                   t[1].whole >= 0 && t[2].whole >= 0 && t[1].offset == t[0].offset + P &&
                   t[2].offset == t[1].offset + P;
        };
        size_t i = 0;
        while (i < columns_.size() && !plain(i)) ++i;
        run.begin = i;
        while (i < columns_.size() && plain(i)) ++i;
        run.end = i;
        // A halving run: weights w, 2w, w on every column, each column two pixels on.
        run.halving = run.begin < run.end;
        for (size_t j = run.begin; j < run.end && run.halving; ++j) {
            const Tap* t = &taps[j * 3];
            run.halving = t[0].whole == taps[run.begin * 3].whole && t[2].whole == t[0].whole &&
                          t[1].whole == 2 * t[0].whole &&
                          t[0].offset == taps[run.begin * 3].offset +
                                             static_cast<int32_t>(2 * (j - run.begin)) *
                                                 Info::kBytesPerPixel;
        }
        return taps.data();
    }

    struct Run {
        size_t begin = 0, end = 0;
        bool halving = false;
    };
    // The plain run of the band dy; valid after TapsFor (dy).
    const Run& PlainRun(int dy) const { return runs_[dy + 1]; }

    // The band of source row y and the addresses of that row in the three tiles of the band
    // (null where no tile, no pixels or no such row).
    int RowsAt(int64_t y, const uint8_t* rows[3]) const {
        const int dy = y < 0 ? -1 : (y >= tile_->Height() ? 1 : 0);
        for (int dx = -1; dx <= 1; ++dx) {
            const CImageTile* n = around_[dy + 1][dx + 1];
            rows[dx + 1] = nullptr;
            if (n == nullptr || n->pixels == nullptr) continue;
            int64_t row = y;
            if (dy < 0) row += n->Height() - tile_->extra[1];
            if (dy > 0) row += -tile_->Height() + tile_->extra[3];
            if (row < 0 || row >= n->Height()) continue;
            rows[dx + 1] = n->pixels + row * n->GetStride();
        }
        return dy;
    }

  private:
    const CImageTile* tile_;
    const std::vector<AxisStep>& columns_;
    const CImageTile* around_[3][3] = {};
    std::vector<Tap> taps_[3];
    Run runs_[3];
};

template <class Info>
int ScaleDownBilinear(const CImageTile* source, CImageTile* destination,
                      ScaleDownInstance* instance, std::atomic<uint8_t>* stop) {
    constexpr int C = Info::kChannels;
    if (source == nullptr || destination == nullptr || instance == nullptr) return 0;
    if (destination->pixels == nullptr || instance->scale <= 0 || instance->scale > 1024) return 0;
    const int32_t s = instance->scale;
    const SourceCursor<Info> cursor(source);
    const int64_t m = 1024 / s + 1;
    const CImage* image = source->image;
    const bool virtualTile = cursor.IsVirtual() || image == nullptr;
    const bool firstColumn = virtualTile || source->column == 0;
    const bool lastColumn = virtualTile || source->column >= image->tileColumns - 1;
    const bool firstRow = virtualTile || source->row == 0;
    const bool lastRow = virtualTile || source->row >= image->tileRows - 1;
    const int64_t dstW = destination->Width(), dstH = destination->Height();
    const auto columns =
        PlanAxis(firstColumn ? 0 : -m, source->Width() + (lastColumn ? 0 : m), s, dstW);
    const auto rows = PlanAxis(firstRow ? 0 : -m, source->Height() + (lastRow ? 0 : m), s, dstH);
    if (columns.empty() || rows.empty()) return 0;
    NeighbourRows<Info> block(source, columns);
    const bool byRows = !virtualTile && block.Usable();

    const size_t width = columns.size() * C;
    std::vector<uint16_t> spread;
    for (int i = 0; i < 3; ++i) {
        instance->sums[i].assign(width, 0);
        instance->sumRow[i] = INT64_MIN;
    }
    // Horizontal sums of one source row, kept in a ring of three rows.
    auto sumsOfRow = [&](int64_t y) -> const int32_t* {
        const int slot = static_cast<int>(((y % 3) + 3) % 3);
        std::vector<int32_t>& out = instance->sums[slot];
        if (instance->sumRow[slot] == y) return out.data();
        instance->sumRow[slot] = y;
        if (byRows) {
            const uint8_t* lines[3];
            const int band = block.RowsAt(y, lines);
            const auto* taps = block.TapsFor(band);
            const auto& run = block.PlainRun(band);
            const bool plainRun = lines[1] != nullptr && run.begin < run.end;
            int32_t* sum = out.data();
            for (size_t i = 0; i < columns.size(); ++i, taps += 3, sum += C) {
                if (plainRun && i == run.begin && run.halving) {
                    // w a + 2w b + w c = w (a + 2b + c): the 1-2-1 sums of every byte of
                    // the run's source row first (in vector registers), then every second
                    // pixel's.
                    const uint8_t* p = lines[1] + taps[0].offset;
                    const int32_t w = taps[0].whole;
                    const size_t n = run.end - run.begin;
                    const size_t bytes = (2 * n - 1) * C;
                    spread.resize(bytes);
                    uint16_t* h = spread.data();
                    for (size_t j = 0; j < bytes; ++j)
                        h[j] = static_cast<uint16_t>(p[j] + 2 * p[j + C] + p[j + 2 * C]);
                    for (size_t k = 0; k < n; ++k)
                        for (int ch = 0; ch < C; ++ch)
                            sum[k * C + ch] = w * static_cast<int32_t>(h[2 * k * C + ch]);
                    i += n;
                    taps += 3 * n;
                    sum += C * n;
                    if (i == columns.size()) break;
                } else if (plainRun && i == run.begin) {
                    // The same products as below, without the tests.
                    for (; i < run.end; ++i, taps += 3, sum += C) {
                        const uint8_t* p = lines[1] + taps[0].offset;
                        const int32_t w0 = taps[0].whole, w1 = taps[1].whole, w2 = taps[2].whole;
                        for (int ch = 0; ch < C; ++ch)
                            sum[ch] = p[ch] * w0 + p[C + ch] * w1 + p[2 * C + ch] * w2;
                    }
                    if (i == columns.size()) break;
                }
                int32_t acc[C] = {};
                for (int t = 0; t < 3; ++t) {
                    if (taps[t].part < 0 || lines[taps[t].part] == nullptr) continue;
                    const uint8_t* p = lines[taps[t].part] + taps[t].offset;
                    if (const int32_t whole = taps[t].whole; whole >= 0) {
                        for (int ch = 0; ch < C; ++ch) acc[ch] += p[ch] * whole;
                        continue;
                    }
                    const float w = taps[t].weight;
                    for (int ch = 0; ch < C; ++ch)
                        acc[ch] += static_cast<int32_t>(static_cast<float>(p[ch]) * w);
                }
                for (int ch = 0; ch < C; ++ch) sum[ch] = acc[ch];
            }
            return out.data();
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            const AxisStep& step = columns[i];
            for (int ch = 0; ch < C; ++ch) out[i * C + ch] = 0;
            for (int t = 0; t < 3; ++t) {
                if (step.w[t] == 0.0f) continue;
                const uint8_t* p = cursor.Pixel(step.k + t - 1, y);
                if (p == nullptr) continue;
                for (int ch = 0; ch < C; ++ch)
                    out[i * C + ch] += static_cast<int32_t>(static_cast<float>(p[ch]) * step.w[t]);
            }
        }
        return out.data();
    };

    const int64_t stride = destination->GetStride();
    bool contiguous = true;
    for (size_t i = 0; i < columns.size(); ++i)
        contiguous = contiguous && columns[i].q == columns.front().q + static_cast<int64_t>(i);
    for (const AxisStep& row : rows) {
        const int32_t* taps[3] = {nullptr, nullptr, nullptr};
        for (int t = 0; t < 3; ++t) {
            if (row.w[t] == 0.0f) continue;
            taps[t] = sumsOfRow(row.k + t - 1);
            if (stop != nullptr && stop->load() != 0) return stop->load();
        }
        uint8_t* out = destination->pixels + row.q * stride;
        // Horizontal sums are at most 2040, so with whole row weights the products are exact
        // integers; the total (below 2^24) over 64 plus a half is exact in single precision,
        // so the rounding is (total + 32) >> 6.
        const bool whole =
            WholeWeight(row.w[0]) >= 0 && WholeWeight(row.w[1]) >= 0 && WholeWeight(row.w[2]) >= 0;
        int32_t wholeWeights[3];
        for (int t = 0; t < 3; ++t)
            wholeWeights[t] = taps[t] != nullptr ? WholeWeight(row.w[t]) : 0;
        if (whole && contiguous && taps[0] != nullptr && taps[1] != nullptr &&
            taps[2] != nullptr) {
            // Whole weights on three rows and output columns one after another: one run of
            // the same integer arithmetic as below.
            uint8_t* line = out + columns.front().q * C;
            const int32_t w0 = wholeWeights[0], w1 = wholeWeights[1], w2 = wholeWeights[2];
            for (size_t j = 0; j < width; ++j) {
                const int32_t total = taps[0][j] * w0 + taps[1][j] * w1 + taps[2][j] * w2;
                line[j] = static_cast<uint8_t>(std::clamp((total + 32) >> 6, 0, 255));
            }
            continue;
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            uint8_t* pixel = out + columns[i].q * C;
            for (int ch = 0; ch < C; ++ch) {
                int32_t total = 0;
                for (int t = 0; t < 3; ++t) {
                    if (taps[t] == nullptr) continue;
                    const int32_t sum = taps[t][i * C + ch];
                    total += whole ? sum * wholeWeights[t]
                                   : static_cast<int32_t>(static_cast<float>(sum) * row.w[t]);
                }
                pixel[ch] = static_cast<uint8_t>(std::clamp((total + 32) >> 6, 0, 255));
            }
        }
    }
    // Destination columns and rows past the last one the walk produced (the size rounded up
    // beyond it) repeat the last produced one.
    const int64_t lastQx = columns.back().q, lastQy = rows.back().q;
    if (lastColumn && lastQx + 1 < dstW) {
        for (const AxisStep& row : rows) {
            uint8_t* line = destination->pixels + row.q * stride;
            for (int64_t q = lastQx + 1; q < dstW; ++q)
                std::memcpy(line + q * C, line + lastQx * C, C);
        }
    }
    if (lastRow && lastQy + 1 < dstH) {
        for (int64_t q = lastQy + 1; q < dstH; ++q)
            std::memcpy(destination->pixels + q * stride, destination->pixels + lastQy * stride,
                        static_cast<size_t>(dstW * C));
    }
    return 0;
}

}  // namespace

void RunOnThreads(int32_t count, int32_t threads,
                  const std::function<void(int32_t index, int32_t worker)>& work) {
    if (count <= 0) return;
    threads = std::clamp(threads, 1, count);
    std::atomic<int32_t> next{0};
    auto worker = [&](int32_t id) {
        for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i, id);
    };
    std::vector<std::thread> started;
    for (int32_t id = 1; id < threads; ++id) {
        try {
            started.emplace_back(worker, id);
        } catch (...) {
            break;  // no thread to be had: the calling thread takes the rest
        }
    }
    worker(0);
    for (std::thread& thread : started) thread.join();
}

void ProcessTilePairs(CImageProcessor& processor, CImage* source, CImage* destination,
                      void* params, bool onlyChanged) {
    if (source == nullptr || destination == nullptr) return;
    const int32_t count = std::min(source->TileCount(), destination->TileCount());
    std::vector<int32_t> pairs;
    for (int32_t i = 0; i < count; ++i)
        if (!onlyChanged || (source->GetTile(i)->ready && !destination->GetTile(i)->ready))
            pairs.push_back(i);
    if (pairs.empty()) return;
    const auto threads = std::max(
        1, std::min(static_cast<int32_t>(platform::HardwareThreads()),
                    static_cast<int32_t>(pairs.size())));
    std::vector<void*> instances;
    for (int32_t i = 0; i < threads; ++i)
        instances.push_back(processor.CreateInstance(source, destination, params));
    RunOnThreads(static_cast<int32_t>(pairs.size()), threads, [&](int32_t k, int32_t worker) {
        const int32_t i = pairs[static_cast<size_t>(k)];
        processor.ProcessTile(source->GetTile(i), destination->GetTile(i),
                              instances[static_cast<size_t>(worker)], nullptr);
    });
    for (void* instance : instances) processor.DeleteInstance(instance);
    for (const int32_t i : pairs) destination->GetTile(i)->ready = source->GetTile(i)->ready;
}

void SetCurrentMatteReader(CurrentMatteReader reader) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_matteReader = std::move(reader);
}

int32_t CurrentMatte() {
    CurrentMatteReader reader;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        reader = g_matteReader;
    }
    return reader ? reader() : 0;
}

void SetDisplayImageFactory(DisplayImageFactory factory) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_displayFactory = std::move(factory);
}

bool ImportXImageToTiles(void*, const xImage* source, const xImage* mask, const xImage* background,
                         CImage* target) {
    if (source == nullptr || target == nullptr) return false;
    const TileFormatCode code = TileFormatOfPixelFormat(source->format);
    const PixelFormatInfo info = GetPixelFormatInfo(source->format);
    const int32_t channels = static_cast<int32_t>(info.channels);
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    // Rows are copied as they are: the tile class must hold the source's interleaved pixel.
    if (code == kTileFormatNone || info.planar || source->buffer == nullptr ||
        TileBytesPerPixel(code, channels) !=
            static_cast<int32_t>(info.channels * info.bytesPerChannel) ||
        source->width > kMax || source->height > kMax) {
        target->DeleteTiles();
        return false;
    }

    ImportTask task;
    task.source = source;
    task.mask = mask;
    task.background = background;
    task.target = target;
    task.bytesPerChannel = info.bytesPerChannel;
    task.channels = info.channels;
    task.hasMask = mask != nullptr;
    task.matte = CurrentMatte();

    const auto width = static_cast<int32_t>(source->width);
    const auto height = static_cast<int32_t>(source->height);
    const auto bitsPerPixel = static_cast<int32_t>(source->bitsPerPixel);
    if (HoldsImportGrid(*target, width, height, code, channels, bitsPerPixel)) {
        // Every pixel of every tile is written again: the tiles are reused as they are, as
        // if new (not ready).
        target->SetTilesReady(false);
    } else {
        target->DeleteTiles();
        target->tileFormat = code;
        target->width = width;
        target->height = height;
        target->bitsPerPixel = bitsPerPixel;
        target->channels = channels;
        target->bottomUp = false;
        if (!target->CreateTilesOfSize(kImportTile, kImportTile, false)) return false;
    }

    const int32_t threads = std::max(2, static_cast<int32_t>(platform::HardwareThreads()));
    RunOnThreads(target->TileCount(), threads,
                 [&task](int32_t index, int32_t) { ImportTileRows(task, index); });
    return true;
}

CVirtualImageRGB* MakeVirtualViewRGB(const CImage* source) {
    return MakeVirtualView<RRGGBB8Info>(source);
}

CVirtualImageRGBA* MakeVirtualViewRGBA(const CImage* source) {
    return MakeVirtualView<RRGGBBAA8Info>(source);
}

ScaledViewSize ComputeScaledViewSize(int32_t width, int32_t height, int32_t size) {
    ScaledViewSize result;
    if (size <= 0 || width <= 0 || height <= 0) return result;
    const float ratio = static_cast<float>(std::max(width, height)) / static_cast<float>(size);
    int32_t s = 2 * (static_cast<int32_t>(1024.0f / ratio + 0.5f) / 2);
    s = std::clamp(s, 0, 1024);  // a view is never larger than its source
    result.scale = s;
    auto scaled = [s](int32_t length) {
        const float product = static_cast<float>(length) * static_cast<float>(s) * (1.0f / 1024.0f);
        return static_cast<int64_t>(static_cast<double>(product) + 0.5);
    };
    result.width = scaled(width);
    result.height = scaled(height);
    return result;
}

CImage* MakeScaledViewImage(void*, const CImage* source, int32_t size) {
    if (source == nullptr || size < 16) return nullptr;
    const bool rgba = source->channels == 4;
    const ScaledViewSize view = ComputeScaledViewSize(source->width, source->height, size);
    if (view.width <= 0 || view.height <= 0) return nullptr;

    DisplayImageFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        factory = g_displayFactory;
    }
    std::unique_ptr<CImage> image;
    if (factory) {
        image.reset(factory(rgba ? 4 : 3));
    } else if (rgba) {
        image = std::make_unique<CGenericImage<CImageTileInfo<RRGGBBAA8Info>>>();
    } else {
        image = std::make_unique<CGenericImage<CImageTileInfo<RRGGBB8Info>>>();
    }
    if (!image) return nullptr;
    image->display = true;
    image->width = static_cast<int32_t>(view.width);
    image->height = static_cast<int32_t>(view.height);
    image->channels = rgba ? 4 : 3;
    image->bitsPerPixel = rgba ? 32 : 24;
    image->tileFormat = 1;
    image->bottomUp = false;
    if (!image->CreateTilesOfSize(image->width, image->height, false) || image->TileCount() != 1)
        return nullptr;

    ScaleDownInstance instance(view.scale);
    if (rgba) {
        std::unique_ptr<CVirtualImageRGBA> virtualView(MakeVirtualViewRGBA(source));
        if (!virtualView) return nullptr;
        ScaleDownBilinearRGBA(virtualView->tiles.front(), image->tiles.front(), &instance, nullptr);
    } else {
        std::unique_ptr<CVirtualImageRGB> virtualView(MakeVirtualViewRGB(source));
        if (!virtualView) return nullptr;
        ScaleDownBilinearRGB(virtualView->tiles.front(), image->tiles.front(), &instance, nullptr);
    }
    return image.release();
}

int ScaleDownBilinearRGB(const CImageTile* source, CImageTile* destination,
                         ScaleDownInstance* instance, std::atomic<uint8_t>* stop) {
    return ScaleDownBilinear<RRGGBB8Info>(source, destination, instance, stop);
}

int ScaleDownBilinearRGBA(const CImageTile* source, CImageTile* destination,
                          ScaleDownInstance* instance, std::atomic<uint8_t>* stop) {
    return ScaleDownBilinear<RRGGBBAA8Info>(source, destination, instance, stop);
}

}  // namespace SKAPIEX
