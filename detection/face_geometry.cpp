/*
 * Finds the roll of a face from a mask of two regions and fits turned boxes around mask regions.
 * MaskView wraps an entry's 8-bit mask pixels without copying them. MeasureFaceRoll takes the
 * angle of the line through the two regions' box centres and turns the mask by it about
 * MaskCentre. It then boxes each region of the turned mask and turns the corners with the same
 * sine and cosine into leftBox and rightBox. FitRegionBox does the same turn, box and corner step
 * for a single region, using an angle it is given.
 */
#include "detection/face_geometry.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "compute/buffer.h"
#include "compute/ximage.h"

namespace ks::cvmodel {

namespace {

constexpr float kPi = 3.14159265358979323846f;

std::vector<std::vector<cv::Point>> ExternalContours(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    // Only outer contours count, so holes inside a region never add regions; any nonzero pixel is
    // foreground.
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

float CentreX(const IntBox& b) {
    // Example: x1 10 and x2 21 give 15.5.
    return (b.x2 - b.x1) * 0.5f + b.x1;
}
float CentreY(const IntBox& b) {
    return (b.y2 - b.y1) * 0.5f + b.y1;
}

}  // namespace

cv::Mat MaskView(const sk::FaceSkinSample& entry) {
    const xImage* image = entry.image.get();
    if (image == nullptr || image->bitsPerPixel != 8 || image->buffer == nullptr) return {};
    uint8_t* data = image->buffer->Data();
    if (data == nullptr || image->width == 0 || image->height == 0) return {};
    return cv::Mat(static_cast<int>(image->height), static_cast<int>(image->width), CV_8UC1, data,
                   image->stride);
}

cv::Point MaskCentre(const cv::Mat& mask) {
    // Example: a 100 x 81 mask turns about (49, 40).
    return {static_cast<int>((mask.cols - 1) * 0.5f), static_cast<int>((mask.rows - 1) * 0.5f)};
}

IntBox ContourBounds(const std::vector<cv::Point>& contour) {
    if (contour.empty()) return {};
    const cv::Rect r = cv::boundingRect(contour);
    // x2 and y2 lie one past the last pixel.
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

bool RotateMask(const cv::Mat& source, cv::Mat& destination, float angle) {
    if (source.empty()) return false;
    const cv::Point c = MaskCentre(source);
    const cv::Mat m = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)), angle, 1.0);
    // The output has the same size as the source, so corners turned outside it are lost and
    // uncovered pixels become 0.
    cv::warpAffine(source, destination, m, source.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0));
    return !destination.empty();
}

void RotateBoxCorners(const IntBox& b, const cv::Point& c, float sine, float cosine,
                      std::vector<sk::MaskPoint>& points) {
    points = {{b.x1, b.y1}, {b.x2, b.y1}, {b.x2, b.y2}, {b.x1, b.y2}};
    const float cx = static_cast<float>(c.x);
    const float cy = static_cast<float>(c.y);
    for (sk::MaskPoint& p : points) {
        const float dx = static_cast<float>(p.x) - cx;
        const float dy = static_cast<float>(p.y) - cy;
        // Turned coordinates are truncated toward zero.
        p.x = static_cast<int32_t>(dx * cosine - dy * sine + cx);
        p.y = static_cast<int32_t>(dx * sine + dy * cosine + cy);
    }
}

float RollFromBoxes(const IntBox& p, const IntBox& q) {
    const float dx = CentreX(p) - CentreX(q);
    const float dy = CentreY(p) - CentreY(q);
    // Coinciding centres leave the roll undefined; such a face counts as upright.
    if (dx == 0.0f && dy == 0.0f) return 0.0f;
    // atan keeps the result in -90..90 and makes it independent of the order of the two regions;
    // equal x gives plus or minus 90. Example: centres (40,50) and (60,60) give atan(0.5), about
    // 26.6 degrees.
    return std::atan(dy / dx) * 180.0f / kPi;
}

bool MeasureFaceRoll(sk::FaceSkinSample& entry, float& angle) {
    // Without an image the angle is left as it was; otherwise every early failure leaves it at 0.
    if (!entry.image) return false;
    angle = 0.0f;
    const cv::Mat mask = MaskView(entry);
    if (mask.empty()) return false;
    const auto contours = ExternalContours(mask);
    if (contours.size() != 2) return false;
    angle = RollFromBoxes(ContourBounds(contours[0]), ContourBounds(contours[1]));
    cv::Mat turned;
    // From here on, failures still return true with the measured angle and leave leftBox and
    // rightBox unchanged.
    if (!RotateMask(mask, turned, angle)) return true;
    const auto after = ExternalContours(turned);
    if (after.size() != 2) return true;
    const cv::Point c = MaskCentre(mask);
    const float rad = angle * kPi / 180.0f;
    const float s = std::sin(rad);
    const float co = std::cos(rad);
    const IntBox p = ContourBounds(after[0]);
    const IntBox q = ContourBounds(after[1]);
    std::vector<sk::MaskPoint> pc, qc;
    RotateBoxCorners(p, c, s, co, pc);
    RotateBoxCorners(q, c, s, co, qc);
    // Left and right are decided by integer box midpoints in the turned mask.
    if ((p.x1 + p.x2) / 2 < (q.x1 + q.x2) / 2) {
        entry.leftBox = pc;
        entry.rightBox = qc;
    } else {
        entry.leftBox = qc;
        entry.rightBox = pc;
    }
    return true;
}

bool FitRegionBox(sk::FaceSkinSample& entry, float angle) {
    const cv::Mat mask = MaskView(entry);
    if (mask.empty()) return false;
    cv::Mat turned;
    if (!RotateMask(mask, turned, angle)) return false;
    const auto contours = ExternalContours(turned);
    if (contours.size() != 1) return false;
    const float rad = angle * kPi / 180.0f;
    RotateBoxCorners(ContourBounds(contours[0]), MaskCentre(mask), std::sin(rad), std::cos(rad),
                     entry.regionBox);
    return true;
}

}  // namespace ks::cvmodel
