/*
 * Maps pixel formats to tile format codes and turns a code plus channel count into a concrete tile
 * class, then uses that to give a CImage its tiles in one of three ways. A grid cut by type or by
 * size goes through Edges, Grid and AddTiles. AttachXImage makes one full-width tile per band of a
 * device image, viewing or copying the band's pixels. CreateScaledFrom copies another image's grid
 * with proportionally scaled rectangles and may install a new shared pixel block. Grid tiles are
 * built all-or-nothing by MakeAllTiles. Every tile keeps a back pointer to its CImage, which
 * Neighbour and HasXImage go through and which move assignment repoints. FreeAll, called by the
 * destructor and by move assignment, deletes the tiles and any owned shared block.
 */
#include "compute/tiled_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace SKAPIEX {

// Several pixel formats share one code (1 to 3 give 1, 5 to 7 give 2); formats not listed, such as
// 4 or 9, give kTileFormatNone, which AttachXImage rejects.
TileFormatCode TileFormatOfPixelFormat(int32_t pixelFormat) {
    switch (pixelFormat) {
        case 1:
        case 2:
        case 3:
            return 1;
        case 5:
        case 6:
        case 7:
            return 2;
        case 8:
            return 4;
        case 10:
            return 6;
        case 11:
            return 7;
        default:
            return kTileFormatNone;
    }
}

namespace {

// Calls fn with a null pointer of the tile class the code and channel count select.
template <class Fn>
bool WithTileClass(TileFormatCode code, int32_t channels, Fn&& fn) {
    // Code and channel count are packed into one key, so code 2 with 4 channels gives 24 and
    // selects RRGGBBAA16 tiles; a pair not listed returns false without calling fn.
    switch (code * 10 + channels) {
        case 13:
            return fn(static_cast<CImageTileInfo<RRGGBB8Info>*>(nullptr));
        case 14:
            return fn(static_cast<CImageTileInfo<RRGGBBAA8Info>*>(nullptr));
        case 23:
            return fn(static_cast<CImageTileInfo<RRGGBB16Info>*>(nullptr));
        case 24:
            return fn(static_cast<CImageTileInfo<RRGGBBAA16Info>*>(nullptr));
        case 33:
            return fn(static_cast<CImageTileInfo<MERGEDRGB8Info>*>(nullptr));
        case 34:
            return fn(static_cast<CImageTileInfo<MERGEDRGBA8Info>*>(nullptr));
        case 41:
            return fn(static_cast<CImageTileInfo<Y_16Info>*>(nullptr));
        case 43:
            return fn(static_cast<CImageTileInfo<YCC16Info>*>(nullptr));
        case 44:
            return fn(static_cast<CImageTileInfo<YCCT16Info>*>(nullptr));
        case 53:
            return fn(static_cast<CImageTileInfo<HSL16Info>*>(nullptr));
        case 61:
            return fn(static_cast<CImageTileInfo<M8_Info>*>(nullptr));
        case 71:
            return fn(static_cast<CImageTileInfo<M16_Info>*>(nullptr));
        default:
            return false;
    }
}

// Edges along one axis: a remainder smaller than `absorb` joins the last cell, and the
// first `widened` cells are `step` longer.
std::vector<int32_t> Edges(int32_t extent, int32_t size, int32_t step, int32_t widened,
                           int32_t absorb) {
    // Trace with extent 2500, size 1024, step 256, widened 1, absorb 1024: the first end is 1280;
    // the next is 2304, and since 2500 - 2304 = 196 is below 1024 it becomes 2500, giving {0,
    // 1280, 2500}. Because an end past the extent also makes the difference negative, the last
    // edge always equals the extent; an extent of 0 or less yields just {0}.
    std::vector<int32_t> edges{0};
    int64_t start = 0;
    for (int32_t n = 0; start < extent; ++n) {
        int64_t end = start + size + (n < widened ? step : 0);
        if (extent - end < absorb) end = extent;
        edges.push_back(static_cast<int32_t>(end));
        start = end;
    }
    return edges;
}

// Descriptors come out row by row, left to right, with index counting in that order; n column
// edges and m row edges give (n-1) x (m-1) tiles.
std::vector<TileDescriptor> Grid(const std::vector<int32_t>& columns,
                                 const std::vector<int32_t>& rows) {
    std::vector<TileDescriptor> descriptors;
    int32_t index = 0;
    for (size_t r = 0; r + 1 < rows.size(); ++r)
        for (size_t c = 0; c + 1 < columns.size(); ++c)
            descriptors.push_back({columns[c], rows[r], columns[c + 1], rows[r + 1],
                                   static_cast<int32_t>(c), static_cast<int32_t>(r), index++});
    return descriptors;
}

// L x numerator / denominator in single precision, multiplication first.
float Scale(int32_t length, int32_t numerator, int32_t denominator) {
    // The product is formed in float, so lengths times numerators above 2^24 are no longer exact
    // before the division.
    const float product = static_cast<float>(length) * static_cast<float>(numerator);
    return product / static_cast<float>(denominator);
}

// Adds 0.5 and truncates, which rounds halves up for the non-negative lengths used here (2.5 gives
// 3).
int64_t Round(float value) {
    return static_cast<int64_t>(static_cast<double>(value) + 0.5);
}

}  // namespace

