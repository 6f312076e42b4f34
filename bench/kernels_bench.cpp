// Throughput of each kernel family on a 24-megapixel image (6000 x 4000), in megapixels per
// second, with one kernel worker and with one per hardware thread.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "kernels/face_fixture.h"
#include "kernels/kernel_blocks.h"
#include "tests/kernels/kernel_harness.h"

namespace sk::test {
namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
// Every full-size benchmark reports this pixel count, even when a stage works on a half-size
// image.
constexpr double kPixels = static_cast<double>(kW) * kH;

// Only the first bytesPerRow bytes of each row are written, so any stride padding is left alone.
// mask keeps the low bits, e.g. 63 gives values 0..63, and the fixed seed makes every run see the
// same pixels.
void FillRandom(xImage* image, size_t bytesPerRow, uint32_t seed, uint8_t mask = 0xFF) {
    std::mt19937 rng(seed);
    for (size_t y = 0; y < image->height; ++y) {
        uint8_t* row = Harness::Row<uint8_t>(image, static_cast<int32_t>(y));
        for (size_t i = 0; i < bytesPerRow; ++i) row[i] = static_cast<uint8_t>(rng()) & mask;
    }
}

// A YCC16 image of plausible pixels: luma 0..43983, small colour differences, full alpha.
void FillYcc(xImage* image, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t y = 0; y < image->height; ++y) {
        uint16_t* row = Harness::Row<uint16_t>(image, static_cast<int32_t>(y));
        for (size_t x = 0; x < image->width; ++x) {
            // For example, x = 100 adds (100 % 97) * 50 = 150, giving luma 20150..22149.
            const int32_t luma =
                20000 + static_cast<int32_t>(rng() % 2000) + static_cast<int32_t>(x % 97) * 50;
            row[4 * x] = static_cast<uint16_t>(luma);
            row[4 * x + 1] = 0x7FFF;
            row[4 * x + 2] = static_cast<uint16_t>(static_cast<int32_t>(rng() % 600) + 1500);
            // Channel 3 holds -(700..1299) cast to 16 bits, e.g. -700 is stored as 64836.
            row[4 * x + 3] = static_cast<uint16_t>(-static_cast<int32_t>(rng() % 600) - 700);
        }
    }
}

