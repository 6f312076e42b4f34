// Launch overhead of the kernel launcher and the speed of a copy kernel against memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compute/device.h"
#include "compute/kernel.h"
#include "compute/kernel_registry.h"

using namespace parallel_sdk;

namespace {

// Does nothing, so a launch of "empty" measures only the launcher's own cost.
void EmptyRow(const std::vector<KernelArg>&, int) {}

std::unique_ptr<xcpu_device> Device(uint32_t threads) {
    std::unique_ptr<xcpu_device> device(CreateCpuDevice("bench"));
    // A count of 0 keeps the device's default thread count.
    if (threads != 0) device->threadCount = threads;
    device->RegisterKernel("empty", MakeRowEntry(&EmptyRow));
    device->RegisterKernel("_copy_mask16", MakeCopyMask16Entry());
    return device;
}

// One launch of an empty kernel over 4000 rows (125 chunks), queued and run.
void BM_LaunchOverhead(benchmark::State& state) {
    // range(0) is the thread count (0 for the default), and range(1) turns persistent workers on.
    auto device = Device(static_cast<uint32_t>(state.range(0)));
    device->persistentWorkers = state.range(1) != 0;
    for (auto _ : state) {
        // A new kernel is created in each iteration, so its creation is part of the measured
        // launch.
        std::unique_ptr<xKernel> kernel(device->CreateKernel(""));
        kernel->name = "empty";
        // 4000 rows at 32 per step gives the 125 chunks.
        kernel->Enqueue({KernelArg::FromInt(0)}, 4000, 0, 32);
        benchmark::DoNotOptimize(kernel->Run(nullptr));
    }
}
BENCHMARK(BM_LaunchOverhead)
    ->ArgNames({"threads", "pool"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseRealTime();

// 6000 × 4000 = 24,000,000 pixels, at 2 bytes each, is 48,000,000 bytes per buffer.
constexpr int kWidth = 6000, kHeight = 4000;  // 24 megapixels of 16-bit mask

struct Images {
    explicit Images(xcpu_device* device) {
        // The row pitch is kWidth * 2 = 12,000 bytes, one 16-bit value per pixel with no padding.
        for (auto* slot : {&source, &destination})
            slot->reset(device->CreateBuffer2D(kHeight, kWidth, kWidth * 2, nullptr, nullptr, 0,
                                               true, 32, 0, 0, true, 0));
        // Writing every byte makes the pages resident, so page faults do not land in the first
        // timed copy.
        std::memset(source->Data(), 7, source->size);  // both blocks touched before timing
        std::memset(destination->Data(), 0, destination->size);
    }
    // The argument order is source, destination, width, height, as the copy entry receives it.
    std::vector<KernelArg> Args() const {
        return {KernelArg::FromBuffer(source.get()), KernelArg::FromBuffer(destination.get()),
                KernelArg::FromInt(kWidth), KernelArg::FromInt(kHeight)};
    }
    std::unique_ptr<xBuffer> source, destination;
};

// "_copy_mask16" launched on the device's workers.
void BM_CopyKernelThreaded(benchmark::State& state) {
    auto device = Device(static_cast<uint32_t>(state.range(0)));
    Images images(device.get());
    for (auto _ : state) {
        std::unique_ptr<xKernel> kernel(device->CreateKernel(""));
        kernel->name = "_copy_mask16";
        kernel->Enqueue(images.Args(), kHeight, 0, 32);
        benchmark::DoNotOptimize(kernel->Run(nullptr));
    }
    // Counts one pass over one buffer per iteration: iterations × 48,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_CopyKernelThreaded)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same entry called on the calling thread over all rows.
void BM_CopyKernelSingleThread(benchmark::State& state) {
    auto device = Device(0);
    Images images(device.get());
    const KernelFunction entry = MakeCopyMask16Entry();
    const auto args = images.Args();
    // Calls the entry directly for rows 0 to kHeight, with no queueing or workers, as a baseline
    // for the threaded launch.
    for (auto _ : state) benchmark::DoNotOptimize(entry(args, 0, kHeight, {}));
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_CopyKernelSingleThread)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    auto device = Device(0);
    Images images(device.get());
    for (auto _ : state) {
        std::memcpy(images.destination->Data(), images.source->Data(), images.source->size);
        // Makes the written destination count as observed, so the memcpy is not removed as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 2);
}
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
