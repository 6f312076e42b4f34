/*
 * Allocates pixel memory and maps picture orientations. Each large block comes from
 * `aligned_alloc`, and blocks of 2 MiB or more are advised for huge pages; failures are counted
 * per thread. `PixelBuffer` owns one such block and hands out views whose rows are packed back to
 * back. `OrientAndScale` applies an orientation value and a nearest-neighbour resize in one pass,
 * using precomputed column and row byte offsets.
 */
#include "platform/imaging/pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

namespace platform::imaging {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void AdviseHugePages(void* data, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(data);
    // Only whole huge pages inside the block are advised. Example: start 0x1F0000 with 4 MiB gives
    // first 0x200000 and last 0x400000, so 2 MiB is advised.
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (data && last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void FreeBytes::operator()(uint8_t* p) const {
    std::free(p);
}

namespace {
thread_local uint64_t t_failedLargeBlocks = 0;
}  // namespace

LargeBlock AllocateLargeBlock(size_t bytes) {
    // A zero-byte request returns null without counting as a failure.
    if (bytes == 0) return nullptr;
    const bool large = bytes >= kHugePage;
    const size_t align = large ? kHugePage : 64;
    // `aligned_alloc` needs a size that is a multiple of the alignment; for example, 100 bytes at
    // alignment 64 rounds to 128.
    const size_t rounded = (bytes + align - 1) / align * align;
    LargeBlock block(static_cast<uint8_t*>(std::aligned_alloc(align, rounded)));
    // The counter is thread_local, so `FailedLargeBlocksOnThisThread` reports only this thread's
    // failures.
    if (!block) ++t_failedLargeBlocks;
    if (block && large) AdviseHugePages(block.get(), rounded);
    return block;
}

uint64_t FailedLargeBlocksOnThisThread() {
    return t_failedLargeBlocks;
}

bool PixelBuffer::Allocate(int width, int height, PixelLayout layout) {
    if (width <= 0 || height <= 0) return false;
    // The product is formed in `size_t`, so a large width times height does not overflow int.
    bytes_ = AllocateLargeBlock(static_cast<size_t>(width) * height * BytesPerPixel(layout));
    if (!bytes_) return false;
    width_ = width;
    height_ = height;
    layout_ = layout;
    return true;
}

PixelView PixelBuffer::View() {
    // The stride is width times bytes per pixel: rows have no padding.
    return {bytes_.get(), width_, height_, static_cast<size_t>(width_) * BytesPerPixel(layout_),
            layout_};
}

ConstPixelView PixelBuffer::View() const {
    return {bytes_.get(), width_, height_, static_cast<size_t>(width_) * BytesPerPixel(layout_),
            layout_};
}

int NormalizeOrientation(int orientation) {
    // Values outside 1..8 read as 1, the upright picture.
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool OrientationSwapsAxes(int orientation) {
    // Orientations 5 through 8 exchange width and height.
    return NormalizeOrientation(orientation) >= 5;
}

int InverseOrientation(int orientation) {
    switch (NormalizeOrientation(orientation)) {
        // 6 and 8 undo each other; every other value is its own inverse.
        case 6:
            return 8;
        case 8:
            return 6;
        default:
            return NormalizeOrientation(orientation);
    }
}

void BoundedSize(int width, int height, int bound, int* outWidth, int* outHeight) {
    // Scales the longer side to `bound`: 4000x3000 with bound 1000 gives s = 0.25, so 1000x750.
    // The max with 1 keeps a thin side from reaching zero.
    const float s = static_cast<float>(bound) / static_cast<float>(std::max(width, height));
    *outWidth = std::max(1, static_cast<int>(static_cast<float>(width) * s));
    *outHeight = std::max(1, static_cast<int>(static_cast<float>(height) * s));
}

namespace {

// Nearest-neighbour source index for each of `count` target positions over `size` sources.
std::vector<int> NearestIndices(int count, int size) {
    std::vector<int> indices(count);
    for (int i = 0; i < count; ++i) {
        // Samples the centre of each target cell. With count 2 and size 5: i=0 gives 5/4=1, and
        // i=1 gives 15/4=3. The min keeps the result below size.
        const int64_t v =
            ((2 * static_cast<int64_t>(i) + 1) * size) / (2 * static_cast<int64_t>(count));
        indices[i] = static_cast<int>(std::min<int64_t>(v, size - 1));
    }
    return indices;
}

template <size_t kPixelBytes>
void CopyMapped(const ConstPixelView& src, const PixelView& dst, const std::vector<size_t>& colOff,
                const std::vector<size_t>& rowOff) {
    for (int y = 0; y < dst.height; ++y) {
        // The row part comes from `rowOff`, so the inner loop only adds the column part and
        // copies.
        const uint8_t* base = src.data + rowOff[y];
        uint8_t* out = dst.Row(y);
        for (int x = 0; x < dst.width; ++x, out += kPixelBytes) {
            std::memcpy(out, base + colOff[x], kPixelBytes);
        }
    }
}

}  // namespace

bool OrientAndScale(const ConstPixelView& src, int orientation, const PixelView& dst) {
    if (!src.Valid() || !dst.Valid() || src.layout != dst.layout) return false;
    const int o = NormalizeOrientation(orientation);
    const bool swap = OrientationSwapsAxes(o);
    const int uprightW = swap ? src.height : src.width;
    const int uprightH = swap ? src.width : src.height;
    const size_t bpp = BytesPerPixel(src.layout);

    // Upright at the same size needs no mapping, so rows are copied whole.
    if (o == 1 && uprightW == dst.width && uprightH == dst.height) {
        for (int y = 0; y < dst.height; ++y) std::memcpy(dst.Row(y), src.Row(y), dst.width * bpp);
        return true;
    }

    const std::vector<int> ux = NearestIndices(dst.width, uprightW);
    const std::vector<int> uy = NearestIndices(dst.height, uprightH);
    const bool mirrorX = o == 2 || o == 3 || o == 7 || o == 8;  // stored column reversed
    const bool mirrorY = o == 3 || o == 4 || o == 6 || o == 7;  // stored row reversed
    auto storedX = [&](int u) { return mirrorX ? src.width - 1 - u : u; };
    auto storedY = [&](int u) { return mirrorY ? src.height - 1 - u : u; };

    // Upright x runs along stored x unless the axes are exchanged, in which case it runs along
    // stored y; either way each pixel's offset is a column part plus a row part.
    std::vector<size_t> colOff(dst.width);
    std::vector<size_t> rowOff(dst.height);
    for (int x = 0; x < dst.width; ++x) {
        // With the axes exchanged, moving along a destination row walks down source rows, so the
        // column part is a multiple of the stride.
        colOff[x] = swap ? static_cast<size_t>(storedY(ux[x])) * src.stride
                         : static_cast<size_t>(storedX(ux[x])) * bpp;
    }
    for (int y = 0; y < dst.height; ++y) {
        rowOff[y] = swap ? static_cast<size_t>(storedX(uy[y])) * bpp
                         : static_cast<size_t>(storedY(uy[y])) * src.stride;
    }
    // The pixel size is a template argument, so each `memcpy` copies a fixed count.
    if (bpp == 3) {
        CopyMapped<3>(src, dst, colOff, rowOff);
    } else {
        CopyMapped<6>(src, dst, colOff, rowOff);
    }
    return true;
}

}  // namespace platform::imaging
