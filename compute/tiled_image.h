#pragma once
// Tiled images: an image cut into rectangular tiles, each holding its own block of rows, a
// window into one pixel block shared by the image, or a window into one band of a device
// image. Tiles are processed pairwise (source tile, destination tile of the same index).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compute/ximage.h"

namespace SKAPIEX {

// Pixel-format tags: channels, bytes per pixel and the row-size rule of tiles made for them.
template <int Channels, int BytesPerPixel, bool PadTo4>
struct PixelInfoTag {
    static constexpr int kChannels = Channels;
    static constexpr int kBytesPerPixel = BytesPerPixel;
    // Row bytes of a tile w pixels wide.
    static constexpr int64_t RowBytes(int64_t w) {
        const int64_t bytes = w * BytesPerPixel;
        return PadTo4 ? (bytes + 3) / 4 * 4 : bytes;
    }
};
struct RRGGBB8Info : PixelInfoTag<3, 3, true> {};
struct RRGGBBAA8Info : PixelInfoTag<4, 4, false> {};
struct MERGEDRGB8Info : PixelInfoTag<3, 3, true> {};
struct MERGEDRGBA8Info : PixelInfoTag<4, 4, false> {};
struct RRGGBB16Info : PixelInfoTag<3, 6, true> {};
struct RRGGBBAA16Info : PixelInfoTag<4, 8, false> {};
struct YCC16Info : PixelInfoTag<3, 12, false> {};
struct YCCT16Info : PixelInfoTag<4, 16, false> {};
struct HSL16Info : PixelInfoTag<3, 12, false> {};
struct Y_16Info : PixelInfoTag<1, 2, true> {};
struct M8_Info : PixelInfoTag<1, 1, true> {};
struct M16_Info : PixelInfoTag<1, 2, true> {};

// Selects the tile class together with the channel count; 8 means no tile format.
using TileFormatCode = int32_t;
constexpr TileFormatCode kTileFormatNone = 8;

// The tile-format code of a device-image pixel format, or kTileFormatNone.
TileFormatCode TileFormatOfPixelFormat(int32_t pixelFormat);
// Bytes per pixel of the tile class a code and channel count select; 0 when none.
int32_t TileBytesPerPixel(TileFormatCode code, int32_t channels);

class CImage;

// A tile's place: the rectangle (right and bottom exclusive), grid position and list index.
struct TileDescriptor {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t column = 0, row = 0;
    int32_t index = 0;
};

class CImageTile {
  public:
    explicit CImageTile(CImage* owner);
    virtual ~CImageTile();
    CImageTile(const CImageTile&) = delete;
    CImageTile& operator=(const CImageTile&) = delete;

    virtual int64_t GetStride() const { return 0; }

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    void Place(const TileDescriptor& d);

    // A row of the whole device image the owner views; null without one.
    uint8_t* XImageRowPointer(size_t row) const;
    bool HasXImage() const;
    CImageTile* Neighbour(int32_t columnOffset, int32_t rowOffset) const;

    CImage* image = nullptr;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t column = 0, row = 0;
    int32_t index = 0;
    bool ready = false;
    uint8_t* pixels = nullptr;
    bool ownsPixels = false;
    int32_t extra[4] = {0, 0, 0, 0};  // edge shifts towards neighbours (left, top, right, bottom)
};

// The plain storage parameter of a tile.
template <class PixelInfo>
class CImageTileBuffer {};

// The tile that is actually made, for one pixel-format tag.
template <class PixelInfoT, class TileBuffer = CImageTileBuffer<PixelInfoT>>
class CImageTileInfo : public CImageTile, public TileBuffer {
  public:
    using PixelInfo = PixelInfoT;
    CImageTileInfo(CImage* owner, int32_t bytesPerPixelArg, int64_t strideArg)
        : CImageTile(owner), bytesPerPixel(bytesPerPixelArg), stride(strideArg) {}
    ~CImageTileInfo() override { delete[] auxPixels; }
    int64_t GetStride() const override { return stride; }

    int32_t bytesPerPixel = 0;
    int64_t stride = 0;
    uint8_t* auxPixels = nullptr;  // freed with the tile
    int32_t auxValue = 0;
};

// Interface of the viewer's view pyramid: tiled images each half the size of the one above.
class CImagePyramid {
  public:
    virtual ~CImagePyramid() = default;
    virtual void ClearLevels() = 0;
    virtual int32_t GetLevelCount() const = 0;
    virtual CImage* GetLevel(int32_t index) const = 0;
};

class CImage {
  public:
    CImage() = default;
    virtual ~CImage();
    // One owner per tile: images move, never copy.
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    CImage(CImage&& other) noexcept;
    CImage& operator=(CImage&& other) noexcept;