// Gives 0 for a pair WithTileClass does not know, so a pixel-size comparison against it fails.
int32_t TileBytesPerPixel(TileFormatCode code, int32_t channels) {
    int32_t bytes = 0;
    WithTileClass(code, channels, [&](auto* tile) {
        using Tile = std::remove_pointer_t<decltype(tile)>;
        bytes = Tile::PixelInfo::kBytesPerPixel;
        return true;
    });
    return bytes;
}

// ----- CImageTile -----

CImageTile::CImageTile(CImage* owner) : image(owner) {}

// Only copied pixels are freed; tiles that view device bands or a shared block leave that memory
// alone.
CImageTile::~CImageTile() {
    if (ownsPixels) delete[] pixels;
    pixels = nullptr;
}

void CImageTile::Place(const TileDescriptor& d) {
    left = d.left;
    top = d.top;
    right = d.right;
    bottom = d.bottom;
    column = d.column;
    row = d.row;
    index = d.index;
}

bool CImageTile::HasXImage() const {
    return image != nullptr && image->deviceImage != nullptr;
}

// r is passed straight to the device buffer as a row number, not one relative to the tile; values
// beyond int64 range yield null instead of wrapping negative.
uint8_t* CImageTile::XImageRowPointer(size_t r) const {
    if (!HasXImage() || image->deviceImage->buffer == nullptr) return nullptr;
    if (r > static_cast<size_t>(std::numeric_limits<int64_t>::max())) return nullptr;
    return image->deviceImage->buffer->RowPointer(static_cast<int64_t>(r));
}

// Looks the neighbour up by grid position through the owner's linear search; null at the grid's
// edge or when the tile has no owner.
CImageTile* CImageTile::Neighbour(int32_t columnOffset, int32_t rowOffset) const {
    if (image == nullptr) return nullptr;
    return image->FindTileAt(column + columnOffset, row + rowOffset);
}

// ----- CImage -----

CImage::~CImage() {
    FreeAll();
}

// Tiles go first, then the shared block, and only when this image owns it; the flag is reset so a
// second call frees nothing twice.
void CImage::FreeAll() {
    DeleteTiles();
    if (ownsSharedPixels) delete[] sharedPixels;
    sharedPixels = nullptr;
    ownsSharedPixels = false;
}

CImage::CImage(CImage&& other) noexcept {
    *this = std::move(other);
}

// The source keeps its scalar fields and deviceImage, so both images point to the same device
// image afterwards, but only this one holds the tiles and the shared block.
CImage& CImage::operator=(CImage&& other) noexcept {
    if (this == &other) return *this;
    FreeAll();
    width = other.width;
    height = other.height;
    bitsPerPixel = other.bitsPerPixel;
    stride = other.stride;
    channels = other.channels;
    sharedPixels = std::exchange(other.sharedPixels, nullptr);
    ownsSharedPixels = std::exchange(other.ownsSharedPixels, false);
    deviceImage = other.deviceImage;
    tileColumns = other.tileColumns;
    tileRows = other.tileRows;
    bottomUp = other.bottomUp;
    tileFormat = other.tileFormat;
    pyramid = other.pyramid;
    levelIndex = other.levelIndex;
    tiles = std::move(other.tiles);
    // Clears explicitly because a moved-from vector is only guaranteed valid, not empty.
    other.tiles.clear();
    // Repointing the back pointers keeps Neighbour and XImageRowPointer resolving through this
    // object instead of the moved-from one.
    for (CImageTile* tile : tiles) tile->image = this;
    display = other.display;
    return *this;
}

