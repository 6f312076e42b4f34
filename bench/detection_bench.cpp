// A whole detection pass (faces, one parse per face and the whole image, person mask, levels,
// geometry) on the half-size copy of a group photograph, as a filter session runs it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <opencv2/dnn.hpp>
#include <string>

#include "compute/device.h"
#include "detection/detection.h"
#include "tests/detection/photo_reader.h"
#include "tests/support/photos.h"

namespace {

using namespace ks::fd::api;

void DetectionPass(benchmark::State& state, const char* name) {
    sk::test::BgrPhoto source;
    if (!sk::test::ReadJpeg(sk::test::PhotoPath(name), source)) {
        state.SkipWithError("photograph absent");
        return;
    }
    if (!LoadFaceModels(GetFaceApi(), ks::cvmodel::ProgramModule()) ||
        !LoadPersonModel(GetFaceApi(), ks::cvmodel::ProgramModule())) {
        state.SkipWithError("models not loaded");
        return;
    }
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("bench"));
    const sk::test::BgrPhoto half = sk::test::HalfSize(source);
    const DetectionInput input =
        sk::test::MakeInput(half, source.width, source.height, device.get());
    size_t faces = 0;
    for (auto _ : state) {
        sk::FaceMap faceMap;
        sk::FaceFeatureMap features;
        DetectFaces(GetFaceApi(), &input, 50, faceMap);
        ExtractFaceFeatureMasks(GetFaceApi(), &input, faceMap, 2.0f, features);
        SegmentPerson(GetFaceApi(), &input, faceMap, 2.0f, features);
        MeasureFaceLevels(GetFaceApi(), &input, faceMap, 2.0f, features);
        RefineFaceFeatureMasks(GetFaceApi(), features, faceMap);
        faces = faceMap.size() - 1;
        benchmark::DoNotOptimize(features);
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["megapixels"] = source.width * source.height / 1e6;
}

BENCHMARK_CAPTURE(DetectionPass, group_3mp_4faces, "group_face-api_sample6.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DetectionPass, group_2_7mp_5faces, "group_face-api_sample5.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The resident memory of the process in MiB.
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The start-up of one network: reading it, its first forward pass and a second one, at the
// network's own input size (a first pass on a smaller input does not spare the first one at
// the network's size, and two of the three networks take no input below their size).
template <class Model>
void NetworkStartUp(benchmark::State& state, int id, int side) {
    double load = 0, first = 0, second = 0, held = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        auto t0 = Clock::now();
        if (!ks::cvmodel::LoadModelResource(ks::cvmodel::ProgramModule(), id, u"MODEL", bytes,
                                            ks::cvmodel::kModelDecipherLength))
            return state.SkipWithError("no model");
        Model m(std::move(bytes));
        if (!m.Load()) return state.SkipWithError("not loaded");
        auto t1 = Clock::now();
        const double before = ResidentMiB();
        cv::Mat blob(std::vector<int>{1, 3, side, side}, CV_32F, cv::Scalar(0.1));
        m.net->setInput(blob);
        m.net->forward();
        auto t2 = Clock::now();
        m.net->setInput(blob);
        m.net->forward();
        auto t3 = Clock::now();
        held = std::max(held, ResidentMiB() - before);
        load += std::chrono::duration<double>(t1 - t0).count();
        first += std::chrono::duration<double>(t2 - t1).count();
        second += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = load * 1e3 / n;
    state.counters["first_ms"] = first * 1e3 / n;
    state.counters["second_ms"] = second * 1e3 / n;
    state.counters["passes_MiB"] = held;  // what the passes left resident (the first run's)
}
void FaceNetworkStartUp(benchmark::State& state) {
    NetworkStartUp<ks::cvmodel::face_detector>(state, ks::cvmodel::kFaceDetectorResource, 256);
}
void PersonNetworkStartUp(benchmark::State& state) {
    NetworkStartUp<ks::cvmodel::human_detector>(state, ks::cvmodel::kHumanDetectorResource, 512);
}
void PartsNetworkStartUp(benchmark::State& state) {
    NetworkStartUp<ks::cvmodel::face_features>(state, ks::cvmodel::kFaceFeaturesResource, 512);
}
BENCHMARK(FaceNetworkStartUp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PersonNetworkStartUp)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PartsNetworkStartUp)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
