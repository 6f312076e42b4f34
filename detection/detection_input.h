#pragma once
// The image that detection runs on: an 8-bit BGR copy of the source at half size (the image
// pyramid's level 1), with the factors back to source pixels.
#include <cstdint>

namespace parallel_sdk {
class x_device;
}

namespace ks::fd::api {

struct DetectionInput {
    const uint8_t* pixels = nullptr;  // top-left pixel, blue, green, red
    int32_t width = 0;
    int32_t height = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t bitsPerPixel = 24;
    int32_t stride = 0;
    float scaleX = 1.0f;                       // source width / width
    float scaleY = 1.0f;                       // source height / height
    parallel_sdk::x_device* device = nullptr;  // where the mask images are made
    bool borrowedPixels = true;
};

// True when the input describes a readable 8-bit BGR image.
inline bool IsUsable(const DetectionInput& in) {
    return in.pixels != nullptr && in.width > 0 && in.height > 0 && in.bitsPerPixel == 24 &&
           in.stride >= in.width * 3;
}

}  // namespace ks::fd::api
