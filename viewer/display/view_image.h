#pragma once
// Display images: tiled 8-bit RGB or RGBA images whose tiles cache device bitmaps of their
// pixels, so that an unchanged tile is drawn again from its bitmap. Drawing code reaches images
// and tiles through the two interfaces below without knowing the pixel format.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "compute/tiled_image.h"

// A device bitmap made from a tile's pixels by the drawing layer. Destroying it releases the
// drawing layer's resource; a tile owns the bitmaps it holds.
class CTileBitmap {
  public:
    virtual ~CTileBitmap() = default;
};

class CViewImageTileBase {
  public:
    virtual ~CViewImageTileBase() = default;
    virtual uint8_t* GetPixels() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // The bitmap at the index, or null when the index is not below the number of entries.
    virtual CTileBitmap* GetBitmap(int32_t index) const = 0;
    // Takes the bitmap over; an existing one at the index is deleted once, gaps stay null.
    virtual void SetBitmap(int32_t index, CTileBitmap* bitmap) = 0;
    virtual void ReleaseBitmaps() = 0;
    // Always null: the drawing operation takes the alpha with the pixels and reads no plane.
    virtual const uint8_t* GetAlphaPlane() const { return nullptr; }
};

class CViewImageBase {
  public:
    virtual ~CViewImageBase() = default;
    // Releases the bitmaps of every tile whose index the keep list (or null) does not hold;
    // returns the tile count.
    virtual int32_t ReleaseBitmapsExcept(const std::vector<int32_t>* keep) = 0;
};

template <class PixelInfoT>
class CViewImageTile : public virtual CViewImageTileBase,
                       public SKAPIEX::CImageTileInfo<PixelInfoT> {
  public:
    using PixelInfo = PixelInfoT;
    CViewImageTile(SKAPIEX::CImage* owner, int32_t bytesPerPixel, int64_t stride)
        : SKAPIEX::CImageTileInfo<PixelInfoT>(owner, bytesPerPixel, stride) {}
    // The tile part frees owned pixels afterwards.
    ~CViewImageTile() override { ReleaseBitmaps(); }

    uint8_t* GetPixels() const override { return this->pixels; }
    int32_t GetWidth() const override { return this->right - this->left; }
    int32_t GetHeight() const override { return this->bottom - this->top; }
    CTileBitmap* GetBitmap(int32_t index) const override {
        if (index < 0 || static_cast<size_t>(index) >= bitmaps_.size()) return nullptr;
        return bitmaps_[static_cast<size_t>(index)].get();
    }
    void SetBitmap(int32_t index, CTileBitmap* bitmap) override {
        if (index < 0) {
            delete bitmap;
            return;
        }
        if (static_cast<size_t>(index) >= bitmaps_.size())
            bitmaps_.resize(static_cast<size_t>(index) + 1);
        bitmaps_[static_cast<size_t>(index)].reset(bitmap);
    }
    void ReleaseBitmaps() override {
        bitmaps_.clear();
        bitmaps_.shrink_to_fit();
    }

  private:
    std::vector<std::unique_ptr<CTileBitmap>> bitmaps_;
};

// A display image; a new one has no tiles, 24 bits per pixel, 3 channels and tile format 1.
template <class PixelInfoT>
class CViewImage : public virtual CViewImageBase,
                   public SKAPIEX::CGenericImage<CViewImageTile<PixelInfoT>> {
  public:
    using PixelInfo = PixelInfoT;
    using Tile = CViewImageTile<PixelInfoT>;

    CViewImage() {
        this->bitsPerPixel = 24;
        this->channels = 3;
        this->tileFormat = 1;
        this->display = true;
    }

    int32_t ReleaseBitmapsExcept(const std::vector<int32_t>* keep) override {
        for (SKAPIEX::CImageTile* tile : this->tiles) {
            bool kept = false;
            if (keep != nullptr)
                for (int32_t index : *keep) kept = kept || index == tile->index;
            if (!kept) static_cast<Tile*>(tile)->ReleaseBitmaps();
        }
        return this->TileCount();
    }

    // Makes one display tile per descriptor: with the use-image-buffer flag a window into the
    // image's pixel block (null without one), otherwise a pixel array of its own.
    bool CreateTiles(std::vector<SKAPIEX::CImageTile*>& out,
                     const std::vector<SKAPIEX::TileDescriptor>& descriptors, int32_t count,
                     bool useShared) override {
        if (count <= 0 || this->tileFormat == SKAPIEX::kTileFormatNone || this->channels <= 0 ||
            this->bitsPerPixel <= 0)
            return true;
        if (static_cast<size_t>(count) > descriptors.size())
            throw std::out_of_range("tile descriptor index");
        constexpr int32_t bpp = PixelInfoT::kBytesPerPixel;
        for (int32_t i = 0; i < count; ++i) {
            const SKAPIEX::TileDescriptor& d = descriptors[static_cast<size_t>(i)];
            const bool shared = useShared && this->sharedPixels != nullptr;
            const int64_t tileStride = shared ? this->stride : PixelInfoT::RowBytes(d.right - d.left);
            auto tile = std::make_unique<Tile>(this, bpp, tileStride);
            tile->Place(d);
            tile->ready = this->sharedPixels != nullptr;
            if (shared) {
                tile->pixels = this->sharedPixels + static_cast<int64_t>(d.top) * this->stride +
                               static_cast<int64_t>(d.left) * bpp;
            } else if (!useShared) {
                const size_t bytes =
                    static_cast<size_t>(d.bottom - d.top) * static_cast<size_t>(tileStride);
                tile->pixels = new uint8_t[bytes > 0 ? bytes : 1];
                tile->ownsPixels = true;
            }
            out.push_back(tile.release());
        }
        return true;
    }

    Tile* ViewTile(int32_t index) const { return static_cast<Tile*>(this->GetTile(index)); }
};

using CViewImageRGB = CViewImage<SKAPIEX::RRGGBB8Info>;
using CViewImageRGBA = CViewImage<SKAPIEX::RRGGBBAA8Info>;
using CViewImageTileRGB = CViewImageTile<SKAPIEX::RRGGBB8Info>;
using CViewImageTileRGBA = CViewImageTile<SKAPIEX::RRGGBBAA8Info>;

// An empty display image of 4 channels (RGBA) or 3 (RGB) with the matching bits per pixel.
SKAPIEX::CImage* MakeViewImage(int32_t channels);
// The display-image interface of a tiled image, or null when it is no display image.
CViewImageBase* AsViewImage(SKAPIEX::CImage* image);
// The display-tile interface of a tile, or null.
CViewImageTileBase* AsViewTile(SKAPIEX::CImageTile* tile);
