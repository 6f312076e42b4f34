/*
 * Builds grey-level histograms of an 8-bit BGR image inside and outside a mask. It turns them into
 * auto-levels pairs that map about the 2.5th to 97.5th percentile onto the full range.
 * MeasureMaskLevels chooses which histogram fills which pair, and FaceLevelFactor reduces one pair
 * to a single factor.
 */
#include "detection/levels.h"

#include <algorithm>

namespace ks::cvmodel {

namespace {

bool Matches(const cv::Mat& image, const cv::Mat& mask) {
    return !image.empty() && image.type() == CV_8UC3 && !mask.empty() && mask.type() == CV_8UC1 &&
           image.size() == mask.size();
}

}  // namespace

void HistogramsInsideOutside(const cv::Mat& image, const cv::Mat& mask, Histogram& outside,
                             Histogram& inside) {
    // On mismatched inputs both histograms are left untouched, so callers check for 256 bins
    // before using them.
    if (!Matches(image, mask)) return;
    outside.assign(256, 0);
    inside.assign(256, 0);
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* p = image.ptr<uint8_t>(y);
        const uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x, p += 3) {
            // Grey is the truncated mean of the three channels; any non-zero mask value counts as
            // inside.
            const int grey = (p[0] + p[1] + p[2]) / 3;
            ++(m[x] != 0 ? inside : outside)[grey];
        }
    }
}

void HistogramInside(const cv::Mat& image, const cv::Mat& mask, Histogram& histogram) {
    Histogram outside;
    HistogramsInsideOutside(image, mask, outside, histogram);
}

// Low is the first bin with at least 2.5 % of the pixels at or below it, and high is the last bin
// with fewer than 97.5 % at or below it. A value v then maps to (v - low) * scale, taking low to 0
// and high to bins - 1. Example: low 20 and high 220 give scale 255/200 = 1.275 and offset -25.5.
// When high is not above low, as for an empty histogram, scale is 2.
AutoLevels ComputeAutoLevels(const Histogram& h) {
    AutoLevels out;
    const size_t bins = h.size();
    if (bins != 256 && bins != 65536) return out;
    std::vector<uint64_t> c(bins);
    c[0] = h[0];
    for (size_t i = 1; i < bins; ++i) c[i] = c[i - 1] + h[i];
    const uint64_t total = c[bins - 1];
    const float clip = static_cast<float>(total) / 100.0f * 5.0f * 0.5f;
    int low = 0;
    for (size_t i = 0; i < bins; ++i) {
        if (static_cast<float>(c[i]) >= clip) {
            low = static_cast<int>(i);
            break;
        }
    }
    int high = -1;
    for (int i = static_cast<int>(bins) - 1; i >= 0; --i) {
        if (static_cast<float>(c[i]) < static_cast<float>(total) - clip) {
            high = i;
            break;
        }
    }
    const int d = high - low;
    out.scale = d > 0 ? static_cast<float>(bins - 1) / static_cast<float>(d) : 2.0f;
    out.offset = static_cast<float>(-low) * out.scale;
    return out;
}

MaskLevels MeasureMaskLevels(const cv::Mat& image, const cv::Mat& mask, bool both) {
    MaskLevels levels;
    if (image.empty() || mask.empty()) return levels;
    // With both set, pair A comes from inside the mask and pair B from outside. Without it, B
    // comes from inside and A keeps its defaults.
    if (both) {
        Histogram outside, inside;
        HistogramsInsideOutside(image, mask, outside, inside);
        if (outside.size() == 256) {
            const AutoLevels b = ComputeAutoLevels(outside);
            levels.offsetB = b.offset;
            levels.scaleB = b.scale;
        }
        if (inside.size() == 256) {
            const AutoLevels a = ComputeAutoLevels(inside);
            levels.offsetA = a.offset;
            levels.scaleA = a.scale;
        }
    } else {
        Histogram inside;
        HistogramInside(image, mask, inside);
        if (inside.size() == 256) {
            const AutoLevels b = ComputeAutoLevels(inside);
            levels.offsetB = b.offset;
            levels.scaleB = b.scale;
        }
    }
    return levels;
}

float FaceLevelFactor(float s, float o) {
    const float v = std::clamp(s * 1.5f, 1.5f, 2.5f);
    if (!(s > 0.0f)) return 2.5f;
    const float u = (256.0f + o / s) * 2.5f / 256.0f;
    return u > v ? v : std::max(u, 1.5f);
}

}  // namespace ks::cvmodel