void Report(benchmark::State& state, double pixels) {
    // kIsRate divides by the elapsed time (wall time under UseRealTime), so pixels times
    // iterations over 1e6 becomes megapixels per second.
    state.counters["MP/s"] = benchmark::Counter(
        pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

uint32_t Threads(const benchmark::State& state) {
    // The first benchmark argument is always the worker count; BM_ResamplingStage puts the stage
    // in the second.
    return static_cast<uint32_t>(state.range(0));
}

// A device keeps at least two workers per launch; the one-thread figures therefore run the
// registered entries chunk by chunk on the calling thread.
class Runner : public Harness {
  public:
    explicit Runner(uint32_t threads) : Harness(threads), single_(threads == 1) {}

    void Launch(const std::string& name, const Args& args, int32_t rows) {
        if (!single_) {
            Harness::Launch(name, args, rows);
            return;
        }
        // If the name is not registered, entry is null and nothing runs.
        const auto* entry = device()->FindKernel(name);
        parallel_sdk::xcpu_device::KernelInfo info;
        // Chunks are 32 rows, and the last one is cut at rows. For example, rows = 2001 makes 63
        // chunks, the last covering 1984..2001, with chunkIndex counting 0..62.
        for (int32_t first = 0; entry && first < rows; first += 32, ++info.chunkIndex) {
            (*entry)(args, first, std::min(first + 32, rows), info);
        }
    }

  private:
    bool single_;
};

// The four stages share inter, half and up, and each one is handed buffers the earlier stages were
// given. The stages must therefore run in order 0 to 3, as BM_Resampling does.
void RunResamplingStage(Runner& h, int stage, xImage* src, xImage* inter, xImage* half,
                        xImage* up) {
    switch (stage) {
        case 0:
            h.Launch("ScaleDown2Average2x_RGB242YCC_Stage1",
                     {h.Buf(src), h.Buf(inter), I(kH), I(kW), I(kW / 2), I(1)}, kH);
            break;
        case 1:
            h.Launch("ScaleDown2Average2x_RGB242YCC_Stage2",
                     {h.Buf(half), h.Buf(inter), I(kH), I(kW / 2), I(kH / 2), I(kW / 2)}, kH);
            break;
        case 2:
            h.Launch(
                "ScaleUp2BicubicYCC_Stage1",
                {h.Buf(half), h.Buf(up), h.Buf(inter), I(0), I(kW / 2), I(kH / 2), I(kW), I(kH)},
                kH / 2 + 1);
            break;
        default:
            h.Launch("ScaleUp2BicubicYCC_Stage2",
                     {h.Buf(up), h.Buf(inter), I(0), I(kW / 2), I(kH / 2), I(kW), I(kH)},
                     kH / 2 + 1);
    }
}

void BM_Resampling(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* src = h.Image(kW, kH, kBgr8);
    xImage* inter = h.Image(kW, kH, kSums);
    xImage* half = h.Image(kW / 2, kH / 2, kYcc);
    xImage* up = h.Image(kW, kH, kYcc);
    FillRandom(src, 3 * kW, 1);
    for (auto _ : state) {
        // One iteration is the whole down-and-up round trip, and it is reported as 24 megapixels.
        for (int stage = 0; stage < 4; ++stage) RunResamplingStage(h, stage, src, inter, half, up);
    }
    Report(state, kPixels);
}

// One stage of the resampling pipeline above (0, 1: down-scale; 2, 3: up-scale) on its own,
// its input made by one run of the stages before it.
void BM_ResamplingStage(benchmark::State& state) {
    Runner h(Threads(state));
    const int stage = static_cast<int>(state.range(1));
    xImage* src = h.Image(kW, kH, kBgr8);
    xImage* inter = h.Image(kW, kH, kSums);
    xImage* half = h.Image(kW / 2, kH / 2, kYcc);
    xImage* up = h.Image(kW, kH, kYcc);
    FillRandom(src, 3 * kW, 1);
    // Priming happens outside the timed loop, so only the chosen stage is measured.
    for (int before = 0; before < stage; ++before)
        RunResamplingStage(h, before, src, inter, half, up);
    for (auto _ : state) RunResamplingStage(h, stage, src, inter, half, up);
    Report(state, kPixels);
}

void BM_LevelRecombination(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* img[4];
    for (int k = 0; k < 4; ++k) {
        img[k] = h.Image(kW, kH, kYcc);
        FillYcc(img[k], 10 + k);
    }
    xImage* edge = h.Image(kW, kH, kMap4);
    FillRandom(edge, 4 * kW, 3, 63);
    // 23 * 8 groups of four ints make 736 ints; Linear is given the size in bytes, 2944.
    std::vector<int32_t> table;
    for (int32_t i = 0; i < 23 * 8; ++i) table.insert(table.end(), {100, 90, 80, 0});
    const KernelArg tableArg = h.Linear(table.data(), table.size() * 4);
    const FaceBlock none;
    // Twenty-four zero bytes, passed by value where the kernel takes two blocks.
    const char pad[24] = {};
    for (auto _ : state) {
        h.Launch("process_CombineLevelsMultiFaceX",
                 {h.Buf(img[0]), h.Buf(img[1]), h.Buf(img[2]), h.Buf(img[3]), h.Buf(img[2]), None(),
                  tableArg, Bytes(pad), Bytes(pad), h.Buf(edge), Bytes(none), I(2), I(0), I(100),
                  I(0), I(kW), I(kH)},
                 kH);
    }
    Report(state, kPixels);
}

void BM_Bilateral(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* img = h.Image(kW, kH, kYcc);
    FillYcc(img, 4);
    const float s = 3.0f, r = 540.0f;
    // 5999 / 3 + 0.5 gives gw = 2000 + 5 = 2005. Likewise gh = 1333 + 5 = 1338, and gd = int(4095
    // / 540 + 0.5) + 5 = 13, so each grid image is 2005 * 13 = 26065 wide.
    const int32_t gw = static_cast<int32_t>((kW - 1) / s + 0.5) + 5;
    const int32_t gh = static_cast<int32_t>((kH - 1) / s + 0.5) + 5;
    const int32_t gd = static_cast<int32_t>(4095 / r + 0.5) + 5;
    xImage* g1 = h.Image(gw * gd, gh, kGrid);
    xImage* g2 = h.Image(gw * gd, gh, kGrid);
    const FaceBlock none;
    for (auto _ : state) {
        // This runs first in every iteration on both grids, so each pass starts from the same grid
        // state rather than from the last iteration's.
        h.Launch("process_BilateralStep0_bufferZero", {h.Buf(g1), h.Buf(g2), I(gw), I(gh), I(gd)},
                 gh);
        h.Launch("process_BilateralStep1_Downsample",
                 {h.Buf(img), h.Buf(g1), I(kW), I(kH), I(gd), F(s), F(r)}, kH);
        // Each axis passes g1 to g2 and back, so after the three axes the result is in g1, which
        // the two kernels after it read.
        for (int32_t axis = 0; axis < 3; ++axis) {
            h.Launch("process_BilateralStep2_ConvolutionIter",
                     {h.Buf(g1), h.Buf(g2), I(gw), I(gh), I(gd), I(axis)}, gh);
            h.Launch("process_BilateralStep2_ConvolutionIter",
                     {h.Buf(g2), h.Buf(g1), I(gw), I(gh), I(gd), I(axis)}, gh);
        }
        h.Launch("process_BilateralStep3_Upsample", {h.Buf(g1), I(gw), I(gh), I(gd)}, gh);
        h.Launch("process_BilateralStep4_Interpolate",
                 {h.Buf(img), h.Buf(img), h.Buf(g1), I(kW), I(kH), I(gw), I(gh), I(gd), F(s), F(r),
                  I(3000), Bytes(none), I(0), I(1)},
                 kH);
    }
    Report(state, kPixels);
}

void BM_Blur(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* mask = h.Image(kW, kH, kMask16);
    xImage* work = h.Image(kW, kH, kYcc);
    FillRandom(mask, 2 * kW, 5);
    const GaussianCoefficients k = MakeGaussianCoefficients(12);
    for (auto _ : state) {
        // The vertical pass is split by column, so its range is kW. The mask goes to work and back
        // into mask, so each iteration blurs the previous iteration's output.
        h.Launch("process_hGaussian_mask", {h.Buf(mask), h.Buf(work), Bytes(k), I(kW), I(kH)}, kH);
        h.Launch("process_vGaussian_mask", {h.Buf(work), h.Buf(mask), Bytes(k), I(kW), I(kH)}, kW);
    }
    Report(state, kPixels);
}

// The feature-mask blur as the session set-up runs it: an 8-bit mask of half the 24-megapixel
// picture (the person mask's size) that is zero outside an ellipse over a third of it.
void BM_FeatureMaskBlur(benchmark::State& state) {
    Runner h(Threads(state));
    // h2 is used because h already names the Runner.
    constexpr int32_t w = kW / 2, h2 = kH / 2;
    xImage* mask = h.Image(w, h2, kMask8);
    xImage* work = h.Image(w, h2, kYcc);
    // 0.08 * 2000 + 1 = 161.
    const GaussianCoefficients k = MakeGaussianCoefficients(0.08 * h2 + 1);
    for (auto _ : state) {
        // The blur writes its result back into mask, so the ellipse is redrawn before each timed
        // launch, with the clock paused.
        state.PauseTiming();
        for (int32_t y = 0; y < h2; ++y) {
            uint8_t* row = Harness::Row<uint8_t>(mask, y);
            for (int32_t x = 0; x < w; ++x) {
                // The semi-axes are w / 3 = 1000 and h2 / 3 ≈ 667 around the centre, an area of
                // about 2.1 million of the 6 million pixels.
                const double dx = (x - w / 2.0) / (w / 3.0), dy = (y - h2 / 2.0) / (h2 / 3.0);
                row[x] = dx * dx + dy * dy < 1.0 ? 255 : 0;
            }
        }
        state.ResumeTiming();
        h.Launch("process_hGaussian_mask8", {h.Buf(mask), h.Buf(work), Bytes(k), I(w), I(h2), I(w)},
                 h2);
        h.Launch("process_vGaussian_mask8", {h.Buf(work), h.Buf(mask), Bytes(k), I(w), I(h2), I(w)},
                 w);
    }
    // This reports the half-size mask's 6 megapixels, not kPixels.
    Report(state, double(w) * h2);
}

void BM_Edges(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* img = h.Image(kW, kH, kYcc);
    FillYcc(img, 6);
    xImage* edge = h.Image(kW, kH, kMap4);
    xImage* edge2 = h.Image(kW, kH, kMap4);
    xImage* grad = h.Image(kW, kH, kMap4);
    xImage* tmp = h.Image(kW, kH, kMap4);
    xImage* dst = h.Image(kW, kH, kYcc);
    std::vector<int32_t> table;
    for (int32_t i = 0; i < 23 * 8; ++i) table.insert(table.end(), {900, 300, 300, 0});
    const KernelArg tableArg = h.Linear(table.data(), table.size() * 4);
    const char pad[24] = {};
    // The five kernels share edge, edge2, grad and tmp, each taking buffers the earlier ones were
    // given, so their order within an iteration matters.
    for (auto _ : state) {
        h.Launch("process_EdgeDetectorMultiFace",
                 {h.Buf(img), Bytes(pad), tableArg, Bytes(pad), h.Buf(edge), h.Buf(edge2), I(3),
                  I(1), I(1), I(1), I(kW), I(kH), I(0)},
                 kH);
        // BlurEdges is launched over kH - 1 rows.
        h.Launch("BlurEdges", {h.Buf(edge2), h.Buf(edge), I(1), I(3), I(64), I(kW), I(kH)}, kH - 1);
        h.Launch("process_GetGradientTempBuffer",
                 {h.Buf(img), tableArg, h.Buf(edge), h.Buf(grad), h.Buf(tmp), I(3), I(2), I(kW),
                  I(kH), I(0)},
                 kH);
        h.Launch("process_GradientCorrection", {h.Buf(grad), h.Buf(tmp), I(3), I(kW), I(kH), I(0)},
                 kH);
        h.Launch("process_SmoothEdges",
                 {h.Buf(img), h.Buf(dst), tableArg, h.Buf(grad), I(1), I(0), I(3), I(kW), I(kH)},
                 kH);
    }
    Report(state, kPixels);
}

void BM_MaskEnhancementConversion(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* src = h.Image(kW, kH, kBgr8);
    xImage* dst = h.Image(kW, kH, kBgr8);
    xImage* mask = h.Image(kW, kH, kMask16);
    xImage* ycc = h.Image(kW, kH, kYcc);
    FillRandom(src, 3 * kW, 7);
    FillRandom(mask, 2 * kW, 8);
    FillYcc(ycc, 9);
    // t4 is passed for both of the block's third and fourth tables.
    std::vector<int32_t> t1(65536, 300), t2(65536, 200), t4(65536, 0);
    const ToneFilterBlock filter{t1.data(), t2.data(), t4.data(), t4.data(), 0, 0};
    // The block is built on the heap and passed by its sizeof bytes, with count set to 1.
    auto tones = std::make_unique<ColorToneMaskBlock>();
    tones->count = 1;
    const FaceBlock none;
    for (auto _ : state) {
        h.Launch("process_MaskImageProcessing",
                 {h.Buf(ycc), h.Buf(mask), KernelArg::FromBytes(tones.get(), sizeof *tones), None(),
                  Bytes(none), I(0), I(0), I(kW), I(kH)},
                 kH);
        h.Launch("processEnhancementProcessingMultiFace24",
                 {h.Buf(src), h.Buf(dst), h.Buf(mask), Bytes(filter), I(kW), I(kH)}, kH);
        h.Launch("_convert_all_to_BGR24", {h.Buf(ycc), h.Buf(dst), I(0), I(1), I(kW), I(kH)}, kH);
    }
    Report(state, kPixels);
}

void BM_Level0FillLight(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* src = h.Image(kW, kH, kBgr8);
    xImage* dst = h.Image(kW, kH, kBgr8);
    xImage* diff = h.Image(kW, kH, kYcc);
    FillRandom(src, 3 * kW, 11);
    FaceFixture faces(h.device());
    // Face 0 gets an inner box, a larger outer box and a factor of 2.0.
    faces.WholeImage(kW, kH).Face(0, {2000, 1000, 4000, 3000}, {1800, 800, 4200, 3200}, 2.0f);
    // There are three masks of face 0, for classes 2, 5 and 7, centred in the image; class 2 gets
    // 200 and the others 20.
    for (int32_t cls : {2, 5, 7}) faces.Mask(0, cls, kW / 2, kH / 2, cls == 2 ? 200 : 20);
    std::vector<int32_t> table(kToneTableSize);
    // Each entry is its index shifted by kToneTableFirst + 500.
    for (int32_t i = 0; i < kToneTableSize; ++i) table[i] = i + kToneTableFirst + 500;
    // Keys -1 and 0 both map to the same table.
    FaceTableMap tables{{-1, table.data()}, {0, table.data()}};
    const FaceBlock block = faces.Block(table.data(), &tables);
    for (auto _ : state) {
        h.Launch(
            "CombineLevel0_RGB24",
            {h.Buf(src), h.Buf(diff), h.Buf(dst), Bytes(block), I(50), I(100), I(60), I(kW), I(kH)},
            kH);
    }
    Report(state, kPixels);
}

void BM_RecursiveBilateral(benchmark::State& state) {
    Runner h(Threads(state));
    xImage* in = h.Image(kW, kH, kYcc);
    xImage* out = h.Image(kW, kH, kYcc);
    FillYcc(in, 12);
    const size_t n = static_cast<size_t>(kW) * kH;
    // The buffer is (8 * 24,000,000 + 8 * 6000) * 4 = 768,192,000 bytes, given no source data.
    const KernelArg work = h.Linear(nullptr, (8 * n + 8 * static_cast<size_t>(kW)) * 4);
    std::vector<float> range(4096);
    // The table falls off as 1 / (1 + i / 64), e.g. i = 64 gives 0.5.
    for (int32_t i = 0; i < 4096; ++i) range[i] = 1.0f / (1.0f + static_cast<float>(i) / 64.0f);
    const KernelArg table = h.Linear(range.data(), range.size() * 4);
    for (auto _ : state) {
        const Args xy = {h.Buf(in), F(0), F(0), F(0.8f), I(kW), I(kH), I(3), work, table};
        // The X pass is split by row over kH; the Y and Z passes are split by column over kW.
        h.Launch("process_Recursive_BF_X", xy, kH);
        h.Launch("process_Recursive_BF_Y", xy, kW);
        h.Launch("process_Recursive_BF_Z",
                 {h.Buf(in), h.Buf(out), I(0), I(0), F(0.8f), I(kW), I(kH), I(3), work, table}, kW);
    }
    Report(state, kPixels);
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
    // hardware_concurrency may return 0. std::max keeps the second case at 2 or more, so it never
    // coincides with 1 and never takes the single-thread path.
    b->Arg(1)->Arg(std::max(2u, std::thread::hardware_concurrency()));
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

BENCHMARK(BM_Resampling)->Apply(ThreadArgs);
BENCHMARK(BM_ResamplingStage)->Apply([](benchmark::internal::Benchmark* b) {
    // This builds eight cases, every thread count with every stage, in the order Threads() and
    // range(1) expect.
    for (int64_t threads : {int64_t{1}, int64_t{std::max(2u, std::thread::hardware_concurrency())}})
        for (int64_t stage = 0; stage < 4; ++stage) b->Args({threads, stage});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
});
BENCHMARK(BM_LevelRecombination)->Apply(ThreadArgs);
BENCHMARK(BM_Bilateral)->Apply(ThreadArgs);
BENCHMARK(BM_Blur)->Apply(ThreadArgs);
BENCHMARK(BM_FeatureMaskBlur)->Apply(ThreadArgs);
BENCHMARK(BM_Edges)->Apply(ThreadArgs);
BENCHMARK(BM_MaskEnhancementConversion)->Apply(ThreadArgs);
BENCHMARK(BM_Level0FillLight)->Apply(ThreadArgs);
BENCHMARK(BM_RecursiveBilateral)->Apply(ThreadArgs);

}  // namespace
}  // namespace sk::test

// BENCHMARK_MAIN defines main, so it stands outside both namespaces.
BENCHMARK_MAIN();
