/*
 * Answers size, format and alpha questions from the preview or full picture of a standalone image,
 * turns batch steps into a percentage for an optional progress target, and reads one pixel from a
 * tiled image. Every getter goes through Chosen, so a provider with no image, or whose chosen
 * picture is not decoded, reports zero sizes and no alpha.
 */
#include "images/data_provider.h"

#include <algorithm>

#include "images/standalone_image.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"

// Any nonzero usesPreview_ picks the preview; either pointer may still be null when that picture
// has not been loaded.
const xImage* CImageStandaloneDataProvider::Chosen() const {
    if (!image_) return nullptr;
    return usesPreview_ != 0 ? image_->preview : image_->full;
}

int32_t CImageStandaloneDataProvider::Width() const {
    const xImage* p = Chosen();
    return p ? static_cast<int32_t>(p->width) : 0;
}

int32_t CImageStandaloneDataProvider::Height() const {
    const xImage* p = Chosen();
    return p ? static_cast<int32_t>(p->height) : 0;
}

int32_t CImageStandaloneDataProvider::BitsPerPixel() const {
    const xImage* p = Chosen();
    return p ? static_cast<int32_t>(p->bitsPerPixel) : 0;
}

int32_t CImageStandaloneDataProvider::BytesPerChannel() const {
    const xImage* p = Chosen();
    return p ? static_cast<int32_t>(p->bytesPerChannel) : 0;
}

bool CImageStandaloneDataProvider::HasAlpha() const {
    const xImage* p = Chosen();
    // Only a four-channel picture counts as having alpha; three-channel and other layouts report
    // false.
    return p && p->channels == 4;
}

bool CImageStandaloneDataProvider::ReportProgress(int32_t step, int32_t total) {
    // Cancellation is checked first, so a cancelled run stops even when the step numbers are
    // valid.
    if (progressTarget_ && progressTarget_->IsCancelled()) return false;
    if (step < 0 || total < 1) return false;
    // Steps count from zero, so step 4 of 10 gives done 5 and 50 percent; a step past the end is
    // clamped, so step 12 of 10 still reports 100.
    const int64_t done = std::min<int64_t>(int64_t{step} + 1, total);
    const auto percent = static_cast<int32_t>(done * 100 / total);
    if (progressTarget_) progressTarget_->SetImageProgress(percent);
    return true;
}

void CImageStandaloneDataProvider::PixelAt(const SKAPIEX::CImage* image, int32_t x, int32_t y,
                                           int32_t* colour) const {
    if (!image || !colour) return;
    // The first tile whose half-open rectangle holds the point is used; if none does, colour is
    // never written.
    for (const SKAPIEX::CImageTile* tile : image->tiles) {
        if (!tile || x < tile->left || x >= tile->right || y < tile->top || y >= tile->bottom) {
            continue;
        }
        // A matching tile without pixel data ends the search without writing colour.
        if (!tile->pixels) return;
        const int32_t bpp = image->bitsPerPixel;
        const int64_t channels = image->channels;
        const uint8_t* row = tile->pixels + (y - tile->top) * tile->GetStride();
        int32_t c0 = 0, c1 = 0, c2 = 0;
        // Any depth other than 24, 32, 48 or 64 bits writes 0.
        if (bpp == 24 || bpp == 32) {
            const uint8_t* p = row + (x - tile->left) * channels;
            c0 = p[0], c1 = p[1], c2 = p[2];
        } else if (bpp == 48 || bpp == 64) {
            const auto* p = reinterpret_cast<const uint16_t*>(row) + (x - tile->left) * channels;
            // Sixteen-bit samples keep only their high byte, so 0xABCD becomes 0xAB and the result
            // packs like an 8-bit pixel.
            c0 = p[0] >> 8, c1 = p[1] >> 8, c2 = p[2] >> 8;
        }
        *colour = c0 * 65536 + c1 * 256 + c2;
        return;
    }
}
