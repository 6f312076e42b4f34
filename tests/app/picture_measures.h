// Measures of the photographs the program writes: decoding, differences between two
// versions of a picture, fine detail and the EXIF block. Shared by the tests that run the
// built program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"

namespace sk::test {

namespace img = platform::imaging;

struct Picture {
    img::DecodeResult result;
    img::PixelBuffer pixels;
    bool ok() const { return result.ok; }
    int width() const { return result.width; }
    int height() const { return result.height; }
};

inline Picture Decode(const std::string& path) {
    Picture p;
    p.result = img::DecodeFile(path, {0, true}, [&](int w, int h, img::PixelLayout layout) {
        return p.pixels.Allocate(w, h, layout) ? p.pixels.View() : img::PixelView{};
    });
    return p;
}

// Mean absolute difference of the 8-bit channels inside [x0, x1) x [y0, y1).
inline double MeanDifference(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    const img::ConstPixelView va = a.pixels.View(), vb = b.pixels.View();
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* ra = va.Row(y);
        const uint8_t* rb = vb.Row(y);
        for (int x = 3 * x0; x < 3 * x1; ++x, ++n) sum += std::abs(int(ra[x]) - int(rb[x]));
    }
    return n ? sum / double(n) : 0;
}

// The largest mean difference of any 32 x 32 block: where the retouch changed the picture.
inline double MaxBlockDifference(const Picture& a, const Picture& b) {
    double most = 0;
    for (int y = 0; y + 32 <= a.height(); y += 32)
        for (int x = 0; x + 32 <= a.width(); x += 32)
            most = std::max(most, MeanDifference(a, b, x, y, x + 32, y + 32));
    return most;
}

// Fine-detail energy of the luma inside [x0, x1) x [y0, y1): the mean square of each pixel's
// difference from the mean of its 5 x 5 neighbourhood.
inline double DetailEnergy(const Picture& p, int x0, int y0, int x1, int y1) {
    const img::ConstPixelView v = p.pixels.View();
    auto luma = [&](int x, int y) {
        const uint8_t* px = v.Row(y) + 3 * x;
        return 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];  // B, G, R
    };
    double sum = 0;
    long n = 0;
    for (int y = std::max(y0, 2); y < std::min(y1, p.height() - 2); ++y) {
        for (int x = std::max(x0, 2); x < std::min(x1, p.width() - 2); ++x, ++n) {
            double mean = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) mean += luma(x + dx, y + dy);
            const double d = luma(x, y) - mean / 25;
            sum += d * d;
        }
    }
    return n ? sum / double(n) : 0;
}

inline bool HasExif(const Picture& p, int* orientation = nullptr) {
    if (!p.result.metadata) return false;
    for (const auto& s : p.result.metadata->jpegSegments) {
        if (img::IsExifSegment(s)) {
            if (orientation) *orientation = img::ExifOrientation(s.payload);
            return true;
        }
    }
    return false;
}

inline std::string ExifPayload(const Picture& p) {
    if (p.result.metadata)
        for (const auto& s : p.result.metadata->jpegSegments)
            if (img::IsExifSegment(s)) return std::string(s.payload.begin(), s.payload.end());
    return {};
}

}  // namespace sk::test
