// The kernel table: every name with its entry form and row function, in registration order.
#include "kernels/kernel_registry.h"

#include <memory>

#include "compute/kernel_registry.h"
#include "kernels/row_functions.h"
#include "platform/text/utf.h"

namespace sk {
namespace {

using parallel_sdk::KernelFunction;
using parallel_sdk::KernelInfo;
using parallel_sdk::KernelRet;
using parallel_sdk::KernelStage;
using parallel_sdk::StageResult;

using ChunkFunction = void (*)(const KernelArgs& args, int32_t first, int32_t end, ChunkGate gate);
using RangeFunction = RowRange (*)(const KernelArgs& args, int32_t first, int32_t end,
                                   int32_t band);

// The cancel poll of the one-row form: before each row whose number AND 15 is 15.
bool StopAtRow(const void* state, int32_t row) {
    // IsCancelled runs on one row in sixteen (15, 31, 47, ...); state is the KernelInfo that
    // MakeChunkEntry puts in the ChunkGate.
    return (row & 15) == 15 && parallel_sdk::IsCancelled(*static_cast<const KernelInfo*>(state));
}

// A one-row entry whose row function prepares its face lists once per chunk.
KernelFunction MakeChunkEntry(ChunkFunction chunk) {
    // info is taken by value and lives only for this call, so the gate's pointer to it is valid
    // while chunk runs and must not be kept past it.
    return [chunk](const KernelArgs& args, int first, int end, KernelInfo info) -> KernelRet {
        chunk(args, first, end, ChunkGate{&StopAtRow, &info});
        // The reported range is always the one requested, whatever the gate did during the chunk.
        return {first, end};
    };
}

KernelFunction MakeRangeEntry(RangeFunction range) {
    // A range function chooses its own output rows from the band in info.infoValue; its first and
    // end pass through unchanged.
    return [range](const KernelArgs& args, int first, int end, KernelInfo info) -> KernelRet {
        const RowRange r = range(args, first, end, info.infoValue);
        return {r.first, r.end};
    };
}

// Adapts a plain row function to the entry form through the compute layer.
KernelFunction Row(parallel_sdk::RowFunction f) {
    return parallel_sdk::MakeRowEntry(f);
}

// Stage1 and Stage2 differ only in the stage they pass; result says how output size relates to
// input, kSame unless a table entry gives kHalved or kDoubled.
KernelFunction Stage1(parallel_sdk::TwoStageRowFunction f,
                      StageResult result = StageResult::kSame) {
    return parallel_sdk::MakeTwoStageEntry(f, KernelStage::kStage1, result);
}

KernelFunction Stage2(parallel_sdk::TwoStageRowFunction f,
                      StageResult result = StageResult::kSame) {
    return parallel_sdk::MakeTwoStageEntry(f, KernelStage::kStage2, result);
}

// A registration name paired with the entry that runs it.
struct Entry {
    const char* name;
    KernelFunction function;
};

// A fresh table is built on each call; KernelNames and BuildCPU_SKKernels both read it, so names
// and registered functions come from one list in one order, and a new kernel needs only one entry
// here.
std::vector<Entry> KernelTable() {
    return {
        {"process_hGaussian_mask", MakeChunkEntry(&HGaussianMask16Rows)},
        {"process_hGaussian_mask8", MakeChunkEntry(&HGaussianMask8Rows)},
        {"process_hGaussian_pixelY24", Row(&HGaussianPixelY24)},
        {"process_vGaussian_pixelY24_down", Row(&VGaussianPixelYDown)},
        {"process_vGaussian_pixelY24_up", Row(&VGaussianPixelYUp)},
        {"process_hGaussian_pixelY48", Row(&HGaussianPixelY48)},
        {"process__ApplySharpAndSoftImagesY24", Row(&ApplySharpAndSoftY24)},
        {"process__ApplySharpAndSoftImagesY48", Row(&ApplySharpAndSoftY48)},
        {"process_hMotionBlur", Row(&HMotionBlur)},
        {"process_vMotionBlur", Row(&VMotionBlur)},
        {"process_MotionBlurPixel24H", Row(&MotionBlurPixel24H)},
        {"process_MotionBlurPixel24V", Row(&MotionBlurPixel24V)},
        {"process_vGaussian_mask", MakeChunkEntry(&VGaussianMask16Rows)},
        {"process_vGaussian_mask8", MakeChunkEntry(&VGaussianMask8Rows)},
        {"process_UseMask16", Row(&UseMask16)},
        {"process_MaskImageProcessing", MakeChunkEntry(&MaskImageProcessingRows)},
        {"process_ApplyMaskOpacity", Row(&ApplyMaskOpacity)},
        {"process_CombineSubjectMask", MakeChunkEntry(&CombineSubjectMaskRows)},
        {"process_ShowMask_pixel24", Row(&ShowMaskPixel24)},
        {"_convert_all_to_BGR24", Row(&ConvertAllToBgr24)},
        {"processEnhancementProcessingMultiFace24", Row(&EnhancementMultiFace24)},
        {"processEnhancementProcessingMultiFace48", Row(&EnhancementMultiFace48)},
        {"process_CombineBilateral", Row(&CombineBilateral)},
        {"process_Recursive_BF_X", Row(&RecursiveBfX)},
        {"process_Recursive_BF_Y", Row(&RecursiveBfY)},
        {"process_Recursive_BF_Z", Row(&RecursiveBfZ)},
        {"process_BilateralStep0_bufferZero", Row(&BilateralStep0BufferZero)},
        {"process_BilateralStep1_Downsample", Row(&BilateralStep1Downsample)},
        {"process_BilateralStep2_ConvolutionIter", Row(&BilateralStep2ConvolutionIter)},
        {"process_BilateralStep3_Upsample", Row(&BilateralStep3Upsample)},
        {"process_BilateralStep4_Interpolate", MakeChunkEntry(&BilateralStep4InterpolateRows)},
        {"process_CombineLevelsMultiFaceX", MakeChunkEntry(&CombineLevelsMultiFaceXRows)},
        {"ScaleUp2BilinearMask_Stage1", Stage1(&ScaleUpMaskStage1)},
        {"ScaleUp2BilinearMask_Stage2", Stage2(&ScaleUpMaskStage2)},
        {"ScaleUp2BicubicYCC_Stage1", Stage1(&ScaleUpYccStage1)},
        {"ScaleUp2BicubicYCC_Stage2", Stage2(&ScaleUpYccStage2, StageResult::kDoubled)},
        {"ScaleDown2Average2x_RGB242YCC_Stage1",
         Stage1(&ScaleDownRgb24Stage1, StageResult::kHalved)},
        {"ScaleDown2Average2x_RGB482YCC_Stage1",
         Stage1(&ScaleDownRgb48Stage1, StageResult::kHalved)},
        {"ScaleDown2Average2x_RGB242YCC_Stage2", Stage2(&ScaleDownRgb24Stage2)},
        {"ScaleDown2Average2x_RGB482YCC_Stage2", Stage2(&ScaleDownRgb48Stage2)},
        {"ScaleDown2Average2x_YCC2YCC_Stage1", MakeRangeEntry(&ScaleDownYccStage1)},
        {"ScaleDown2Average2x_YCC2YCC_Stage2", MakeRangeEntry(&ScaleDownYccStage2)},
        {"CombineLevel0_RGB24", MakeChunkEntry(&CombineLevel0Rgb24Rows)},
        {"CombineLevel0_RGB48", MakeChunkEntry(&CombineLevel0Rgb48Rows)},
        {"process_EdgeDetectorMultiFace", Row(&EdgeDetectorMultiFace)},
        {"process_GetGradientTempBuffer", Row(&GetGradientTempBuffer)},
        {"process_GradientCorrection", Row(&GradientCorrection)},
        {"process_GetGradBuffer", Row(&GetGradBuffer)},
        {"process_SmoothEdges", Row(&SmoothEdges)},
        {"BlurEdges", MakeRangeEntry(&BlurEdges)},
        {"_copy_mask16", parallel_sdk::MakeCopyMask16Entry()},
        {"_copy_ycc", parallel_sdk::MakeCopyYccEntry()},
    };
}

}  // namespace

const std::vector<std::string>& KernelNames() {
    // Built on the first call under the language's one-time static initialisation and kept for the
    // program's life.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Entry& e : KernelTable()) n.emplace_back(e.name);
        return n;
    }();
    return names;
}

bool BuildCPU_SKKernels(parallel_sdk::x_device* device) {
    // Only a device of kind 3 takes these kernels; null or any other kind returns false before
    // anything is registered.
    if (!device || device->kind != 3) return false;
    for (Entry& e : KernelTable()) {
        // The function can be moved out because e belongs to the temporary table; the first failed
        // registration returns false and the entries after it are not registered.
        if (!parallel_sdk::RegisterKernel(device, e.name, std::move(e.function))) return false;
    }
    return true;
}

}  // namespace sk

// The caller owns the returned device; null comes back on an empty name, a failed creation or a
// failed registration.
parallel_sdk::xcpu_device* CreateKernelDevice(const std::u16string& name) {
    if (name.empty()) return nullptr;
    // The unique_ptr deletes the device if registration fails, so no half-built device leaks.
    std::unique_ptr<parallel_sdk::xcpu_device> device(
        parallel_sdk::CreateCpuDevice(platform::Utf16ToUtf8(name)));
    if (!device || !sk::BuildCPU_SKKernels(device.get())) return nullptr;
    // release hands ownership to the caller only after every kernel has been registered.
    return device.release();
}
