#pragma once
// The engine's entry surface: the run record of one source image and the run that turns a
// settings list and that record into the retouched image.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/ximage.h"
#include "engine/engine_settings.h"
#include "engine/processor_base.h"
#include "engine/pyramid.h"
#include "kernels/face_map.h"

class CSDKValueList;

namespace sk {

struct FilterResult {
    uint8_t* pixels = nullptr;  // the output buffer's data; null for a banded buffer
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint8_t is16Bit = 0;

    bool Empty() const { return !pixels && width == 0 && height == 0 && stride == 0; }
};

using FilterProgressCallback = std::function<void(int from, int to)>;

// A face map holding only the whole-image entry -1 (both boxes covering the image), for
// callers that hand over a map without detecting faces.
FaceMap MakeWholeImageFaceMap(int32_t width, int32_t height);

class FilterDataTab {
  public:
    FilterDataTab() = default;
    virtual ~FilterDataTab();
    FilterDataTab(const FilterDataTab&) = delete;
    FilterDataTab& operator=(const FilterDataTab&) = delete;

    bool OpenDevice(bool keepExisting);
    bool OpenInput(xImage* source, uint8_t is16Bit);
    bool CreateLauncher();
    // The per-face tone tables for fill intensity a; false without input or faces (no map
    // handed over, or an empty one), or when memory is short.
    bool BuildFaceTables(int32_t fillIntensity);

    std::unique_ptr<parallel_sdk::xcpu_device> device;
    std::array<uint8_t, 4> flags = {0, 0, 1, 1};
    std::unique_ptr<parallel_sdk::xKernel> launcher;
    std::unique_ptr<xImage> input;
    std::shared_ptr<CSKPyramid> pyramid;
    FaceMap* faces = nullptr;                  // borrowed
    const FaceFeatureMap* features = nullptr;  // borrowed
    std::unique_ptr<parallel_sdk::xBuffer> faceToneTables;
    FaceTableMap faceTableMap;
    MaskColorStatsMap stats;
    // Counts changes of the face data (maps handed over with other contents, statistics
    // measured).
    uint64_t faceGeneration = 0;
    // The contents of the face and feature maps as last handed over: handing over the same
    // contents again keeps the generation, and with it the results made from them.
    FaceMap facesSeen;
    std::vector<uint8_t> featuresSeen;

    // Whether runs keep the output of the smoothing step for the next run on this record (the
    // preview's runs; a saved image is the only run on its record).
    bool keepSmoothed = false;
    // That output, and everything the smoothing step read to make it; an empty key means
    // nothing is kept. A run whose smoothing inputs match starts from it.
    std::unique_ptr<xImage> smoothed;
    std::vector<uint8_t> smoothedKey;
    // How many runs started from the kept output.
    uint64_t smoothedReuses = 0;
};

FilterDataTab* CreateFilterDataTab(xImage* source, uint8_t is16Bit);
bool InitImagePyramid(FilterDataTab* record);
xImage* CreateOutputImage(FilterDataTab* record);
bool SetFilterFaceMap(FilterDataTab* record, FaceMap* faces);
bool SetFilterFeatureMap(FilterDataTab* record, const FaceFeatureMap* features);
bool SetFilterMaskColorStats(FilterDataTab* record, const MaskColorStatsMap& stats);
bool InitMask(FilterDataTab* record);
xImage* ConvertAllToBGR24(FilterDataTab* record);

// One engine run. Runs never overlap: a second caller waits for the first to finish.
FilterResult RunAllFilters(const EngineSettings& settings, FilterDataTab* record, xImage* output,
                           std::atomic<uint8_t>* cancel, FilterProgressCallback progress);
FilterResult RunAllFilters(const CSDKValueList* settings, FilterDataTab* record, xImage* output,
                           std::atomic<uint8_t>* cancel, FilterProgressCallback progress);

// The engine's validated copy of a settings list (only the settings the engine reads).
EngineSettings EngineSettingsFromValueList(const CSDKValueList& list);

// The end of the work on an image: every work image and memo goes.
void EndEngineSession();

}  // namespace sk
