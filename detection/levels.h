#pragma once
// Brightness spread inside and outside the person mask and inside each face's group-2 mask, as
// auto-levels pairs (offset, scale) that stretch the middle 95 % of the grey levels.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace ks::cvmodel {

struct MaskLevels {
    float offsetA = 0;
    float scaleA = 1.0f;
    float offsetB = 0;
    float scaleB = 1.0f;
};

struct AutoLevels {
    float offset = 0;
    float scale = 1.0f;
};

using Histogram = std::vector<uint64_t>;

void HistogramsInsideOutside(const cv::Mat& image, const cv::Mat& mask, Histogram& outside,
                             Histogram& inside);
void HistogramInside(const cv::Mat& image, const cv::Mat& mask, Histogram& histogram);
AutoLevels ComputeAutoLevels(const Histogram& histogram);
MaskLevels MeasureMaskLevels(const cv::Mat& image, const cv::Mat& mask, bool both);

// A face's level factor from the scale and offset inside its group-2 mask: between 1.5 and 2.5.
float FaceLevelFactor(float scale, float offset);

}  // namespace ks::cvmodel
