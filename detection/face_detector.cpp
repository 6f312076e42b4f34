/*
 * Turns an 8-bit BGR image into numbered face boxes with a single-class box network. Load sets the
 * network input (256 x 256, values times 1/255, red and blue swapped) and then loads the base
 * model. Detect builds a blob from InputImage, runs the net and passes the output to
 * FacesFromOutput. FacesFromOutput scales the candidates to image pixels and drops weak ones, then
 * lets SuppressBoxes merge overlapping boxes into score groups; it keeps the survivors whose
 * GroupedConfidence passes and pads each kept box by 5 percent. An exception anywhere in Detect
 * goes to PassOnMemoryFailure and gives an empty map.
 */
#include "detection/face_detector.h"

#include <algorithm>
#include <utility>

#include <opencv2/dnn.hpp>

#include "detection/memory_failure.h"

namespace ks::cvmodel {

bool face_detector::Load() {
    ModelInputParams p;
    p.scale = 1.0 / 255.0;
    p.framework = kOnnx;
    // Five is the row count FacesFromOutput demands: centre x, centre y, width, height and score
    // of each candidate.
    p.outputCount = 5;
    p.inputWidth = 256;
    p.inputHeight = 256;
    p.swapRB = true;
    SetInputParams(p);
    return model::Load();
}

float BoxOverlap(const cv::Rect& a, const cv::Rect& b) {
    const int areaA = a.width * a.height;
    const int areaB = b.width * b.height;
    if (areaA + areaB <= 0) return 1.0f;
    // Example: (0,0,10,10) and (5,0,10,10) have areas 100 and 100 and intersection 50, so the
    // overlap is 50 / 150 = 0.33.
    const cv::Rect both = a & b;
    const int inter = both.width * both.height;
    return static_cast<float>(inter) / static_cast<float>(areaA + areaB - inter);
}

void SuppressBoxes(const std::vector<cv::Rect>& boxes, const std::vector<float>& scores,
                   float threshold, std::vector<int>& kept,
                   std::vector<std::vector<float>>& groups) {
    kept.clear();
    groups.clear();
    // Mismatched lengths leave both outputs empty. groups[k] always belongs to kept[k], and a
    // candidate joins the first survivor, in survivor order, that it overlaps.
    if (boxes.size() != scores.size()) return;
    std::vector<std::pair<float, int>> order;
    order.reserve(scores.size());
    for (size_t i = 0; i < scores.size(); ++i) order.emplace_back(scores[i], static_cast<int>(i));
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, index] : order) {
        bool absorbed = false;
        for (size_t k = 0; k < kept.size(); ++k) {
            if (BoxOverlap(boxes[index], boxes[kept[k]]) > threshold) {
                groups[k].push_back(score);
                absorbed = true;
                break;
            }
        }
        if (!absorbed) {
            kept.push_back(index);
            groups.push_back({score});
        }
    }
}

float GroupedConfidence(const std::vector<float>& group) {
    if (group.empty()) return 0.0f;
    float g = group[0];
    // Example: {0.6, 0.45, 0.3} gives 0.6 + 0.075 + 0.05 = 0.725.
    for (size_t j = 1; j < group.size(); ++j) g += group[j] / group[0] / 10.0f;
    return g;
}

sk::FaceMap face_detector::FacesFromOutput(const cv::Mat& output, int32_t cols,
                                           int32_t rows) const {
    sk::FaceMap faces;
    if (output.empty() || output.dims != 3 || output.size[1] != outputCount ||
        output.type() != CV_32F || !InputParamsValid())
        return faces;
    const int n = output.size[2];
    // Reads the output memory in place as 5 rows of n floats, one candidate per column.
    const cv::Mat rowsView(5, n, CV_32F, const_cast<uchar*>(output.ptr()));
    const float* r0 = rowsView.ptr<float>(0);
    const float* r1 = rowsView.ptr<float>(1);
    const float* r2 = rowsView.ptr<float>(2);
    const float* r3 = rowsView.ptr<float>(3);
    const float* r4 = rowsView.ptr<float>(4);
    const float fw = static_cast<float>(inputWidth);
    const float fh = static_cast<float>(inputHeight);
    const float fc = static_cast<float>(cols);
    const float fr = static_cast<float>(rows);
    std::vector<cv::Rect> boxes;
    std::vector<float> scores;
    for (int i = 0; i < n; ++i) {
        // Network pixels become image pixels here: cx = 128 with cols = 640 gives 320.
        const float cx = r0[i] / fw * fc;
        const float cy = r1[i] / fh * fr;
        const float w = r2[i] / fw * fc;
        const float h = r3[i] / fh * fr;
        const float s = r4[i];
        // Written as a negation, so a NaN score is skipped too.
        if (!(s >= scoreThreshold)) continue;
        cv::Rect box(static_cast<int>(cx - 0.5f * w), static_cast<int>(cy - 0.5f * h),
                     static_cast<int>(w), static_cast<int>(h));
        // Left and top are clamped to 0 without shrinking the size; right and bottom are cut at
        // the image edge.
        box.x = std::max(box.x, 0);
        box.y = std::max(box.y, 0);
        box.width = std::min(box.width, cols - box.x);
        box.height = std::min(box.height, rows - box.y);
        boxes.push_back(box);
        scores.push_back(s);
    }
    std::vector<int> kept;
    std::vector<std::vector<float>> groups;
    // The score threshold doubles as the overlap threshold.
    SuppressBoxes(boxes, scores, scoreThreshold, kept, groups);
    int64_t id = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        // A rejected survivor takes no id, so the ids stay consecutive.
        if (!(GroupedConfidence(groups[k]) >= groupScoreThreshold)) continue;
        const cv::Rect& b = boxes[kept[k]];
        // The pad is 5 percent per side with integer division: width 100 pads by 5, width 19 by 0.
        // The result is stored as corners clamped to the image.
        const int dx = b.width * 5 / 100;
        const int dy = b.height * 5 / 100;
        sk::FaceRecord& face = faces[id];
        face.box = {std::max(0, b.x - dx), std::max(0, b.y - dy),
                    std::min(cols, b.x + b.width + dx), std::min(rows, b.y + b.height + dy)};
        face.score = scores[kept[k]];
        face.levelFactor = 2.0f;
        face.levelOffset = 0.0f;
        face.id = id;
        // The numbering stops after a face whose id exceeds the limit: ids 0 to faceLimit + 1.
        if (id > faceLimit) break;
        ++id;
    }
    return faces;
}

sk::FaceMap face_detector::Detect(int32_t width, int32_t height, int32_t bitsPerPixel,
                                  int32_t stride, const uint8_t* pixels) {
    try {
        const cv::Mat image = InputImage(width, height, bitsPerPixel, stride, pixels);
        if (image.empty()) return {};
        const cv::Mat blob =
            cv::dnn::blobFromImage(image, scale, cv::Size(inputWidth, inputHeight),
                                   cv::Scalar(mean[0], mean[1], mean[2], 0), swapRB, false, CV_32F);
        if (blob.empty()) return {};
        net->setInput(blob, "", 1.0, cv::Scalar());
        const cv::Mat out = net->forward("");
        return FacesFromOutput(out, width, height);
    } catch (...) {
        PassOnMemoryFailure();
        return {};
    }
}

}  // namespace ks::cvmodel
