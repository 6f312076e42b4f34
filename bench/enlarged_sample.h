/*
 * LoadGroupSample decodes the sample into a packed BGR buffer, and MakeEnlargedSample creates a
 * device image and fills every row from that buffer. Both benchmarks and the golden-output test
 * therefore start from the same pixels. The enlargement maps the first and last pixel of each axis
 * onto the sample's first and last pixel, then blends the four nearest sample pixels for each
 * channel.
 */
#pragma once
// The sample group photograph enlarged bilinearly to a given size as an 8-bit BGR device image
// (a gradient when the sample is absent): the large picture the engine benchmark and the
// golden-output test share.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "compute/ximage.h"
#include "platform/imaging/decoder.h"
#include "tests/support/photos.h"

namespace sk::bench {

// The sample group photograph decoded to 8-bit BGR, or empty.
inline std::vector<uint8_t> LoadGroupSample(int* w, int* h) {
    std::vector<uint8_t> pixels;
    const sk::test::PhotoCopy copy("group_face-api_sample1.jpg");
    if (!copy.ok()) return pixels;
    // The decoder calls this with the decoded size and layout. Only 8-bit BGR is accepted; any
    // other layout gets an empty view, and pixels stays empty.
    auto alloc = [&](int width, int height, platform::imaging::PixelLayout layout) {
        platform::imaging::PixelView v;
        if (layout != platform::imaging::PixelLayout::kBgr8) return v;
        pixels.assign(size_t(width) * height * 3, 0);
        *w = width, *h = height;
        v.data = pixels.data(), v.width = width, v.height = height, v.stride = size_t(width) * 3;
        v.layout = layout;
        return v;
    };
    // A failed decode leaves no partial pixels behind, so MakeEnlargedSample falls back to the
    // gradient.
    if (!platform::imaging::DecodeFile(copy.path(), {}, alloc).ok) pixels.clear();
    return pixels;
}

inline std::unique_ptr<xImage> MakeEnlargedSample(parallel_sdk::x_device* device, size_t width,
                                                  size_t height) {
    auto image = std::make_unique<xImage>(device, nullptr, nullptr);
    if (!image->CreateOwned(width, height, 1, true, true)) return nullptr;
    int sw = 0, sh = 0;
    // Because it is static, the file is decoded only on the first call in the process.
    static const std::vector<uint8_t> sample = LoadGroupSample(&sw, &sh);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = image->buffer->RowPointer(int64_t(y));
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (sample.empty()) {
                    // Gradient example: x = 10, y = 2, channel 1 gives (10 * 2 + 6) & 255 = 26.
                    row[3 * x + c] = uint8_t((x * (c + 1) + y * 3) & 255);
                    continue;
                }
                // With a 1000-wide sample and width 3000, x = 1500 gives fx = 1500 * 999 / 2999 ≈
                // 499.67, so x0 = 499, x1 = 500 and ax ≈ 0.67.
                const double fx = double(x) * (sw - 1) / double(width - 1);
                const double fy = double(y) * (sh - 1) / double(height - 1);
                const int x0 = int(fx), y0 = int(fy);
                // The clamp keeps the last row and column in bounds; there fx equals sw - 1, so ax
                // is 0 and x1 gets no weight.
                const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const double ax = fx - x0, ay = fy - y0;
                auto at = [&](int xx, int yy) { return sample[(size_t(yy) * sw + xx) * 3 + c]; };
                const double v = (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
                                 (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
                // v is a weighted mean of bytes, so it stays within 0..255, and adding 0.5 rounds
                // it to the nearest value.
                row[3 * x + c] = uint8_t(v + 0.5);
            }
        }
    }
    return image;
}

}  // namespace sk::bench
