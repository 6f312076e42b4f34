#pragma once
// What the function object needs of the retouch engine and of face detection, as two small
// interfaces: the program installs the real ones, tests install fakes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "detection/detection_input.h"
#include "kernels/face_map.h"

class CSDKValueList;
class xImage;
namespace parallel_sdk {
class x_device;
}

namespace sk {

// Skin-colour statistics: face id -> mask id -> {hue, saturation, luminance, latitude, hue
// spread, tonal spread}.
using MaskStats = std::map<int64_t, std::map<int32_t, std::array<int32_t, 6>>>;

// The engine's per-image record; opaque here.
class FilterTab {
  public:
    virtual ~FilterTab() = default;
};

// (from, to) percentages as each engine step finishes.
using EngineProgress = std::function<void(int from, int to)>;

// The engine filters pictures of at least this many pixels in width and in height.
inline constexpr int kMinFilterSide = 320;

class FilterEngine {
  public:
    virtual ~FilterEngine() = default;
    // A new compute device "SKLR" with every kernel registered; null on failure.
    virtual std::unique_ptr<parallel_sdk::x_device> CreateDevice() = 0;
    // The device on which the engine's work images are made; null clears it.
    virtual void SetWorkImageDevice(parallel_sdk::x_device* device) = 0;
    // Drops every work image of the last picture.
    virtual void ClearWorkImages() = 0;
    // A record for an input of at least 320 x 320 pixels, or null.
    virtual std::unique_ptr<FilterTab> CreateTab(xImage* input, bool sixteenBit) = 0;
    virtual bool InitImagePyramid(FilterTab& tab) = 0;
    virtual std::unique_ptr<xImage> CreateOutputImage(FilterTab& tab) = 0;
    // Whether the record's runs keep what a later run with partly the same settings can start
    // from (the preview's runs, at the cost of memory); off by default.
    virtual void KeepStepResults(FilterTab&, bool) {}
    virtual bool SetFaceMaps(FilterTab& tab, FaceMap* faces, FaceFeatureMap* features) = 0;
    // Computes the skin-colour statistics of the record into stats.
    virtual bool InitMask(FilterTab& tab, MaskStats& stats) = 0;
    virtual bool SetMaskColorStats(FilterTab& tab, const MaskStats& stats) = 0;
    // An 8-bit BGR copy of the record's input, or null.
    virtual std::unique_ptr<xImage> ConvertToBGR24(FilterTab& tab) = 0;
    // Runs every step on the record's input into output; false when a step failed or the run
    // was cancelled (cancel may be null).
    virtual bool RunAllFilters(const CSDKValueList& values, FilterTab& tab, xImage* output,
                               std::atomic<uint8_t>* cancel, const EngineProgress& progress) = 0;
};

// Face and person detection. Implementations catch every exception of the detection library
// but std::bad_alloc: a failure leaves the maps as they were; memory that ran out fails the run.
class FaceDetection {
  public:
    virtual ~FaceDetection() = default;
    virtual void LoadModels(parallel_sdk::x_device* device) = 0;
    virtual bool DetectFaces(const ks::fd::api::DetectionInput& input, int32_t marginPercent,
                             FaceMap& faces) = 0;
    // Called with an entry of the feature map as soon as its masks and levels are made, on any
    // thread, at the same time for different entries, at most once each.
    using FeaturesMade = std::function<void(int64_t id, std::map<int32_t, FaceSkinSample>&)>;
    // Called with the person mask as soon as it is made; it is read on, unchanged, until the
    // whole image's entry is handed over.
    using PersonMade = std::function<void(const FaceSkinSample& person)>;
    // The feature masks, the person mask and the face levels, into features.
    virtual void ExtractFeatures(const ks::fd::api::DetectionInput& input, FaceMap& faces,
                                 FaceFeatureMap& features, const FeaturesMade& made,
                                 const PersonMade& personMade) = 0;
    virtual void RefineFeatures(FaceFeatureMap& features, FaceMap& faces) = 0;
    // No more detection follows in this run: the networks' memory may go to the filter.
    virtual void ReleaseModels() {}
};

}  // namespace sk
