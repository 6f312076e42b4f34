#pragma once
// Face parsing: an 11-class network labels every pixel of a face crop; fixed tables combine the
// classes into feature groups whose masks are pasted into 8-bit mask images.
#include <cstdint>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/detection_input.h"
#include "detection/model.h"
#include "kernels/face_map.h"

namespace ks::cvmodel {

struct FeatureGroup {
    int32_t key = 0;
    bool faceLocal = true;
    std::vector<int32_t> classes;
};

// The groups made for every face, and the one group made from the whole image.
const std::vector<FeatureGroup>& FaceFeatureTable();
const std::vector<FeatureGroup>& WholeImageFeatureTable();

class face_features : public model {
  public:
    explicit face_features(std::vector<uint8_t> bytes) : model(std::move(bytes)) {}
    bool Load() override;

    // Labels an 8-bit BGR crop (24 bits per pixel, `stride` bytes per row) into `labels`.
    bool Parse(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
               const uint8_t* pixels);
    void BuildGroupMasks(const std::vector<FeatureGroup>& table);
    // Shares the group's mask; empty when absent or the input parameters are not valid.
    cv::Mat GetGroupMask(int32_t key) const;

    cv::Mat labels;
    std::map<int32_t, cv::Mat> groupMasks;
};

// Per pixel the class of the highest score of a 1 x C x H x W output (ties keep the lower class;
// a pixel whose scores are all at most -10000 gets 0). Empty for another shape.
cv::Mat LabelsFromScores(const cv::Mat& scores);

// Where a group mask lands in its mask image, in mask pixels.
struct MaskPlacement {
    cv::Size maskSize;
    cv::Rect paste;
};
MaskPlacement PlaceGroupMask(const sk::FaceBox& marginBox, const sk::FaceBox& box, bool faceLocal,
                             float maskScale, int32_t inputWidth, int32_t inputHeight);

// Gives every group of the table a new mask image without pixels on the input's device.
void ResetFeatureEntries(const fd::api::DetectionInput& input,
                         std::map<int32_t, sk::FaceSkinSample>& groups,
                         const std::vector<FeatureGroup>& table);
// Parses one face (or the whole image) into the entries that ResetFeatureEntries made; they
// keep their images without pixels when the parse fails.
void FillFeatureEntries(face_features& parser, const fd::api::DetectionInput& input,
                        float maskScale, std::map<int32_t, sk::FaceSkinSample>& groups,
                        const sk::FaceBox& marginBox, const sk::FaceBox& box,
                        const std::vector<FeatureGroup>& table);
// Both for `featureMap[id]`.
void BuildFaceFeatureMasks(face_features& parser, const fd::api::DetectionInput& input,
                           float maskScale, sk::FaceFeatureMap& featureMap,
                           const sk::FaceBox& marginBox, const sk::FaceBox& box, int64_t id,
                           const std::vector<FeatureGroup>& table);

}  // namespace ks::cvmodel
