#pragma once
// Face and person detection as the rest of the program reaches it: one process-wide helper that
// holds the three networks, and the facade functions that fill the face map and the feature map.
// No function throws; a model that failed to load leaves its passes doing nothing.
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "detection/detection_input.h"
#include "detection/face_detector.h"
#include "detection/face_features.h"
#include "detection/human_detector.h"
#include "detection/model_resources.h"
#include "kernels/face_map.h"

namespace parallel_sdk {
class x_device;
}

namespace ks::fd::api {

class helper {
  public:
    helper() = default;
    virtual ~helper();
    helper(const helper&) = delete;
    helper& operator=(const helper&) = delete;

    // Starts loading the three networks on a thread of its own (deciphering and parsing take
    // about 0.1 s, which can pass while the picture decodes). The loads below wait for it; a
    // network it could not load is tried again by them.
    void StartLoading(cvmodel::ModuleHandle module);
    // Waits for a load begun by StartLoading (a program ending early must not leave it running).
    void WaitForLoading();
    bool LoadFaceDetector(cvmodel::ModuleHandle module);
    bool LoadFaceFeatures(cvmodel::ModuleHandle module);
    bool LoadHumanDetector(cvmodel::ModuleHandle module);

    bool DetectFaces(const DetectionInput* input, int32_t marginPercent, sk::FaceMap& faceMap);
    bool ExtractFaceFeatureMasks(const DetectionInput* input, const sk::FaceMap& faceMap,
                                 float maskScale, sk::FaceFeatureMap& featureMap);
    bool SegmentPerson(const DetectionInput* input, const sk::FaceMap& faceMap,
                       sk::FaceFeatureMap& featureMap);
    bool MeasureFaceLevels(const DetectionInput* input, sk::FaceMap& faceMap,
                           sk::FaceFeatureMap& featureMap);
    bool RefineFaceFeatureMasks(sk::FaceFeatureMap& featureMap, sk::FaceMap& faceMap);

    std::u16string name;
    parallel_sdk::x_device* device = nullptr;
    std::unique_ptr<cvmodel::face_detector> faceDetector;
    std::unique_ptr<cvmodel::human_detector> humanDetector;
    std::unique_ptr<cvmodel::face_features> faceFeatures;

  private:
    bool LoadDetectorNow(cvmodel::ModuleHandle module);

    std::mutex loadingMutex_;
    std::shared_future<void> loading_;  // last: a running load ends before the networks go
};

// The face api object: the first argument of every facade function, which they ignore.
struct FaceApi {};

FaceApi* GetFaceApi();
helper* GetFaceHelper();

helper* SetFaceDevice(FaceApi* api, parallel_sdk::x_device* device);
bool LoadFaceModels(FaceApi* api, cvmodel::ModuleHandle module);
bool LoadPersonModel(FaceApi* api, cvmodel::ModuleHandle module);
bool IsDetectionMapEmpty(FaceApi* api, const sk::FaceMap& map);
bool IsDetectionMapEmpty(FaceApi* api, const sk::FaceFeatureMap& map);
bool DetectFaces(FaceApi* api, const DetectionInput* input, int32_t marginPercent,
                 sk::FaceMap& faceMap);
bool ExtractFaceFeatureMasks(FaceApi* api, const DetectionInput* input, const sk::FaceMap& faceMap,
                             float maskScale, sk::FaceFeatureMap& featureMap);
bool SegmentPerson(FaceApi* api, const DetectionInput* input, const sk::FaceMap& faceMap,
                   float maskScale, sk::FaceFeatureMap& featureMap);
bool MeasureFaceLevels(FaceApi* api, const DetectionInput* input, sk::FaceMap& faceMap,
                       float maskScale, sk::FaceFeatureMap& featureMap);
bool RefineFaceFeatureMasks(FaceApi* api, sk::FaceFeatureMap& featureMap, sk::FaceMap& faceMap);

// Source-image face boxes from detection-image boxes: scaled, squared, clipped, and the margin
// box added; the whole-image entry -1 is (re)set. Used by helper::DetectFaces.
void MapFacesToSource(sk::FaceMap& faceMap, float scaleX, float scaleY, int32_t sourceWidth,
                      int32_t sourceHeight, int32_t marginPercent);

}  // namespace ks::fd::api
