#pragma once
// Face and person detection as the rest of the program reaches it: one process-wide helper that
// holds the three networks, and the facade functions that fill the face map and the feature map.
// No function throws but for std::bad_alloc when memory runs out (which fails the run); a model
// that failed to load otherwise leaves its passes doing nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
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

// Called with an entry of the feature map as soon as its masks and levels are final, possibly on
// another thread and at the same time for different entries.
using FeaturesMade = std::function<void(int64_t id, std::map<int32_t, sk::FaceSkinSample>& groups)>;
// Called with the person mask as soon as it is made; detection reads it on, unchanged, until it
// hands the whole image's entry over.
using PersonMade = std::function<void(const sk::FaceSkinSample& person)>;

class helper {
  public:
    helper() = default;
    virtual ~helper();
    helper(const helper&) = delete;
    helper& operator=(const helper&) = delete;

    // Starts loading the three networks, each on a thread of its own, and, until a load below
    // waits, runs each once on a blank input of its size (deciphering, parsing and a network's
    // first pass, which sets up its layers, take about 0.7 s together, which can pass while a
    // large picture decodes); the hair step's colour tables are made on a thread of their own.
    // Each load below waits for its own network; a network that could not be loaded is tried
    // again by it. Once those three have been read, a further face-parsing network loads on a
    // thread of its own; BuildFeatureMaps uses it once it is ready.
    void StartLoading(cvmodel::ModuleHandle module);
    // Waits until the loads started above have ended: their threads run the library's
    // networks, which must not outlive the library's own process-wide state at exit.
    void FinishLoading();
    // Frees the networks with their layers' memory, for the work that follows the last
    // detection of the run; a later load reads them again.
    void ReleaseNetworks();
    bool LoadFaceDetector(cvmodel::ModuleHandle module);
    bool LoadFaceFeatures(cvmodel::ModuleHandle module);
    bool LoadHumanDetector(cvmodel::ModuleHandle module);
    // Loads the further face-parsing network when it is not loaded yet, here and now; true when
    // it is.
    bool LoadMoreFaceParsers(cvmodel::ModuleHandle module);
    // How many face-parsing networks BuildFeatureMaps may use side by side: one for two
    // processors, at most 2 (each holds some 50 MB while it works; a third kept a 24-megapixel
    // photograph of 5 faces above 600 MB).
    static int FaceParserCount();

    bool DetectFaces(const DetectionInput* input, int32_t marginPercent, sk::FaceMap& faceMap);
    bool ExtractFaceFeatureMasks(const DetectionInput* input, const sk::FaceMap& faceMap,
                                 float maskScale, sk::FaceFeatureMap& featureMap);
    bool SegmentPerson(const DetectionInput* input, const sk::FaceMap& faceMap,
                       sk::FaceFeatureMap& featureMap);
    bool MeasureFaceLevels(const DetectionInput* input, sk::FaceMap& faceMap,
                           sk::FaceFeatureMap& featureMap);
    bool RefineFaceFeatureMasks(sk::FaceFeatureMap& featureMap, sk::FaceMap& faceMap);
    // ExtractFaceFeatureMasks, SegmentPerson with the hair and forehead, and MeasureFaceLevels,
    // with the same result as one after the other, faster: the faces are parsed side by side
    // (each network parses one face at a time) beside the person mask, each face's hair and
    // levels follow its own parse (on the person mask's thread once that is free, the network
    // going on to the next face), and the whole image is parsed only when no person mask
    // replaces its hair group. Each entry of the feature map is handed to `made` (when given)
    // once, as soon as it is final: a face's after its levels, the whole image's last; the
    // person mask goes to `personMade` as soon as it is made. True when the person mask was
    // made.
    bool BuildFeatureMaps(const DetectionInput* input, sk::FaceMap& faceMap, float maskScale,
                          sk::FaceFeatureMap& featureMap, const FeaturesMade& made = {},
                          const PersonMade& personMade = {});

    std::u16string name;
    parallel_sdk::x_device* device = nullptr;
    std::unique_ptr<cvmodel::face_detector> faceDetector;
    std::unique_ptr<cvmodel::human_detector> humanDetector;
    std::unique_ptr<cvmodel::face_features> faceFeatures;

  private:
    static constexpr int kMoreParsers = 1;
    enum Network { kDetector, kFeatures, kPerson, kMoreParsersFirst };
    static constexpr int kLoads = kMoreParsersFirst + kMoreParsers;
    void WaitForLoading(int load);
    bool LoadDetectorNow(cvmodel::ModuleHandle module);
    bool LoadMoreFaceParser(cvmodel::ModuleHandle module, int index);
    // Gives the person entry a new mask image; false when the person model is not loaded or
    // the image cannot be made.
    bool ResetPersonEntry(const DetectionInput& input, sk::FaceFeatureMap& featureMap);
    bool FillPersonEntry(const DetectionInput& input, const sk::FaceMap& faceMap,
                         sk::FaceSkinSample& entry);

    std::atomic<bool> waiting_{false};  // a load below has waited for the loads started above
    std::mutex loadingMutex_;
    // Further face-parsing networks; one is used only once its flag is set.
    std::unique_ptr<cvmodel::face_features> moreParsers_[kMoreParsers];
    std::atomic<bool> moreParsersReady_[kMoreParsers] = {};
    // Last: a running load ends before the networks go.
    std::shared_future<void> loading_[kLoads];
    std::shared_future<void> colours_;  // the hair step's colour tables being made
};

// The face api object: the first argument of every facade function, which they ignore.
struct FaceApi {};

FaceApi* GetFaceApi();
helper* GetFaceHelper();

helper* SetFaceDevice(FaceApi* api, parallel_sdk::x_device* device);
bool LoadFaceModels(FaceApi* api, cvmodel::ModuleHandle module);
bool LoadPersonModel(FaceApi* api, cvmodel::ModuleHandle module);
void ReleaseModels(FaceApi* api);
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
// helper::BuildFeatureMaps (its result: true when the person mask was made).
bool BuildFeatureMaps(FaceApi* api, const DetectionInput* input, sk::FaceMap& faceMap,
                      float maskScale, sk::FaceFeatureMap& featureMap,
                      const FeaturesMade& made = {}, const PersonMade& personMade = {});

// Source-image face boxes from detection-image boxes: scaled, squared, clipped, and the margin
// box added; the whole-image entry -1 is (re)set. Used by helper::DetectFaces.
void MapFacesToSource(sk::FaceMap& faceMap, float scaleX, float scaleY, int32_t sourceWidth,
                      int32_t sourceHeight, int32_t marginPercent);

// Tests only: called as each of OpenCV's arrays is allocated, before it, on the allocating
// thread; what it throws is that allocation's failure. Null (the default) for none.
void SetArrayAllocationHook(void (*hook)());

}  // namespace ks::fd::api
