#pragma once
// Face roll from the two eye regions of group 6, and oriented boxes around face parts.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "kernels/face_map.h"

namespace ks::cvmodel {

struct IntBox {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
};

// A view of the entry's mask pixels (8 bits per pixel), or empty.
cv::Mat MaskView(const sk::FaceSkinSample& entry);

// Measures the roll (degrees) from a mask of exactly two regions and fills leftBox / rightBox.
bool MeasureFaceRoll(sk::FaceSkinSample& entry, float& angle);
// Fills regionBox from a mask of exactly one region, turned by the angle.
bool FitRegionBox(sk::FaceSkinSample& entry, float angle);
// Roll angle (degrees) of the line through the box centres of two regions.
float RollFromBoxes(const IntBox& p, const IntBox& q);

bool RotateMask(const cv::Mat& source, cv::Mat& destination, float angle);
void RotateBoxCorners(const IntBox& box, const cv::Point& centre, float sine, float cosine,
                      std::vector<sk::MaskPoint>& points);
IntBox ContourBounds(const std::vector<cv::Point>& contour);
// The centre the masks are turned about: (trunc((cols - 1) / 2), trunc((rows - 1) / 2)).
cv::Point MaskCentre(const cv::Mat& mask);

}  // namespace ks::cvmodel
