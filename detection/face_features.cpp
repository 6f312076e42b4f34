/*
 * Labels a face crop, or the whole detection image, with an 11-class parsing network and turns the
 * labels into 8-bit mask images, one per feature group. Parse resizes the crop to 512 x 512,
 * normalises each channel in place, runs the net and keeps the per-pixel argmax in `labels`.
 * BuildGroupMasks then maps those labels through one lookup table per group into `groupMasks`.
 * FillFeatureEntries runs both for the region under a box, places each group mask with
 * PlaceGroupMask and pastes it into the xImage that ResetFeatureEntries gave the entry, so the
 * reset must come first. Each parse overwrites the parser's labels and masks.
 */
#include "detection/face_features.h"

#include <algorithm>
#include <memory>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/buffer.h"
#include "compute/ximage.h"
#include "detection/memory_failure.h"

namespace ks::cvmodel {

namespace {

constexpr int32_t kHairClass = 5;
constexpr int32_t kWholeImageHairGroup = 9;
constexpr double kMean[3] = {0.485, 0.456, 0.406};
constexpr double kInvSd[3] = {4.366812227074235, 4.464285714285714, 4.444444444444445};

}  // namespace

// Keys 10 and 11 share a class list, as do keys 6 and 7, and FillFeatureEntries resizes each
// shared list only once; key 9 comes only from the whole-image table.
const std::vector<FeatureGroup>& FaceFeatureTable() {
    static const std::vector<FeatureGroup> table = {
        {1, true, {4, 3}}, {2, false, {4, 1, 8, 3, 7}}, {3, true, {4, 2, 6, 1, 3, 8}},
        {4, true, {3}},    {5, false, {3, 1, 8}},       {6, true, {2}},
        {7, false, {2}},   {8, true, {6, 1, 8, 7}},     {10, true, {11}},
        {11, true, {11}},
    };
    return table;
}

const std::vector<FeatureGroup>& WholeImageFeatureTable() {
    static const std::vector<FeatureGroup> table = {{kWholeImageHairGroup, false, {kHairClass}}};
    return table;
}

bool face_features::Load() {
    ModelInputParams p;
    // Parse does its own scaling and normalisation and passes 1.0 to blobFromImage directly.
    p.scale = 1.0;
    p.framework = kOnnx;
    p.outputCount = 11;
    p.inputWidth = 512;
    p.inputHeight = 512;
    p.swapRB = true;
    SetInputParams(p);
    return model::Load();
}

cv::Mat LabelsFromScores(const cv::Mat& scores) {
    if (scores.empty() || scores.dims != 4 || scores.type() != CV_32F || scores.size[0] != 1)
        return {};
    const int classes = scores.size[1];
    const int rows = scores.size[2];
    const int cols = scores.size[3];
    cv::Mat labels = cv::Mat::zeros(rows, cols, CV_8U);
    cv::Mat best(rows, cols, CV_32F, cv::Scalar(-10000.0f));
    // Each class plane starts plane floats after the previous one, and a pixel takes class j only
    // on a strictly higher score.
    const size_t plane = static_cast<size_t>(rows) * cols;
    const float* data = scores.ptr<float>();
    for (int j = 0; j < classes; ++j) {
        const float* s = data + plane * j;
        for (int y = 0; y < rows; ++y) {
            float* b = best.ptr<float>(y);
            uint8_t* l = labels.ptr<uint8_t>(y);
            const float* row = s + static_cast<size_t>(y) * cols;
            for (int x = 0; x < cols; ++x) {
                if (row[x] > b[x]) {
                    b[x] = row[x];
                    l[x] = static_cast<uint8_t>(j);
                }
            }
        }
    }
    return labels;
}

bool face_features::Parse(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                          const uint8_t* pixels) {
    try {
        const cv::Mat image = InputImage(width, height, bitsPerPixel, stride, pixels);
        if (image.empty()) return false;
        // Results of an earlier parse are dropped before the run, so a failed parse leaves no
        // stale labels or masks.
        labels.release();
        groupMasks.clear();
        // The blob is 1 x 3 x 512 x 512 with raw 0..255 values; with swapRB, channel 0 holds red.
        cv::Mat blob = cv::dnn::blobFromImage(image, 1.0, cv::Size(inputWidth, inputHeight),
                                              cv::Scalar(), swapRB, false, CV_32F);
        if (blob.empty() || blob.dims != 4 || blob.size[1] != 3) return false;
        for (int c = 0; c < 3; ++c) {
            // The plane header shares the blob's memory, so the three steps change the blob
            // itself. Example: 255 in channel 0 becomes 1, then 0.515, then about 2.25.
            cv::Mat plane(blob.size[2], blob.size[3], CV_32F, blob.ptr<float>(0, c));
            plane.convertTo(plane, -1, 1.0 / 255.0);
            cv::subtract(plane, cv::Scalar(kMean[c]), plane);
            plane.convertTo(plane, -1, kInvSd[c]);
        }
        net->setInput(blob, "", 1.0, cv::Scalar());
        const cv::Mat out = net->forward("");
        if (!ScoresMatchInput(out)) return false;
        labels = LabelsFromScores(out);
        return !labels.empty();
    } catch (...) {
        labels.release();
        PassOnMemoryFailure();
        return false;
    }
}

void face_features::BuildGroupMasks(const std::vector<FeatureGroup>& table) {
    if (labels.empty()) return;
    groupMasks.clear();
    for (const FeatureGroup& group : table) {
        // Class values in the group map to 255 and all others to 0. Out-of-range classes are
        // ignored, and a repeated key keeps the last group.
        cv::Mat lut(1, 256, CV_8U, cv::Scalar(0));
        for (int32_t c : group.classes) {
            if (c >= 0 && c < 256) lut.at<uint8_t>(c) = 255;
        }
        cv::Mat mask;
        cv::LUT(labels, lut, mask);
        groupMasks[group.key] = mask;
    }
}

cv::Mat face_features::GetGroupMask(int32_t key) const {
    if (!InputParamsValid()) return {};
    auto it = groupMasks.find(key);
    return it == groupMasks.end() ? cv::Mat() : it->second;
}

MaskPlacement PlaceGroupMask(const sk::FaceBox& m, const sk::FaceBox& b, bool faceLocal, float s,
                             int32_t inputWidth, int32_t inputHeight) {
    MaskPlacement p;
    // Example: marginBox (100,80)-(300,320), box (120,100)-(280,300) and maskScale 2 give a 100 x
    // 120 mask with the paste at (10,10), 80 x 100.
    if (faceLocal) {
        p.maskSize = cv::Size(static_cast<int>((m.x2 - m.x1) / s + 0.5f),
                              static_cast<int>((m.y2 - m.y1) / s + 0.5f));
        p.paste.x = static_cast<int>((b.x1 - m.x1) / s);
        p.paste.y = static_cast<int>((b.y1 - m.y1) / s);
    } else {
        // When the group is not face-local, the mask spans the whole detection image and the box
        // corner is only scaled.
        p.maskSize = cv::Size(inputWidth, inputHeight);
        p.paste.x = static_cast<int>(b.x1 / s);
        p.paste.y = static_cast<int>(b.y1 / s);
    }
    p.paste.width = static_cast<int>((b.x2 - b.x1) / s);
    p.paste.height = static_cast<int>((b.y2 - b.y1) / s);
    return p;
}

namespace {

// Pastes one group mask, resized to the pasted size (empty when it is 0 throughout), into the
// entry's image, creating the image's pixels on first use. The image is cleared first.
void PasteGroupMask(sk::FaceSkinSample& entry, const cv::Mat& resized, const MaskPlacement& place) {
    xImage* image = entry.image.get();
    if (image == nullptr || image->device == nullptr) return;
    // Pixels are created only when absent, at the placement's size. An image that already has
    // pixels keeps its size, and the paste is clipped to it.
    if (image->buffer == nullptr) {
        if (place.maskSize.width <= 0 || place.maskSize.height <= 0) return;
        if (!CreateMaskImage(*image, static_cast<size_t>(place.maskSize.width),
                             static_cast<size_t>(place.maskSize.height)))
            return;
    }
    uint8_t* data = image->buffer ? image->buffer->Data() : nullptr;
    if (data == nullptr) return;
    cv::Mat view(static_cast<int>(image->height), static_cast<int>(image->width), CV_8UC1, data,
                 image->stride);
    if (view.empty()) return;
    view.setTo(0);
    // The pasted part is kept inside the mask, whatever the rounding of the boxes.
    const cv::Rect target = place.paste & cv::Rect(0, 0, view.cols, view.rows);
    if (resized.empty() || target.empty()) return;
    // The source origin moves with the clip: a paste at x = -3 copies from source column 3 into
    // column 0.
    resized(
        cv::Rect(target.x - place.paste.x, target.y - place.paste.y, target.width, target.height))
        .copyTo(view(target));
}

// Parses the region of the detection image under a box of source pixels.
bool ParseRegion(face_features& parser, const fd::api::DetectionInput& input,
                 const sk::FaceBox& box) {
    // Source pixels become detection pixels here: box x 200..400 with scaleX 2 gives crop x 100,
    // width 100.
    cv::Rect crop(static_cast<int>(box.x1 / input.scaleX), static_cast<int>(box.y1 / input.scaleY),
                  static_cast<int>((box.x2 - box.x1) / input.scaleX),
                  static_cast<int>((box.y2 - box.y1) / input.scaleY));
    crop &= cv::Rect(0, 0, input.width, input.height);
    if (crop.empty()) return false;
    // The crop is handed over as a pointer into the input's rows together with the input's stride.
    const uint8_t* origin = input.pixels + static_cast<size_t>(crop.y) * input.stride + crop.x * 3;
    return parser.Parse(crop.width, crop.height, 24, input.stride, origin);
}

}  // namespace

void ResetFeatureEntries(const fd::api::DetectionInput& input,
                         std::map<int32_t, sk::FaceSkinSample>& groups,
                         const std::vector<FeatureGroup>& table) {
    for (const FeatureGroup& group : table) {
        // Each table group gets a fresh image with no buffer, replacing any earlier one; other
        // keys in the map are left alone.
        groups[group.key].image = std::make_shared<xImage>(input.device, nullptr, nullptr);
    }
}

void FillFeatureEntries(face_features& parser, const fd::api::DetectionInput& input,
                        float maskScale, std::map<int32_t, sk::FaceSkinSample>& groups,
                        const sk::FaceBox& marginBox, const sk::FaceBox& box,
                        const std::vector<FeatureGroup>& table) {
    // Written as negations, so zero, negative and NaN scales all stop here.
    if (!fd::api::IsUsable(input) || !(input.scaleX > 0) || !(input.scaleY > 0)) return;
    if (!ParseRegion(parser, input, box)) return;
    parser.BuildGroupMasks(table);
    // Each group mask resized to the pasted size (the same for every group of a face) once for
    // groups of the same classes; a mask that is 0 throughout stays 0 and needs none.
    std::vector<std::pair<const std::vector<int32_t>*, cv::Mat>> resized;
    for (const FeatureGroup& group : table) {
        const cv::Mat mask = parser.GetGroupMask(group.key);
        if (mask.empty()) continue;
        sk::FaceSkinSample& entry = groups[group.key];
        entry.faceLocal = group.faceLocal;
        const MaskPlacement place =
            PlaceGroupMask(marginBox, box, group.faceLocal, maskScale, input.width, input.height);
        auto same = std::find_if(resized.begin(), resized.end(),
                                 [&](const auto& r) { return *r.first == group.classes; });
        if (same == resized.end()) {
            cv::Mat r;
            // An empty or all-zero mask leaves r empty, and PasteGroupMask then still clears the
            // entry's image.
            if (place.paste.width > 0 && place.paste.height > 0 && cv::countNonZero(mask) > 0)
                cv::resize(mask, r, place.paste.size(), 0, 0, cv::INTER_CUBIC);
            // The key is the table's own class list, compared by content, and the table outlives
            // the loop.
            same = resized.insert(resized.end(), {&group.classes, r});
        }
        PasteGroupMask(entry, same->second, place);
    }
}

void BuildFaceFeatureMasks(face_features& parser, const fd::api::DetectionInput& input,
                           float maskScale, sk::FaceFeatureMap& featureMap,
                           const sk::FaceBox& marginBox, const sk::FaceBox& box, int64_t id,
                           const std::vector<FeatureGroup>& table) {
    // operator[] creates the face's map when the id is new.
    auto& groups = featureMap[id];
    ResetFeatureEntries(input, groups, table);
    FillFeatureEntries(parser, input, maskScale, groups, marginBox, box, table);
}

}  // namespace ks::cvmodel
