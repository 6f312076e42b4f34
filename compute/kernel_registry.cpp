/*
 * Wraps plain row functions in KernelFunction lambdas that a device calls once per chunk with the
 * chunk's rows [first, end) and its KernelInfo. The one-row and two-stage forms loop over the rows
 * and poll the cancel byte, the whole form hands the range on untouched, and the copy form copies
 * rows without polling. RegisterKernel stores an entry under a name in a CPU device's registry.
 */
#include "compute/kernel_registry.h"

#include <cstring>

namespace parallel_sdk {

KernelFunction MakeRowEntry(RowFunction row) {
    return [row](const std::vector<KernelArg>& args, int first, int end,
                 KernelInfo info) -> KernelRet {
        for (int r = first; r < end; ++r) {
            // With this test, a chunk of rows 0..9 never polls, while rows 15, 31 and 47 do. After
            // a break the reported range is still {first, end}.
            if ((r & 15) == 15 && IsCancelled(info)) break;
            row(args, r);
        }
        return {first, end};
    };
}

KernelFunction MakeTwoStageEntry(TwoStageRowFunction row, KernelStage stage, StageResult result) {
    return [row, stage, result](const std::vector<KernelArg>& args, int first, int end,
                                KernelInfo info) -> KernelRet {
        // The widened bounds are 64-bit, so end plus the band cannot overflow int.
        int64_t from = first;
        int64_t to = end;
        if (stage == KernelStage::kStage1) {
            const int64_t band = info.infoValue;
            // Only a negative start is refused, and then the start stays at first instead of going
            // to 0. With first 2 and band 4 the loop starts at 2; with first 10 it starts at 6.
            // The end is widened with no clamp.
            from = first - band < 0 ? first : first - band;
            to = end + band;
        }
        for (int64_t r = from; r < to; ++r) {
            if ((r & 15) == 15 && IsCancelled(info)) break;
            row(args, static_cast<int>(r), info.chunkIndex, info.workerIndex);
        }
        switch (result) {
            case StageResult::kHalved:
                // Rounding the end up keeps a trailing odd row. Rows 5..9 report {2, 5}.
                return {first >> 1, (end + 1) >> 1};
            case StageResult::kDoubled:
                // Rows 3..5 report {6, 10}.
                return {2 * first, 2 * end};
            case StageResult::kSame:
                break;
        }
        return {first, end};
    };
}

KernelFunction MakeWholeEntry(WholeRangeFunction whole) {
    return [whole](const std::vector<KernelArg>& args, int first, int end, KernelInfo info) {
        // A whole-range function gets the full KernelInfo and reports its own range.
        return whole(args, first, end, info);
    };
}

namespace {

// The two rows of a copy of `pixelBytes`-byte pixels, or false when the row cannot be copied:
// wrong argument count, row outside the height, a missing row, or a row narrower than width.
bool CopyRows(const std::vector<KernelArg>& args, int row, size_t pixelBytes,
              const uint8_t** source, uint8_t** destination, size_t* bytes) {
    // The layout is source buffer, destination buffer, width, height.
    if (args.size() != 4) return false;
    const int32_t width = args[2].intValue;
    const int32_t height = args[3].intValue;
    if (width <= 0 || row < 0 || row >= height) return false;
    // For example, width 100 with 8-byte pixels needs 800 bytes, and both rows' pitch must be at
    // least 800.
    const size_t need = static_cast<size_t>(width) * pixelBytes;
    if (args[0].RowInfo(row).pitch < need || args[1].RowInfo(row).pitch < need) return false;
    *source = args[0].RowPointer(row);
    *destination = args[1].RowPointer(row);
    *bytes = need;
    return *source != nullptr && *destination != nullptr;
}

void CopyRow(const std::vector<KernelArg>& args, int row, size_t pixelBytes) {
    const uint8_t* source = nullptr;
    uint8_t* destination = nullptr;
    size_t bytes = 0;
    if (CopyRows(args, row, pixelBytes, &source, &destination, &bytes))
        std::memmove(destination, source, bytes);
}

}  // namespace

void CopyMask16Row(const std::vector<KernelArg>& args, int row) {
    CopyRow(args, row, 2);
}

void CopyYccRow(const std::vector<KernelArg>& args, int row) {
    CopyRow(args, row, 8);
}

KernelFunction MakeCopyEntry(RowFunction copyRow) {
    return
        [copyRow](const std::vector<KernelArg>& args, int first, int end, KernelInfo) -> KernelRet {
            // Every row of the chunk is visited, and the cancel byte is never read.
            for (int r = first; r < end; ++r) copyRow(args, r);
            return {first, end};
        };
}

KernelFunction MakeCopyMask16Entry() {
    return MakeCopyEntry(&CopyMask16Row);
}

KernelFunction MakeCopyYccEntry() {
    return MakeCopyEntry(&CopyYccRow);
}

bool RegisterKernel(x_device* device, const std::string& name, KernelFunction entry) {
    // The kind test and the dynamic_cast must both pass before anything is registered.
    if (device == nullptr || device->kind != 3) return false;
    auto* cpu = dynamic_cast<xcpu_device*>(device);
    if (cpu == nullptr) return false;
    cpu->RegisterKernel(name, std::move(entry));
    return true;
}

}  // namespace parallel_sdk
