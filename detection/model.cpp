#include "detection/model.h"

#include <filesystem>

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

bool model::FileExists() const {
    return std::filesystem::exists(std::filesystem::path(modelPath));
}

bool model::Load() {
    try {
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
        return false;
    }
}

}  // namespace ks::cvmodel
