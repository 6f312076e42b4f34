// The whole retouch engine on a 6- and a 24-megapixel picture (a group photograph enlarged, or a
// generated picture when the sample is absent), with default settings: time per run, peak
// memory, the CPU time of all threads per run, with 1, 2, 4 and 8 worker threads.
//
//   bench_engine --benchmark_counters_tabular=true
//
// The peak counter is the process's: run one case per process for a clean figure, e.g.
//   bench_engine --benchmark_filter='WholeEngine/24/8/0'

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/enlarged_sample.h"
#include "compute/ximage.h"
#include "engine/pipeline.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_registry.h"
#include "platform/imaging/decoder.h"
#include "tests/support/proc_status.h"

namespace {

using sk::EngineSettings;
using sk::FilterDataTab;

parallel_sdk::xcpu_device* Device() {
    static std::unique_ptr<parallel_sdk::xcpu_device> device(CreateKernelDevice(u"SKLR"));
    return device.get();
}

// Peak resident memory of the process in bytes; 0 when unknown.
long PeakBytes() {
    return std::max(sk::test::StatusKib("VmHWM"), 0L) * 1024;
}

// CPU time of all threads of the process (user and system) in seconds: the work done, which
// other load on the machine changes less than the elapsed time.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// args: megapixels (6 or 24), worker threads (0 = all), 0 = from scratch / 1 = repeated run.
void BM_WholeEngine(benchmark::State& state) {
    const size_t mp = size_t(state.range(0));
    const size_t width = mp == 24 ? 6000 : 3000, height = mp == 24 ? 4000 : 2000;
    const uint32_t threads = state.range(1) == 0 ? std::max(2u, std::thread::hardware_concurrency())
                                                 : uint32_t(state.range(1));
    sk::GetWorkImageRegistry().SetDevice(Device());
    sk::EndEngineSession();
    auto source = sk::bench::MakeEnlargedSample(Device(), width, height);
    sk::FaceMap faces = sk::MakeWholeImageFaceMap(int32_t(width), int32_t(height));
    std::unique_ptr<FilterDataTab> record(source ? sk::CreateFilterDataTab(source.get(), 0)
                                                 : nullptr);
    if (!record || !sk::InitImagePyramid(record.get())) {
        state.SkipWithError("cannot prepare the picture");
        return;
    }
    sk::SetFilterFaceMap(record.get(), &faces);
    std::unique_ptr<xImage> output(sk::CreateOutputImage(record.get()));
    record->device->threadCount = threads;
    const EngineSettings settings = EngineSettings::Defaults();
    const bool fromScratch = state.range(2) == 0;
    sk::test::ResetPeak();
    // One run before timing: the process's memory is then warm, as in a session.
    if (sk::RunAllFilters(settings, record.get(), output.get(), nullptr, {}).Empty())
        state.SkipWithError("run failed");
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        // From scratch no work image or memo of an earlier run is reused; otherwise the run
        // is a repeated one (a slider move that keeps the mask and edge settings).
        if (fromScratch) sk::EndEngineSession();
        const sk::FilterResult r =
            sk::RunAllFilters(settings, record.get(), output.get(), nullptr, {});
        if (r.Empty()) state.SkipWithError("run failed");
    }
    const double cpuMs = (ProcessCpuSeconds() - cpuBefore) * 1e3;
    state.counters["MPix"] = double(width * height) / 1e6;
    state.counters["proc_cpu_ms"] = cpuMs / double(state.iterations());
    state.counters["threads"] = threads;
    state.counters["peak_MB"] = double(PeakBytes()) / (1024.0 * 1024.0);
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(width * height), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    output.reset();
    record.reset();
    sk::EndEngineSession();
}

BENCHMARK(BM_WholeEngine)
    ->ArgsProduct({{6, 24}, {1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
