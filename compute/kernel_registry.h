#pragma once
// The entry forms that bind kernel names to row functions in a device's registry. Each
// entry loops over a chunk's rows, polls the cancel byte every 16 rows (at rows whose number
// AND 15 is 15) and returns the range it produced.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/kernel_arg.h"

namespace parallel_sdk {

using KernelInfo = xcpu_device::KernelInfo;

// Row function of the one-row form: one output row.
using RowFunction = void (*)(const std::vector<KernelArg>& args, int row);
// Row function of the two-stage (resampling) form.
using TwoStageRowFunction = void (*)(const std::vector<KernelArg>& args, int row, int chunkIndex,
                                     int workerIndex);
// Whole-range function: called once per chunk, loops over the rows itself.
using WholeRangeFunction = KernelRet (*)(const std::vector<KernelArg>& args, int first, int end,
                                         KernelInfo info);

enum class KernelStage {
    kStage1,  // runs the chunk widened by the info value's band of rows
    kStage2,  // runs the chunk's rows
};

// The range a two-stage entry reports.
enum class StageResult {
    kSame,     // {first, end}
    kHalved,   // {first >> 1, (end + 1) >> 1}
    kDoubled,  // {2 first, 2 end}
};

// True when the cancel pointer is set and its byte reads exactly 1.
inline bool IsCancelled(const KernelInfo& info) {
    return info.cancel != nullptr && info.cancel->load(std::memory_order_relaxed) == 1;
}

KernelFunction MakeRowEntry(RowFunction row);
KernelFunction MakeTwoStageEntry(TwoStageRowFunction row, KernelStage stage,
                                 StageResult result = StageResult::kSame);
KernelFunction MakeWholeEntry(WholeRangeFunction whole);

// Copy kernels over {source buffer, destination buffer, int width, int height}; no polling.
// A row is copied only when both rows exist and both rows hold width pixels.
void CopyMask16Row(const std::vector<KernelArg>& args, int row);  // 16-bit values
void CopyYccRow(const std::vector<KernelArg>& args, int row);     // 64-bit pixels
KernelFunction MakeCopyEntry(RowFunction copyRow);
KernelFunction MakeCopyMask16Entry();  // "_copy_mask16"
KernelFunction MakeCopyYccEntry();     // "_copy_ycc"

// Binds a name in a CPU device's registry; false for a null device or one of another kind.
bool RegisterKernel(x_device* device, const std::string& name, KernelFunction entry);

}  // namespace parallel_sdk
