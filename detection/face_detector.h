#pragma once
// The face detector: a single-class box network (256 x 256 input, output 1 x 5 x N), candidate
// filtering, suppression with score grouping, and face numbering.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/model.h"
#include "kernels/face_map.h"

namespace ks::cvmodel {

class face_detector : public model {
  public:
    explicit face_detector(std::vector<uint8_t> bytes) : model(std::move(bytes)) {}
    bool Load() override;

    // Faces with ids 0, 1, ... and boxes in detection-image pixels of an 8-bit BGR image; empty
    // when nothing is found or the network cannot run.
    sk::FaceMap Detect(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                       const uint8_t* pixels);

    // The faces a network output (1 x 5 x N) gives for a detection image of cols x rows.
    sk::FaceMap FacesFromOutput(const cv::Mat& output, int32_t cols, int32_t rows) const;

    float groupScoreThreshold = 0.5f;
    float scoreThreshold = 0.4f;
    int32_t faceLimit = 5;
};

// Non-maximum suppression by descending score (stable); each survivor's group gathers its own
// score first, then the scores of the boxes it absorbed (overlap above `threshold`).
void SuppressBoxes(const std::vector<cv::Rect>& boxes, const std::vector<float>& scores,
                   float threshold, std::vector<int>& kept,
                   std::vector<std::vector<float>>& groups);

// Intersection over union with integer areas; 1 when the two areas sum to nothing.
float BoxOverlap(const cv::Rect& a, const cv::Rect& b);

// g[0] + sum over the absorbed scores of (g[j] / g[0]) / 10.
float GroupedConfidence(const std::vector<float>& group);

}  // namespace ks::cvmodel
