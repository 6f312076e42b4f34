#pragma once
// One OpenCV dnn network with the parameters that describe its input; the base of the three
// detection networks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

namespace ks::cvmodel {

enum ModelFramework : int32_t { kOnnx = 1, kCaffe = 2, kTensorFlow = 3, kNoReader = 4 };

struct ModelInputParams {
    double scale = 1.0;
    double mean[3] = {0, 0, 0};
    int32_t framework = kNoReader;
    int32_t outputCount = 0;
    int32_t inputWidth = 0;
    int32_t inputHeight = 0;
    bool swapRB = false;
};

class model {
  public:
    explicit model(std::vector<uint8_t> bytes);
    virtual ~model();
    model(const model&) = delete;
    model& operator=(const model&) = delete;

    // Builds `net` from the bytes (or the file branch); true when a non-empty network was read.
    // A reader failure leaves `net` null and returns false; memory that ran out leaves it null
    // and throws std::bad_alloc.
    virtual bool Load();
    // One forward pass on a blank input of the network's own size: the first pass at a size
    // sets up every layer, so that a later one at that size runs at full speed. Its result is
    // not used; a failure is ignored.
    void WarmUp();

    void SetInputParams(const ModelInputParams& params);
    bool FileExists() const;

    std::string modelPath;
    std::string configPath;
    std::vector<uint8_t> modelBytes;
    std::vector<uint8_t> configBytes;
    double scale = 1.0;
    double mean[3] = {0, 0, 0};
    int32_t framework = kNoReader;
    int32_t outputCount = 0;
    int32_t inputWidth = 0;
    int32_t inputHeight = 0;
    bool swapRB = false;
    std::unique_ptr<cv::dnn::Net> net;

  protected:
    bool InputParamsValid() const { return inputWidth > 0 && inputHeight > 0 && outputCount > 0; }
    // The 24-bit BGR pixels as a matrix over the caller's memory; empty when the network is not
    // loaded, its input parameters are unset or the pixels cannot be read as described.
    cv::Mat InputImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride,
                       const uint8_t* pixels) const;
    // True when `out` holds `outputCount` score planes of the network's input size.
    bool ScoresMatchInput(const cv::Mat& out) const;
};

}  // namespace ks::cvmodel
