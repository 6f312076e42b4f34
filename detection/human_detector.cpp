/*
 * Runs the person segmentation network. Segment reads the caller's pixels in place, scales the
 * image into a black square with a margin from PersonPadding, and normalises it into a blob. It
 * then runs the network and crops the probability plane back to the scaled image's size. The
 * returned mask is at that scaled size, not the input size; ResizeMaskInto writes a mask into a
 * caller's buffer of any size.
 */
#include "detection/human_detector.h"

#include <algorithm>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/memory_failure.h"

namespace ks::cvmodel {

namespace {
// Per-channel factors that Segment multiplies into each blob plane after blobFromImage's mean
// subtraction and scaling.
constexpr double kInvSd[3] = {4.366812227074235, 4.464285714285714, 4.444444444444445};
}

// The parameters must be set before model::Load, which picks the reader by framework.
// blobFromImage subtracts these means and then multiplies by 1/255.
bool human_detector::Load() {
    ModelInputParams p;
    p.scale = 1.0 / 255.0;
    p.mean[0] = 123.675;
    p.mean[1] = 116.28;
    p.mean[2] = 103.53;
    p.framework = kOnnx;
    p.outputCount = 1;
    p.inputWidth = 512;
    p.inputHeight = 512;
    p.swapRB = true;
    SetInputParams(p);
    return model::Load();
}

// The padding is an eighth of the input side, scaled by the largest face's side over the
// whole-image entry's side. Example: input 512, face 400 and whole image 1600 give 512*400/1600/8
// = 16, inside the clamp of 8 to 32. With no whole-image entry it falls to the lower bound. The
// 64-bit product keeps large sides from overflowing.
int32_t PersonPadding(const sk::FaceMap& faceMap, int32_t inputWidth) {
    int32_t longest = 0;  // the whole image's larger side
    int32_t face = 0;     // the largest face's larger side
    for (const auto& [id, record] : faceMap) {
        const int32_t side = std::max(record.box.x2 - record.box.x1, record.box.y2 - record.box.y1);
        if (id == -1) {
            longest = std::max(longest, side);
        } else {
            face = std::max(face, side);
        }
    }
    int32_t h = 0;
    if (longest >= 1)
        h = static_cast<int32_t>(static_cast<int64_t>(inputWidth) * face / longest / 8);
    return std::clamp(h, inputWidth / 64, inputWidth / 16);
}

// Scales the longer side to side - 2*pad and places the result at (pad, pad), leaving the rest
// black. Example: 1600 x 1200 with side 512 and pad 16 gives f = 1600/480 and a 480 x 360 image.
// When side is no larger than 2*pad the sizes come out non-positive and no square is made.
SquareImage make_image_square(const cv::Mat& image, int32_t side, int32_t pad) {
    SquareImage out;
    if (image.empty()) return out;
    const float f =
        static_cast<float>(std::max(image.rows, image.cols)) / static_cast<float>(side - 2 * pad);
    out.width = static_cast<int32_t>(static_cast<float>(image.cols) / f);
    out.height = static_cast<int32_t>(static_cast<float>(image.rows) / f);
    if (out.width <= 0 || out.height <= 0 || side <= 2 * pad) return out;
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(out.width, out.height), 0, 0, cv::INTER_LINEAR);
    out.square = cv::Mat::zeros(side, side, image.type());
    resized.copyTo(out.square(cv::Rect(pad, pad, out.width, out.height)));
    return out;
}

// Cuts out the rectangle that make_image_square filled, given its width, height and pad; the
// result is empty if that rectangle does not lie inside mask. The clone gives the result memory of
// its own, apart from mask.
cv::Mat restore_image_from_square(const cv::Mat& mask, int32_t width, int32_t height, int32_t pad) {
    if (mask.empty() || width <= 0 || height <= 0) return {};
    const cv::Rect region(pad, pad, width, height);
    if ((region & cv::Rect(0, 0, mask.cols, mask.rows)) != region) return {};
    return mask(region).clone();
}

// The target is a header over the caller's rows with their stride. For an 8-bit single-channel
// source the target already has the right size and type, so the resize writes straight into those
// rows.
bool ResizeMaskInto(const cv::Mat& source, int32_t width, int32_t height, uint8_t* pixels,
                    int32_t stride) {
    if (source.empty() || width < 1 || height < 1 || pixels == nullptr || stride < width)
        return false;
    cv::Mat target(height, width, CV_8UC1, pixels, static_cast<size_t>(stride));
    cv::resize(source, target, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return true;
}

// Only the first H x W floats are read, which is the first output plane. Example: 0.5 gives 127
// (127.5 truncated); negative and NaN values give 0.
cv::Mat MaskFromProbabilities(const cv::Mat& output) {
    if (output.empty() || output.dims != 4 || output.type() != CV_32F) return {};
    const int rows = output.size[2];
    const int cols = output.size[3];
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8U);
    const float* p = output.ptr<float>();
    for (int y = 0; y < rows; ++y) {
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            const float v = p[static_cast<size_t>(y) * cols + x] * 255.0f;
            m[x] = static_cast<uint8_t>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
        }
    }
    return mask;
}

cv::Mat human_detector::Segment(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                                const uint8_t* pixels, const sk::FaceMap& faceMap) {
    try {
        const cv::Mat image = InputImage(width, height, bitsPerPixel, stride, pixels);
        if (image.empty()) return {};
        const int32_t pad = PersonPadding(faceMap, inputWidth);
        const SquareImage sq = make_image_square(image, inputWidth, pad);
        if (sq.width <= 0 || sq.height <= 0) return {};
        cv::Mat blob =
            cv::dnn::blobFromImage(sq.square, scale, cv::Size(inputWidth, inputHeight),
                                   cv::Scalar(mean[0], mean[1], mean[2], 0), swapRB, false, CV_32F);
        // The blob must hold three planes of the network's input size for the per-plane step below
        // to stay inside it.
        if (blob.empty() || blob.dims != 4 || blob.size[1] != 3 || blob.size[3] != inputWidth ||
            blob.size[2] != inputHeight)
            return {};
        for (int c = 0; c < 3; ++c) {
            // A header over one channel's plane of the blob; convertTo with the same type and size
            // rescales it in place.
            cv::Mat plane(blob.size[2], blob.size[3], CV_32F, blob.ptr<float>(0, c));
            plane.convertTo(plane, -1, kInvSd[c]);
        }
        net->setInput(blob, "", 1.0, cv::Scalar());
        const cv::Mat out = net->forward("");
        if (!ScoresMatchInput(out)) return {};
        return restore_image_from_square(MaskFromProbabilities(out), sq.width, sq.height, pad);
    } catch (...) {
        PassOnMemoryFailure();
        return {};
    }
}

}  // namespace ks::cvmodel