    // Grid by tiling type 0 (480 px, step 96), 1 (768, 192) or 2 (1024, 256).
    virtual bool CreateTilesByType(int32_t type, intptr_t unused1, intptr_t unused2,
                                   bool useShared);
    virtual bool CreateTilesDefault(int32_t type, bool useShared);
    // Grid of tiles of a given size; a remainder below half a tile joins the last tile.
    virtual bool CreateTilesOfSize(int32_t tileWidth, int32_t tileHeight, bool useShared);
    // One tile per band of the device image's buffer.
    virtual bool AttachXImage(xImage* image, bool copy);
    // Tile factory: appends one new tile per descriptor to out.
    virtual bool CreateTiles(std::vector<CImageTile*>& out,
                             const std::vector<TileDescriptor>& descriptors, int32_t count,
                             bool useShared);

    void DeleteTiles();
    int32_t MaxTileWidth() const;
    int32_t TileCount() const { return static_cast<int32_t>(tiles.size()); }
    // Throws std::out_of_range for an index outside the list.
    CImageTile* GetTile(int32_t index) const;
    CImageTile* FindTileAt(int32_t column, int32_t row) const;
    // The source's grid scaled by numerator / denominator.
    bool CreateScaledFrom(const CImage* source, int32_t numerator, int32_t denominator,
                          bool useShared, bool allocate);
    void SetTilesReady(bool flag);
    bool AllTilesReady() const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int64_t stride = 0;  // row bytes of the shared pixel block
    int32_t channels = 0;
    uint8_t* sharedPixels = nullptr;
    bool ownsSharedPixels = false;
    xImage* deviceImage = nullptr;
    int32_t tileColumns = 0;
    int32_t tileRows = 0;
    bool bottomUp = false;
    TileFormatCode tileFormat = kTileFormatNone;
    CImagePyramid* pyramid = nullptr;
    int32_t levelIndex = 0;
    std::vector<CImageTile*> tiles;
    bool display = false;

  protected:
    // Lays out descriptors, runs the factory and appends the tiles.
    bool AddTiles(const std::vector<TileDescriptor>& descriptors, int32_t rows, bool useShared);
    // Runs the factory for every descriptor; on failure deletes what was made and gives false.
    bool MakeAllTiles(std::vector<CImageTile*>& made,
                      const std::vector<TileDescriptor>& descriptors, bool useShared);
    // The factory worker for one tile class.
    template <class Tile>
    bool MakeTiles(std::vector<CImageTile*>& out, const std::vector<TileDescriptor>& descriptors,
                   int32_t count, bool useShared);

  private:
    void FreeAll();
};

template <class Tile>
bool CImage::MakeTiles(std::vector<CImageTile*>& out,
                       const std::vector<TileDescriptor>& descriptors, int32_t count,
                       bool useShared) {
    using Info = typename Tile::PixelInfo;
    if (count <= 0 || tileFormat == kTileFormatNone || channels <= 0 || bitsPerPixel <= 0)
        return true;
    if (static_cast<size_t>(count) > descriptors.size()) return false;
    for (int32_t i = 0; i < count; ++i) {
        const TileDescriptor& d = descriptors[static_cast<size_t>(i)];
        const bool viewShared = useShared && sharedPixels != nullptr;
        const int64_t tileStride = viewShared ? stride : Info::RowBytes(d.right - d.left);
        auto* tile = new Tile(this, Info::kBytesPerPixel, tileStride);
        tile->Place(d);
        if (viewShared) {
            tile->pixels = sharedPixels + static_cast<int64_t>(d.top) * stride +
                           static_cast<int64_t>(d.left) * Info::kBytesPerPixel;
            tile->ready = true;
        } else if (!useShared) {
            const size_t bytes =
                static_cast<size_t>(d.bottom - d.top) * static_cast<size_t>(tileStride);
            tile->pixels = new uint8_t[bytes > 0 ? bytes : 1]();
            tile->ownsPixels = true;
        }
        out.push_back(tile);
    }
    return true;
}

// A tiled image whose factory always makes tiles of one class.
template <class Tile>
class CGenericImage : public CImage {
  public:
    CGenericImage() = default;
    bool CreateTiles(std::vector<CImageTile*>& out, const std::vector<TileDescriptor>& descriptors,
                     int32_t count, bool useShared) override {
        return MakeTiles<Tile>(out, descriptors, count, useShared);
    }
};

}  // namespace SKAPIEX
