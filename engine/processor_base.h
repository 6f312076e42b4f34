#pragma once
// The engine's steps: every processor takes an input record, fills an output record and queues
// its kernel launches on its own launcher, run once at its end.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "compute/buffer.h"
#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/ximage.h"
#include "engine/engine_settings.h"
#include "engine/filter_params.h"
#include "engine/pyramid.h"
#include "kernels/face_map.h"

namespace sk {

class CSKPyramid;

// Measured mask-colour settings: mask id -> settings.
using MASK_HSLL = std::map<int32_t, MaskColorSettings>;
// Face id -> measured settings; -1 stands for the whole image.
using MaskColorStatsMap = std::map<int64_t, MASK_HSLL>;
using MaskColorStats = std::shared_ptr<MaskColorStatsMap>;

struct ProcessorInput {
    const EngineSettings* settings = nullptr;
    xImage* statisticsImage = nullptr;
    FaceMap* faces = nullptr;
    const FaceFeatureMap* features = nullptr;
    parallel_sdk::xBuffer* faceToneTables = nullptr;
    const FaceTableMap* faceTableMap = nullptr;
    std::shared_ptr<CSKPyramid> pyramid;
    std::shared_ptr<CSKPyramid> sourcePyramid;
    FilterParams* params = nullptr;
    xImage* pyramidSource = nullptr;
    xImage* firstOutput = nullptr;
    xImage* secondOutput = nullptr;
    std::atomic<uint8_t>* cancel = nullptr;
    int32_t fillIntensity = 0;
    int32_t fillHarshness = 0;
    int32_t fillSpread = 0;
    uint8_t enhancementsOn = 0;
    uint8_t input16 = 0;
    uint8_t buildFromSource = 0;
    uint8_t statisticsOptions[3] = {0, 0, 0};
    // Changes whenever the run record's face data changes; kept in the memos of results that
    // were made from the faces, so that new face data is never matched by an old memo.
    uint64_t faceGeneration = 0;
};

// Memo entries that tie a memo to the source pixels and the face data of its result.
inline constexpr uint64_t kSourceMemoKey = (uint64_t(1) << 63) | 1;
inline constexpr uint64_t kFacesMemoKey = (uint64_t(1) << 63) | 2;

struct ProcessorOutput {
    MaskColorStats stats;
    std::shared_ptr<CSKPyramid> pyramid;
    std::unique_ptr<FilterParams> params;
};

class ProcessorBase {
  public:
    // Makes and owns a launcher when none is given and a device is.
    ProcessorBase(parallel_sdk::xcpu_device* device, parallel_sdk::xKernel* launcher);
    virtual ~ProcessorBase();
    ProcessorBase(const ProcessorBase&) = delete;
    ProcessorBase& operator=(const ProcessorBase&) = delete;

    virtual bool Process(ProcessorInput* input, ProcessorOutput* output) = 0;

  protected:
    // Runs the queued launches when the processor owns its launcher; false when cancelled or a
    // launch could not run. A processor without its own launcher reports true.
    bool RunLaunches(std::atomic<uint8_t>* cancel);
    bool OwnsLauncher() const { return ownsLauncher_; }
    // Queues one launch on the launcher; false when there is none or the launch is refused.
    bool Launch(const char* kernel, const std::vector<parallel_sdk::KernelArg>& args, int32_t rows);
    // Queues the two stages of a 2x upscale of s into d over sh + 1 rows (stage 1 fills d and
    // the intermediate t, stage 2 finishes d from t) in bands of `band` stage-1 rows; t's row 2r
    // may be stored in row r modulo band + 8 (MakeResampleIntermediate with shift 1).
    bool LaunchScaleUp2(const char* stage1, const char* stage2, xImage* s, xImage* d,
                        parallel_sdk::xBuffer* t, int32_t band);
    // A 2x bilinear up-scale of the 16-bit mask s into d, banded through an intermediate of its
    // own.
    bool LaunchMaskScaleUp2(xImage* s, xImage* d);
    // The two stages of LaunchScaleUp2, for a longer banded sequence.
    static std::vector<BandedStage> ScaleUp2Stages(const char* stage1, const char* stage2,
                                                   xImage* s, xImage* d, parallel_sdk::xBuffer* t);
    // Keeps a buffer made for the launches until the processor is destroyed.
    parallel_sdk::xBuffer* Own(std::unique_ptr<parallel_sdk::xBuffer> buffer);
    // A device buffer holding a copy of the bytes, owned by the processor until it is destroyed.
    parallel_sdk::xBuffer* OwnedCopy(const void* data, size_t size);

    parallel_sdk::xKernel* launcher_ = nullptr;
    parallel_sdk::xcpu_device* device_ = nullptr;
    ProcessorInput* input_ = nullptr;
    ProcessorOutput* output_ = nullptr;

  private:
    bool ownsLauncher_ = false;
    std::vector<std::unique_ptr<parallel_sdk::xBuffer>> ownedBuffers_;
};

// Kernel argument helpers.
parallel_sdk::KernelArg BufArg(const xImage* image);
parallel_sdk::KernelArg IntArg(int32_t v);
parallel_sdk::KernelArg FloatArg(float v);
template <class T>
parallel_sdk::KernelArg BytesArg(const T& value) {
    return parallel_sdk::KernelArg::FromBytes(&value, sizeof(T));
}
// The three pointers of a vector (begin, end, capacity end), as kernels receive them.
template <class T>
parallel_sdk::KernelArg VectorPointersArg(const std::vector<T>& v) {
    const void* p[3] = {v.data(), v.data() + v.size(), v.data() + v.capacity()};
    return parallel_sdk::KernelArg::FromBytes(p, sizeof(p));
}

}  // namespace sk
