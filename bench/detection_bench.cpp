// A whole detection pass (faces, one parse per face and the whole image, person mask, levels,
// geometry) on the half-size copy of a group photograph, as a filter session runs it.
#include <benchmark/benchmark.h>

#include <memory>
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

}  // namespace

BENCHMARK_MAIN();
