/*
 * Holds one OpenCV dnn network and its input parameters. A subclass sets the parameters, then Load
 * reads the network from bytes or from files. InputImage, ScoresMatchInput and WarmUp check and
 * use those parameters. Memory that runs out while loading leaves through PassOnMemoryFailure as
 * std::bad_alloc.
 */
#include "detection/model.h"

#include <filesystem>

#include "detection/memory_failure.h"
#include "detection/opencv_threads.h"

namespace ks::cvmodel {

model::model(std::vector<uint8_t> bytes) : modelBytes(std::move(bytes)) {}

model::~model() = default;

void model::SetInputParams(const ModelInputParams& p) {
    scale = p.scale;
    mean[0] = p.mean[0];
    mean[1] = p.mean[1];
    mean[2] = p.mean[2];
    framework = p.framework;
    outputCount = p.outputCount;
    inputWidth = p.inputWidth;
    inputHeight = p.inputHeight;
    swapRB = p.swapRB;
}

cv::Mat model::InputImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                          const uint8_t* pixels) const {
    // The returned matrix is a header over the caller's pixels with their stride, so it stays
    // valid only as long as those pixels do.
    if (!net || pixels == nullptr || width <= 0 || height <= 0 || bitsPerPixel != 24 ||
        stride < width * 3 || !InputParamsValid())
        return {};
    return cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(pixels),
                   static_cast<size_t>(stride));
}

bool model::ScoresMatchInput(const cv::Mat& out) const {
    return !out.empty() && out.dims == 4 && out.size[1] == outputCount &&
           out.size[2] == inputWidth && out.size[3] == inputHeight;
}

void model::WarmUp() {
    if (!net || !InputParamsValid()) return;
    try {
        // A zero blob in N x C x H x W order at the network's own size.
        const cv::Mat blob(std::vector<int>{1, 3, inputHeight, inputWidth}, CV_32F, cv::Scalar(0));
        net->setInput(blob, "", 1.0, cv::Scalar());
        net->forward("");
    } catch (...) {
    }
}

bool model::FileExists() const {
    return std::filesystem::exists(std::filesystem::path(modelPath));
}

bool model::Load() {
    try {
        RunOpenCvInCallingThreads();
        // Bytes take precedence over modelPath. An unknown framework such as kNoReader leaves the
        // network empty, which is then reset to null and reported as false.
        if (!modelBytes.empty()) {
            net = std::make_unique<cv::dnn::Net>();
            switch (framework) {
                case kOnnx:
                    *net = cv::dnn::readNetFromONNX(modelBytes);
                    break;
                case kCaffe:
                    *net = cv::dnn::readNet("Caffe", modelBytes, configBytes);
                    break;
                case kTensorFlow:
                    *net = cv::dnn::readNet("TensorFlow", modelBytes, configBytes);
                    break;
                default:
                    break;
            }
            if (!net->empty()) return true;
            net.reset();
            return false;
        }
        if (FileExists()) {
            net = std::make_unique<cv::dnn::Net>();
            *net = cv::dnn::readNet(modelPath, configPath, "");
            return !net->empty();
        }
        return false;
    } catch (...) {
        net.reset();
        PassOnMemoryFailure();
        return false;
    }
}

}  // namespace ks::cvmodel
