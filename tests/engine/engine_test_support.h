#pragma once
// Images for the engine tests: synthetic portraits-like pictures and decoded photographs as
// device images, and measurements on their pixels.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/ximage.h"
#include "kernels/kernel_registry.h"
#include "tests/support/photos.h"
#ifdef SK_HAVE_IMAGING
#include "platform/imaging/decoder.h"
#endif

namespace sk::test {

// The session device every test image and work image lives on.
inline parallel_sdk::xcpu_device* SessionDevice() {
    static std::unique_ptr<parallel_sdk::xcpu_device> device(CreateKernelDevice(u"SKLR"));
    return device.get();
}

inline std::unique_ptr<xImage> NewImage(size_t w, size_t h, int32_t format) {
    auto image = std::make_unique<xImage>(SessionDevice(), nullptr, nullptr);
    if (!image->CreateOwned(w, h, format, true, true)) return nullptr;
    return image;
}

inline uint8_t* Row(const xImage& image, size_t y) {
    return image.buffer->RowPointer(int64_t(y));
}

// A skin-toned picture with fine noise, a few hard edges and a darker background: 8-bit BGR
// (format 1) or 16-bit RGB (format 5).
inline std::unique_ptr<xImage> MakePortrait(size_t w, size_t h, int32_t format, uint32_t seed = 7) {
    auto image = NewImage(w, h, format);
    if (!image) return nullptr;
    // Blotches of 6 x 6 pixels: skin texture at a scale the smoothing works on.
    auto noise = [&](size_t x, size_t y) {
        uint32_t v = uint32_t(x / 6) * 73856093u ^ uint32_t(y / 6) * 19349663u ^ seed * 83492791u;
        v = v * 1664525u + 1013904223u;
        return int((v >> 24) % 25) - 12;
    };
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = Row(*image, y);
        for (size_t x = 0; x < w; ++x) {
            const double dx = (double(x) - w / 2.0) / (w / 3.0),
                         dy = (double(y) - h / 2.0) / (h / 2.5);
            const bool face = dx * dx + dy * dy < 1.0;
            const bool stripe = (x / 40) % 5 == 0 && !face;
            int r = face ? 224 : (stripe ? 20 : 90), g = face ? 172 : (stripe ? 20 : 110),
                b = face ? 140 : (stripe ? 20 : 150);
            const int n = face ? noise(x, y) : noise(x, y) / 4;
            r = std::clamp(r + n, 0, 255), g = std::clamp(g + n, 0, 255),
            b = std::clamp(b + n, 0, 255);
            if (format == 1) {
                row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r);
            } else {
                auto* p = reinterpret_cast<uint16_t*>(row) + 3 * x;
                p[0] = uint16_t(r * 257), p[1] = uint16_t(g * 257), p[2] = uint16_t(b * 257);
            }
        }
    }
    return image;
}

// Decodes a sample photograph (through a private copy) into an 8-bit BGR or 16-bit RGB device
// image in `image`; returns why it did not load, empty when it did.
inline std::string LoadPhoto(const std::string& name, std::unique_ptr<xImage>& image) {
    image.reset();
#ifdef SK_HAVE_IMAGING
    const PhotoCopy copy(name);
    if (!copy.ok()) return copy.error();
    auto allocator = [&](int w, int h, platform::imaging::PixelLayout layout) {
        const bool wide = layout == platform::imaging::PixelLayout::kRgb16;
        image = NewImage(size_t(w), size_t(h), wide ? 5 : 1);
        platform::imaging::PixelView v;
        if (!image || !image->buffer->Data()) return v;
        v.data = image->buffer->Data();
        v.width = w;
        v.height = h;
        v.stride = image->stride;
        v.layout = layout;
        return v;
    };
    const auto result = platform::imaging::DecodeFile(copy.path(), {}, allocator);
    if (!result.ok) {
        image.reset();
        return name + ": " + (result.error.empty() ? "does not decode" : result.error);
    }
    return {};
#else
    return "no image decoder in this build: " + name;
#endif
}

// Channel value (0..255 or 0..65535) of pixel (x, y), channel c in R, G, B order.
inline int Channel(const xImage& image, size_t x, size_t y, int c) {
    const uint8_t* row = Row(image, y);
    if (image.format == 1) return row[3 * x + 2 - c];
    return reinterpret_cast<const uint16_t*>(row)[3 * x + c];
}

inline bool SamePixels(const xImage& a, const xImage& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format) return false;
    const size_t bytes = a.width * a.channels * a.bytesPerChannel;
    for (size_t y = 0; y < a.height; ++y)
        if (std::memcmp(Row(a, y), Row(b, y), bytes) != 0) return false;
    return true;
}

inline int MaxDifference(const xImage& a, const xImage& b) {
    int worst = 0;
    for (size_t y = 0; y < a.height; ++y)
        for (size_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(Channel(a, x, y, c) - Channel(b, x, y, c)));
    return worst;
}

// Detail energy of the green channel over a rectangle: the mean absolute difference between
// each pixel and the mean of the pixels `d` away in the four directions (a band-pass filter).
inline double DetailEnergy(const xImage& image, size_t x0, size_t y0, size_t x1, size_t y1,
                           size_t d = 4) {
    double sum = 0;
    size_t n = 0;
    for (size_t y = std::max(y0, d); y + d < std::min(y1, image.height); ++y)
        for (size_t x = std::max(x0, d); x + d < std::min(x1, image.width); ++x) {
            const int c = Channel(image, x, y, 1);
            const int around = Channel(image, x - d, y, 1) + Channel(image, x + d, y, 1) +
                               Channel(image, x, y - d, 1) + Channel(image, x, y + d, 1);
            sum += std::abs(4 * c - around) / 4.0;
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

}  // namespace sk::test
