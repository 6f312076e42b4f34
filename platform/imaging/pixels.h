#pragma once
// Plain pixel buffers shared by the decoders and encoders: two layouts, views over caller memory,
// the eight EXIF orientations and nearest-neighbour resampling.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::imaging {

// kBgr8: three 8-bit channels blue, green, red. kRgb16: three 16-bit channels red, green, blue
// (native byte order).
enum class PixelLayout { kBgr8, kRgb16 };

inline size_t BytesPerPixel(PixelLayout layout) {
    return layout == PixelLayout::kBgr8 ? 3 : 6;
}

struct PixelView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    PixelLayout layout = PixelLayout::kBgr8;

    uint8_t* Row(int y) const { return data + static_cast<size_t>(y) * stride; }
    bool Valid() const { return data && width > 0 && height > 0; }
};

struct ConstPixelView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    PixelLayout layout = PixelLayout::kBgr8;

    ConstPixelView() = default;
    ConstPixelView(const uint8_t* d, int w, int h, size_t s, PixelLayout l)
        : data(d), width(w), height(h), stride(s), layout(l) {}
    ConstPixelView(const PixelView& v)  // NOLINT: a writable view reads as well
        : data(v.data), width(v.width), height(v.height), stride(v.stride), layout(v.layout) {}

    const uint8_t* Row(int y) const { return data + static_cast<size_t>(y) * stride; }
    bool Valid() const { return data && width > 0 && height > 0; }
};

// Asks the kernel to back a large, not yet touched block with huge pages: first writes into a
// freshly mapped picture otherwise fault in one small page at a time, which costs more than
// decoding it. Only the part of the block aligned to huge pages is advised; harmless elsewhere.
void AdviseHugePages(void* data, size_t bytes);

// Uninitialised memory for large blocks, aligned for huge pages and advised as above.
struct FreeBytes {
    void operator()(uint8_t* p) const;
};
using LargeBlock = std::unique_ptr<uint8_t[], FreeBytes>;
LargeBlock AllocateLargeBlock(size_t bytes);
// How many requests of AllocateLargeBlock on the calling thread found no memory so far (for
// telling a decode that ran out of memory from one that failed on the file's data).
uint64_t FailedLargeBlocksOnThisThread();

// A pixel buffer that owns its memory (tightly packed rows, not cleared).
class PixelBuffer {
  public:
    PixelBuffer() = default;
    // False when the size is zero or the memory cannot be had.
    bool Allocate(int width, int height, PixelLayout layout);
    PixelView View();
    ConstPixelView View() const;

  private:
    LargeBlock bytes_;
    int width_ = 0;
    int height_ = 0;
    PixelLayout layout_ = PixelLayout::kBgr8;
};

// EXIF orientation values 1 to 8; anything else counts as 1.
int NormalizeOrientation(int orientation);
// True for the four orientations that exchange width and height (5 to 8).
bool OrientationSwapsAxes(int orientation);
// The orientation that undoes `orientation` (6 and 8 exchange, the others undo themselves).
int InverseOrientation(int orientation);

// Writes `src` turned upright by `orientation` into `dst`, resampling with nearest neighbour
// when `dst` is not the upright size of `src`. Both views have the same layout.
bool OrientAndScale(const ConstPixelView& src, int orientation, const PixelView& dst);

// The size of a picture whose longer side becomes `bound`: s = bound / max(w, h) in single
// precision, each side multiplied by s and truncated toward zero (at least 1).
void BoundedSize(int width, int height, int bound, int* outWidth, int* outHeight);

}  // namespace platform::imaging
