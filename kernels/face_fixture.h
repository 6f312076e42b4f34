// Builds small face maps with real 8-bit feature masks on a device, for tests of the kernels
// and of the code that launches them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compute/device.h"
#include "compute/ximage.h"
#include "kernels/face_map.h"

namespace sk {

class FaceFixture {
  public:
    explicit FaceFixture(parallel_sdk::x_device* device) : device_(device) {}

    // The whole-image entry -1 with both boxes (0, 0, width, height).
    FaceFixture& WholeImage(int32_t width, int32_t height) {
        FaceRecord& r = faces[-1];
        r.box = r.marginBox = {0, 0, width, height};
        r.id = -1;
        return *this;
    }

    FaceFixture& Face(int64_t id, FaceBox box, FaceBox marginBox, float levelFactor = 0) {
        FaceRecord& r = faces[id];
        r.box = box;
        r.marginBox = marginBox;
        r.levelFactor = levelFactor;
        r.id = id;
        return *this;
    }

    // A width x height one-byte mask of class `featureClass` for face `id`, every pixel `value`.
    FaceFixture& Mask(int64_t id, int32_t featureClass, int32_t width, int32_t height,
                      uint8_t value) {
        return MaskPixels(id, featureClass, width, height,
                          std::vector<uint8_t>(static_cast<size_t>(width) * height, value));
    }

    // A mask from row-major pixels.
    FaceFixture& MaskPixels(int64_t id, int32_t featureClass, int32_t width, int32_t height,
                            const std::vector<uint8_t>& pixels) {
        std::shared_ptr<xImage> image(xImageBuilder()
                                          .SetDevice(device_)
                                          .SetWidth(width)
                                          .SetHeight(height)
                                          .SetFormat(10)
                                          .Set2D(false)
                                          .SetZeroFill(true)
                                          .Build());
        if (image) {
            uint8_t* data = image->buffer->Data();
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    data[y * image->stride + x] = pixels[static_cast<size_t>(y) * width + x];
                }
            }
        }
        features[id][featureClass].image = image;
        return *this;
    }

    // The face block of a launch; tone tables only for the level-0 kernels.
    FaceBlock Block(const void* toneTables = nullptr,
                    const FaceTableMap* tableMap = nullptr) const {
        return {&faces, &features, toneTables, tableMap};
    }

    FaceMap faces;
    FaceFeatureMap features;

  private:
    parallel_sdk::x_device* device_;
};

}  // namespace sk