void CImage::DeleteTiles() {
    for (CImageTile* tile : tiles) delete tile;
    tiles.clear();
}

int32_t CImage::MaxTileWidth() const {
    int32_t widest = 0;
    for (const CImageTile* tile : tiles) widest = std::max(widest, tile->Width());
    return widest;
}

CImageTile* CImage::GetTile(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= tiles.size())
        throw std::out_of_range("tile index");
    return tiles[static_cast<size_t>(index)];
}

CImageTile* CImage::FindTileAt(int32_t column, int32_t row) const {
    for (CImageTile* tile : tiles)
        if (tile->column == column && tile->row == row) return tile;
    return nullptr;
}

void CImage::SetTilesReady(bool flag) {
    for (CImageTile* tile : tiles) tile->ready = flag;
}

bool CImage::AllTilesReady() const {
    // An image with no tiles counts as not ready.
    if (tiles.empty()) return false;
    return std::all_of(tiles.begin(), tiles.end(), [](const CImageTile* t) { return t->ready; });
}

bool CImage::CreateTiles(std::vector<CImageTile*>& out,
                         const std::vector<TileDescriptor>& descriptors, int32_t count,
                         bool useShared) {
    return WithTileClass(tileFormat, channels, [&](auto* tile) {
        using Tile = std::remove_pointer_t<decltype(tile)>;
        return MakeTiles<Tile>(out, descriptors, count, useShared);
    });
}

// All-or-nothing: an allocation failure or a short result deletes whatever tiles were made and
// leaves made empty.
bool CImage::MakeAllTiles(std::vector<CImageTile*>& made,
                          const std::vector<TileDescriptor>& descriptors, bool useShared) {
    bool ok = false;
    try {
        ok = CreateTiles(made, descriptors, static_cast<int32_t>(descriptors.size()), useShared);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok && made.size() == descriptors.size()) return true;
    for (CImageTile* tile : made) delete tile;
    made.clear();
    return false;
}

// New tiles are appended to any existing ones; the column count comes from the last descriptor
// because Grid emits the rightmost column last.
bool CImage::AddTiles(const std::vector<TileDescriptor>& descriptors, int32_t rows,
                      bool useShared) {
    if (descriptors.empty()) return false;
    std::vector<CImageTile*> made;
    if (!MakeAllTiles(made, descriptors, useShared)) return false;
    tiles.insert(tiles.end(), made.begin(), made.end());
    tileColumns = descriptors.back().column + 1;
    tileRows = rows;
    return true;
}

// The two pointer-sized arguments are ignored; type 0 uses fixed 480 tiles even on small images,
// where Edges collapses the first cell to the extent.
bool CImage::CreateTilesByType(int32_t type, intptr_t, intptr_t, bool useShared) {
    int32_t tileWidth = 0, tileHeight = 0, step = 0;
    switch (type) {
        case 0:
            tileWidth = tileHeight = 480;
            step = 96;
            break;
        case 1:
            tileWidth = std::min(width, 768);
            tileHeight = std::min(height, 768);
            step = 192;
            break;
        case 2:
            tileWidth = std::min(width, 1024);
            tileHeight = std::min(height, 1024);
            step = 256;
            break;
        default:
            return false;
    }
    // Checked after the switch because types 1 and 2 clamp to the image size, and a zero tile size
    // would otherwise reach the modulo in widened.
    if (width <= 0 || height <= 0) return false;
    // The leftover beyond whole tiles is spread as one extra step on each of the first r / step
    // cells, for example 2500 % 1024 = 452 gives one widened 1280 tile.
    auto widened = [step](int32_t extent, int32_t size) {
        const int32_t r = extent % size;
        return r >= step ? r / step : 0;
    };
    const auto columns = Edges(width, tileWidth, step, widened(width, tileWidth), tileWidth);
    const auto rows = Edges(height, tileHeight, step, widened(height, tileHeight), tileHeight);
    return AddTiles(Grid(columns, rows), static_cast<int32_t>(rows.size() - 1), useShared);
}

