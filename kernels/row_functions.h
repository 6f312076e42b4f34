// The row and whole-range functions of the pixel kernels, one group per kernel family. Each
// checks its exact argument count first and writes nothing on a mismatch or a row outside its
// image. The registry binds them to their names.
#pragma once

#include <cstdint>

#include "kernels/kernel_args.h"

namespace sk {

// The row range a whole-range function produced (end exclusive).
struct RowRange {
    int32_t first = 0;
    int32_t end = 0;
};

// Rows a stage-1 entry runs for a chunk: the chunk widened by the band, never below 0.
inline RowRange WidenedRows(int32_t first, int32_t end, int32_t band) {
    return {first - band < 0 ? first : first - band, end + band};
}

// Decides before each row of a chunk whether the chunk stops there (the cancel poll).
struct ChunkGate {
    bool (*stop)(const void* state, int32_t row) = nullptr;
    const void* state = nullptr;

    bool operator()(int32_t row) const { return stop && stop(state, row); }
};

// Pyramid resampling (two-stage row functions; chunk and worker index are not used).
void ScaleDownRgb24Stage1(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleDownRgb48Stage1(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleDownRgb24Stage2(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleDownRgb48Stage2(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
RowRange ScaleDownYccStage1(const KernelArgs& args, int32_t first, int32_t end, int32_t band);
RowRange ScaleDownYccStage2(const KernelArgs& args, int32_t first, int32_t end, int32_t band);
void ScaleUpYccStage1(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleUpYccStage2(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleUpMaskStage1(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);
void ScaleUpMaskStage2(const KernelArgs& args, int32_t row, int32_t chunk, int32_t worker);

// Level recombination.
// Kernels that read the face maps also come as chunk functions (suffix Rows) that build their
// face lists once per chunk and then run the rows in order, stopping where the gate says.
void CombineLevelsMultiFaceX(const KernelArgs& args, int32_t row);
void CombineLevelsMultiFaceXRows(const KernelArgs& args, int32_t first, int32_t end,
                                 ChunkGate gate);

// Bilateral grid and blend.
void BilateralStep0BufferZero(const KernelArgs& args, int32_t row);
void BilateralStep1Downsample(const KernelArgs& args, int32_t row);
void BilateralStep2ConvolutionIter(const KernelArgs& args, int32_t row);
void BilateralStep3Upsample(const KernelArgs& args, int32_t row);
void BilateralStep4Interpolate(const KernelArgs& args, int32_t row);
void BilateralStep4InterpolateRows(const KernelArgs& args, int32_t first, int32_t end,
                                   ChunkGate gate);
void CombineBilateral(const KernelArgs& args, int32_t row);

// Blurs.
void HGaussianMask8Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void HGaussianMask16Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void VGaussianMask8(const KernelArgs& args, int32_t column);
void VGaussianMask16(const KernelArgs& args, int32_t column);
void VGaussianMask8Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void VGaussianMask16Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void HGaussianPixelY24(const KernelArgs& args, int32_t row);
void HGaussianPixelY48(const KernelArgs& args, int32_t row);
void VGaussianPixelYDown(const KernelArgs& args, int32_t block);
void VGaussianPixelYUp(const KernelArgs& args, int32_t block);
void HMotionBlur(const KernelArgs& args, int32_t row);
void VMotionBlur(const KernelArgs& args, int32_t column);
void MotionBlurPixel24H(const KernelArgs& args, int32_t row);
void MotionBlurPixel24V(const KernelArgs& args, int32_t column);

// Edges.
void EdgeDetectorMultiFace(const KernelArgs& args, int32_t row);
RowRange BlurEdges(const KernelArgs& args, int32_t first, int32_t end, int32_t band);
void GetGradientTempBuffer(const KernelArgs& args, int32_t row);
void GradientCorrection(const KernelArgs& args, int32_t row);
void SmoothEdges(const KernelArgs& args, int32_t row);
void GetGradBuffer(const KernelArgs& args, int32_t row);

// Masks, enhancement and conversion.
void MaskImageProcessing(const KernelArgs& args, int32_t row);
void MaskImageProcessingRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void CombineSubjectMask(const KernelArgs& args, int32_t row);
void CombineSubjectMaskRows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void ShowMaskPixel24(const KernelArgs& args, int32_t row);
void UseMask16(const KernelArgs& args, int32_t row);
void ApplyMaskOpacity(const KernelArgs& args, int32_t row);
void EnhancementMultiFace24(const KernelArgs& args, int32_t row);
void EnhancementMultiFace48(const KernelArgs& args, int32_t row);
void ApplySharpAndSoftY24(const KernelArgs& args, int32_t row);
void ApplySharpAndSoftY48(const KernelArgs& args, int32_t row);
void ConvertAllToBgr24(const KernelArgs& args, int32_t row);

// Level-0 recombination and fill light.
void CombineLevel0Rgb24(const KernelArgs& args, int32_t row);
void CombineLevel0Rgb48(const KernelArgs& args, int32_t row);
void CombineLevel0Rgb24Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
void CombineLevel0Rgb48Rows(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);

// Recursive bilateral passes.
void RecursiveBfX(const KernelArgs& args, int32_t row);
void RecursiveBfY(const KernelArgs& args, int32_t column);
void RecursiveBfZ(const KernelArgs& args, int32_t column);

}  // namespace sk
