#pragma once
// Skin-colour statistics of a face: a weighted colour histogram of its pixels reduced to the
// six mask-colour settings.

#include <cstdint>
#include <vector>

#include "engine/processor_base.h"

namespace sk {

inline constexpr int kHistogramBins = 32768;

// Adds one pixel (16-bit R, G, B) to the histogram; m is the face-mask value (0..255), dist the
// distance from the face centre and r the face radius.
void AddHistogramSample(std::vector<int64_t>& histogram, int32_t r16, int32_t g16, int32_t b16,
                        int32_t m, double dist, int32_t radius);

// Reduces a histogram into the settings of the mask id (created with its defaults when absent).
void AnalyseColorHistogram(MASK_HSLL& settings, int32_t maskId,
                           const std::vector<int64_t>& histogram, int32_t minimumLatitude,
                           double latitudeFactor);

// The sampling step of a face box in an image.
int32_t SampleStep(int64_t boxArea, size_t width, size_t height);

}  // namespace sk
