#pragma once
// The seven steps of an engine run.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/color_tone_filter.h"
#include "engine/color_tone_mask.h"
#include "engine/processor_base.h"
#include "engine/pyramid.h"

namespace sk {

// Turns the settings and the faces into the run's FilterParams. Launches nothing.
class FilterParamsProcessor : public ProcessorBase {
  public:
    FilterParamsProcessor() : ProcessorBase(nullptr, nullptr) {}
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;
};

// Builds the pyramid of a source image, or a run's copy of the stored one.
class PyramidProcessor : public ProcessorBase {
  public:
    using ProcessorBase::ProcessorBase;
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;
};

// Measures the skin colour of every face (or of the whole image) on the calling thread.
class MaskColorProcessor : public ProcessorBase {
  public:
    explicit MaskColorProcessor(parallel_sdk::xcpu_device* device)
        : ProcessorBase(device, nullptr) {}
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;
};

// Builds the half-size skin mask, and the mask display when the matte is on.
class MaskProcessor : public ProcessorBase {
  public:
    using ProcessorBase::ProcessorBase;
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;

    struct Helper {
        // The registry's holder of the colour-tone mask.
        class ColorTone : public xObject {
          public:
            CColorToneMask mask;
        };
    };

  private:
    bool CreateMaskWorkImages();
    bool BuildColorToneMask(const EngineSettings& settings);
    bool QueueSkinMaskLaunches(const EngineSettings& settings);
    bool QueueMaskDisplay(xImage* level0, xImage* target);

    FilterParams* params_ = nullptr;
    CSKPyramid* pyramid_ = nullptr;
};

// Edge and gradient maps per level, skipped for levels made with the current settings.
class EdgeDetectionProcessor : public ProcessorBase {
  public:
    using ProcessorBase::ProcessorBase;
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;

  private:
    bool AllocateWorkImages();
    bool DetectEdges(const EngineSettings& settings, std::vector<int>& queuedLevels);

    FilterParams* params_ = nullptr;
    CSKPyramid* pyramid_ = nullptr;
};

struct BilateralGridLevel {
    uint64_t gh = 0, gw = 0, gd = 0, w = 0, h = 0;
    float r = 0, s = 0;
};

class BilateralGrid {
  public:
    uint64_t spatialMargin = 2;
    uint64_t rangeMargin = 2;
    float rangeMinimum = 0.0f;
    float rangeMaximum = 4095.0f;
    std::map<int, BilateralGridLevel> levels;

    // The geometry of one level's grid.
    void SetLevel(float r, float s, size_t width, size_t height, int level);
};

// Smooths the pyramid level by level and writes the retouched image.
class FilterProcessor : public ProcessorBase {
  public:
    using ProcessorBase::ProcessorBase;
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;

    int32_t smoothingWeight = 0;
    int32_t faceWeight = 0;

  private:
    bool PrepareLevels();
    bool ProcessLevel(CSKPyramidLevel* level, xImage* destination, int i);
    bool SmoothEdgesStep(xImage* level, xImage* destination, int i);
    bool ScaleUpStep(xImage* source, xImage* destination);
    // Up-scales `next` band by band into upRows_ and recombines each band into `destination`
    // as soon as its up-scaled rows are complete.
    bool CombineStep(CSKPyramidLevel* level, xImage* next, xImage* destination, xImage* upResult,
                     xImage* edge, int i);
    std::vector<BandedStage> UpScaledRows(xImage* source, size_t width, size_t height);
    static int32_t UpScaledRowsReady(int32_t a, int32_t rows2, int32_t rows);
    bool RunGrid(BilateralGrid& grid, xImage* source, xImage* destination, int level,
                 int32_t strength, int32_t mode);
    FaceBlock Faces() const;

    CSKPyramid* pyramid_ = nullptr;
    FilterParams* params_ = nullptr;
    BilateralGrid lumaGrid_;
    parallel_sdk::xBuffer* scaleRows_ = nullptr;  // the up-scales' banded intermediate (owned)
    // The rows of about two bands of an up-scaled level that a recombination reads once, in
    // order (owned); shared by every level, whose launches run one after another.
    parallel_sdk::xBuffer* upRows_ = nullptr;
    int32_t scaleBand_ = 0;
    BilateralGrid colourGrid_;
};

struct EnhanceToneState {
    std::unique_ptr<CColorToneFilter> global;
    std::vector<std::unique_ptr<CColorToneFilter>> faces;
    int32_t useMask = 0;
    int32_t sharpness = 0;
    int32_t softness = 0;
    int32_t maskBlurRadius = 0;
    int32_t portraitSize = 0;
    const EngineSettings* settings = nullptr;

    bool MakeFilter(int index);
};

// Sharpness, softness and the tone filter inside the skin mask, in place on the output.
class EnhanProcessor : public ProcessorBase {
  public:
    using ProcessorBase::ProcessorBase;
    bool Process(ProcessorInput* input, ProcessorOutput* output) override;

    // Column block width of the vertical luma passes (a power of two, at least 16).
    static int32_t ColumnBlockWidth(uint32_t width, uint32_t threads);
    // Mask blur radius for a scaled Portrait Size (0..192).
    static int32_t MaskBlurRadius(int32_t scaledPortraitSize);

  private:
    bool AllocateWorkImages();
    bool EnhanceImage(xImage* image);
    bool ScaleUpMask(xImage* source, xImage* destination);
    bool BlurForSharpAndSoft(xImage* image);
    bool LaunchGaussianLuma(xImage* image, xImage* output, xImage* work, double radius);
    bool LaunchMaskBlur(xImage* source, xImage* destination, xImage* work, double radius);

    std::unique_ptr<EnhanceToneState> tone_;
};

// The mask blur radius of the skin mask for feathering f and a half mask of the given size.
double SkinMaskBlurRadius(int32_t feathering, size_t halfWidth, size_t halfHeight);

// Registry names shared by the steps.
std::u16string WorkName(const char16_t* base, int n);

}  // namespace sk