bool CImage::CreateTilesDefault(int32_t type, bool useShared) {
    return CreateTilesByType(type, 0, 0, useShared);
}

// A remainder below half a tile joins the last tile: width 1100 with 512-pixel tiles gives edges
// {0, 512, 1100}.
bool CImage::CreateTilesOfSize(int32_t tileWidth, int32_t tileHeight, bool useShared) {
    if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0) return false;
    const auto columns = Edges(width, tileWidth, 0, 0, tileWidth / 2);
    const auto rows = Edges(height, tileHeight, 0, 0, tileHeight / 2);
    return AddTiles(Grid(columns, rows), static_cast<int32_t>(rows.size() - 1), useShared);
}

// deviceImage is stored even when the call then fails.
bool CImage::AttachXImage(xImage* image, bool copy) {
    deviceImage = image;
    if (image == nullptr || image->buffer == nullptr || image->buffer->BandsConst().empty())
        return false;
    const PixelFormatInfo info = GetPixelFormatInfo(image->format);
    const TileFormatCode code = TileFormatOfPixelFormat(image->format);
    const int32_t imageChannels = static_cast<int32_t>(info.channels);
    // Tiles view the bands as they are: the tile class must have the image's pixel size and
    // an interleaved layout.
    const int32_t pixelBytes = static_cast<int32_t>(info.channels * info.bytesPerChannel);
    // Tiles address band memory directly, so planar layouts, formats without a tile class,
    // pixel-size mismatches and sides beyond int32 are refused.
    if (code == kTileFormatNone || info.planar ||
        TileBytesPerPixel(code, imageChannels) != pixelBytes ||
        image->width > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        image->height > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    tileFormat = code;
    int64_t top = 0;
    int32_t number = 0;
    for (const parallel_sdk::BufferBand& band : image->buffer->BandsConst()) {
        const bool made = WithTileClass(code, imageChannels, [&](auto* kind) {
            using Tile = std::remove_pointer_t<decltype(kind)>;
            auto* tile = new Tile(this, pixelBytes, static_cast<int64_t>(band.pitch));
            tile->Place({0, static_cast<int32_t>(top), static_cast<int32_t>(image->width),
                         static_cast<int32_t>(top + static_cast<int64_t>(band.rows)), 0, number,
                         number});
            // Pixels start after the band's top margin rows; without copying, the tile views the
            // band, so the band must outlive it.
            uint8_t* own = band.data == nullptr
                               ? nullptr
                               : band.data + static_cast<size_t>(band.topMargin) * band.pitch;
            if (copy && own != nullptr) {
                tile->pixels = new uint8_t[band.bytes > 0 ? band.bytes : 1];
                std::memcpy(tile->pixels, own, band.bytes);
                tile->ownsPixels = true;
            } else {
                tile->pixels = own;
            }
            tiles.push_back(tile);
            return true;
        });
        if (!made) return false;
        top += static_cast<int64_t>(band.rows);
        ++number;
    }
    // Size and layout fields change only after every band has produced a tile; the bands form a
    // single column stacked top to bottom.
    width = static_cast<int32_t>(image->width);
    height = static_cast<int32_t>(image->height);
    bitsPerPixel = static_cast<int32_t>(image->bitsPerPixel);
    channels = imageChannels;
    stride = static_cast<int64_t>(image->stride);
    sharedPixels = nullptr;
    tileColumns = 1;
    tileRows = static_cast<int32_t>(tiles.size());
    bottomUp = false;
    SetTilesReady(false);
    return true;
}

bool CImage::CreateScaledFrom(const CImage* source, int32_t numerator, int32_t denominator,
                              bool useShared, bool allocate) {
    if (source == nullptr || numerator <= 0 || denominator <= 0 || source->tiles.empty())
        return false;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // With an exact halving every tile is rounded; otherwise the last column and row are truncated
    // and the image size becomes the sum of the tile sizes. Scaling two 500-pixel tiles by 1/3
    // gives 167 + 166 = 333.
    const bool half = denominator == 2 * numerator;
    int64_t newWidth = Round(Scale(source->width, numerator, denominator));
    int64_t newHeight = Round(Scale(source->height, numerator, denominator));

    std::vector<TileDescriptor> descriptors;
    int64_t top = 0;
    for (int32_t r = 0; r < source->tileRows; ++r) {
        int64_t left = 0;
        int64_t bottom = top;
        for (int32_t c = 0; c < source->tileColumns; ++c) {
            const CImageTile* tile = source->FindTileAt(c, r);
            // Returning here leaves this image untouched, since nothing has been allocated or
            // replaced yet.
            if (tile == nullptr) return false;  // the source grid must be complete
            const bool lastColumn = c == source->tileColumns - 1;
            const bool lastRow = r == source->tileRows - 1;
            const float w = Scale(tile->Width(), numerator, denominator);
            const float h = Scale(tile->Height(), numerator, denominator);
            const int64_t sw = (half || !lastColumn) ? Round(w) : static_cast<int64_t>(w);
            const int64_t sh = (half || !lastRow) ? Round(h) : static_cast<int64_t>(h);
            if (left + sw > kMax || top + sh > kMax) return false;
            descriptors.push_back({static_cast<int32_t>(left), static_cast<int32_t>(top),
                                   static_cast<int32_t>(left + sw), static_cast<int32_t>(top + sh),
                                   tile->column, tile->row, tile->index});
            left += sw;
            // A row's height is taken from its first column's tile, so the next row starts below
            // that tile.
            if (c == 0) bottom = top + sh;
            if (!half && lastColumn) newWidth = left;
        }
        top = bottom;
        if (!half && r == source->tileRows - 1) newHeight = top;
    }
    if (newWidth > kMax || newHeight > kMax) return false;
    // Guards against duplicate grid positions that would leave the scaled grid with a different
    // tile count.
    if (static_cast<int32_t>(descriptors.size()) != source->TileCount()) return false;

    // A new shared block replaces the old one only when the new tiles were made.
    uint8_t* oldBlock = sharedPixels;
    const int64_t oldStride = stride;
    uint8_t* newBlock = nullptr;
    if (allocate) {
        if (channels <= 0 || bitsPerPixel <= 0) return false;
        // Row bytes are bytes per channel times channels times width, padded to 16: 24 bits, 3
        // channels and width 100 give 300, then a stride of 304.
        const int64_t rowBytes = (bitsPerPixel / channels / 8) * channels * newWidth;
        const int64_t newStride = (rowBytes + 15) / 16 * 16;
        size_t bytes = 0;
        if (__builtin_mul_overflow(static_cast<size_t>(newStride), static_cast<size_t>(newHeight),
                                   &bytes))
            return false;
        // The block is zero-filled and is at least one byte even for an empty image.
        newBlock = new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]();
        if (newBlock == nullptr) return false;
        // The new block and stride are installed before the tiles are made and are restored if
        // making them fails.
        sharedPixels = newBlock;
        stride = newStride;
    }
    std::vector<CImageTile*> made;
    if (!MakeAllTiles(made, descriptors, useShared)) {
        if (allocate) {
            delete[] newBlock;
            sharedPixels = oldBlock;
            stride = oldStride;
        }
        return false;
    }
    // Old tiles are deleted only once the replacements exist, so a failure leaves the previous
    // grid intact.
    DeleteTiles();
    if (allocate) {
        // The old block is freed only if this image owned it; the new block is always owned.
        if (ownsSharedPixels) delete[] oldBlock;
        ownsSharedPixels = true;
    }
    tiles = std::move(made);
    tileColumns = source->tileColumns;
    tileRows = source->tileRows;
    bottomUp = source->bottomUp;
    width = static_cast<int32_t>(newWidth);
    height = static_cast<int32_t>(newHeight);
    return true;
}

}  // namespace SKAPIEX
