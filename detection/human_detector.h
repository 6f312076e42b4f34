#pragma once
// The person (subject) mask: a one-output segmentation network run on the image scaled into a
// padded black square.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/model.h"
#include "kernels/face_map.h"

namespace ks::cvmodel {

class human_detector : public model {
  public:
    explicit human_detector(std::vector<uint8_t> bytes) : model(std::move(bytes)) {}
    bool Load() override;

    // The person mask (8-bit) of an 8-bit BGR image at its scaled size, or empty.
    cv::Mat Segment(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                    const uint8_t* pixels, const sk::FaceMap& faceMap);
};

struct SquareImage {
    int32_t height = 0;
    int32_t width = 0;
    cv::Mat square;
};

// The padding for the square: grows with the largest face relative to the image, 1/64 to 1/16
// of the network input.
int32_t PersonPadding(const sk::FaceMap& faceMap, int32_t inputWidth);

SquareImage make_image_square(const cv::Mat& image, int32_t side, int32_t pad);
cv::Mat restore_image_from_square(const cv::Mat& mask, int32_t width, int32_t height, int32_t pad);
bool ResizeMaskInto(const cv::Mat& source, int32_t width, int32_t height, uint8_t* pixels,
                    int32_t stride);

// trunc(p x 255) of a 1 x 1 x H x W probability output, clamped to 0..255.
cv::Mat MaskFromProbabilities(const cv::Mat& output);

}  // namespace ks::cvmodel
