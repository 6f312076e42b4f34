// Argument access of the row functions over the compute layer's kernel arguments.
#include "kernels/kernel_args.h"

#include "compute/kernel_arg.h"

namespace sk {

int64_t ArgSize(const KernelArgs& args, size_t i) {
    const parallel_sdk::KernelArg& a = args[i];
    if (a.buffer) return static_cast<int64_t>(a.buffer->size);
    return a.kind == parallel_sdk::KernelArg::kBytes && a.bytes ? a.size : 0;
}

RowLayout ArgLayout(const KernelArgs& args, size_t i, int32_t row) {
    const parallel_sdk::BufferRowInfoEx info = args[i].RowInfo(row);
    RowLayout l;
    l.alpha = info.alpha != 0;
    l.planar = info.planar != 0;
    l.pitch = static_cast<int64_t>(info.pitch);
    l.planeBytes = static_cast<int64_t>(info.bandRows) * l.pitch;
    return l;
}

}  // namespace sk
