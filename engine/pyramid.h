#pragma once
// The image pyramid: level 0 shares the input's pixels, every further level is the one below
// halved and converted to YCC16. Each level carries two YCC16 work images of its own size.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "compute/kernel.h"
#include "compute/ximage.h"

namespace sk {

class CSKPyramid;

struct LevelSize {
    size_t width = 0;
    size_t height = 0;
};

// The size of the level above one of the given size: width rounded up by half, height halved
// and plus one.
LevelSize NextLevelSize(size_t width, size_t height);
// 6 when either side is below 512, 7 when below 1024, else 8.
int PyramidLevelCount(size_t width, size_t height);
// Row bytes of a level of the given format (0: computed by the image).
size_t LevelRowBytes(size_t width, int32_t format);

class CSKPyramidLevel : public xImage {
  public:
    CSKPyramidLevel(parallel_sdk::x_device* device, void* contextA, void* contextB);
    ~CSKPyramidLevel() override;

    // (Re)creates the YCC16 work images; false when the level is unusable or memory short.
    // Level 0 needs none (a copy leaves them out).
    bool AllocWorkBuffers();

    std::unique_ptr<xImage> workA;
    std::unique_ptr<xImage> workB;
    // Record lists the engine never fills; their three pointers reach the combination kernels.
    std::vector<uint8_t> records;
    std::vector<uint8_t> records2;
    std::vector<std::unique_ptr<xObject>> owned;
};

class CSKPyramid : public xImageLevelList {
  public:
    CSKPyramid() = default;
    ~CSKPyramid() override;
    CSKPyramid(const CSKPyramid&) = delete;
    CSKPyramid& operator=(const CSKPyramid&) = delete;

    void Clear();
    // Builds count levels from the input (format 8 levels above 0), each down-scale banded
    // through one small intermediate. Cancelled or failed builds return false.
    bool Build(parallel_sdk::x_device* device, xImage* input, int count, int32_t levelFormat,
               bool withWorkImages, std::atomic<uint8_t>* cancel);
    // Levels sharing the source pyramid's pixels, each with fresh work images.
    bool CopyLevels(const CSKPyramid* source, int count);

    size_t LevelCount() const override { return levels.size(); }
    xImage* LevelAt(size_t index) const override {
        return index < levels.size() ? levels[index].get() : nullptr;
    }
    CSKPyramidLevel* Level(size_t index) const {
        return index < levels.size() ? levels[index].get() : nullptr;
    }

    uint64_t word = 0;
    // Identifies the source pixels the pyramid was built from; copies keep it. Memos of work
    // images made from a pyramid carry it, so they never match a different source.
    uint64_t sourceSerial = 0;
    std::vector<std::unique_ptr<CSKPyramidLevel>> levels;
};

// The two stages of a 2x resampling are queued in bands of first-stage rows, so that their
// 32-bit intermediate holds the rows of about one band instead of a whole image: the band of
// a device, and an intermediate standing for width x height pixels (of 16 bytes for the YCC
// resamplings, 4 for the mask up-scale) whose row r
// lives in stored row (r >> shift) modulo the band plus a few rows.
int32_t ResampleBandRows(const parallel_sdk::x_device* device);
std::unique_ptr<parallel_sdk::xBuffer> MakeResampleIntermediate(parallel_sdk::x_device* device,
                                                                size_t width, size_t height,
                                                                int32_t band, int32_t shift,
                                                                size_t bytesPerPixel = 16);

// One stage of a banded launch sequence: its kernel, arguments and rows, and how many of its
// rows can run once rows 0..done-1 of the stage before it are written (ready(rows of the stage
// before) must be all of its rows; the first stage's is not used).
struct BandedStage {
    const char* kernel = nullptr;
    std::vector<parallel_sdk::KernelArg> args;
    int32_t rows = 0;
    int32_t (*ready)(int32_t done, int32_t rowsBefore, int32_t rows) = nullptr;
};

// Queues the stages band by band: `band` rows of the first stage, then of each following stage
// the rows that have become ready. False when a launch is refused.
bool EnqueueBanded(parallel_sdk::xKernel* launcher, const std::vector<BandedStage>& stages,
                   int32_t band);

// Queues the down-scale of source into destination through the intermediate (banded as
// above, with shift 0); false (nothing queued) when an argument is unusable.
bool ScaleDownLevel(parallel_sdk::xKernel* launcher, xImage* source, xImage* destination,
                    parallel_sdk::xBuffer* intermediate, int32_t band);

}  // namespace sk
