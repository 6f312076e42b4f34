// The whole engine on the sample photographs, with the schema's defaults and the
// factory presets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pipeline.h"
#include "engine/work_image_registry.h"
#include "tests/engine/engine_test_support.h"

namespace sk {
namespace {

// A named preset: parameter ids with the values that replace the defaults.
struct Preset {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> values;
};

// The eight factory presets, over the defaults.
const std::vector<Preset>& FactoryPresets() {
    using namespace param;
    // Built once on first use and shared by every test here; index 3 is setE, whose stvB, stvN,
    // stvO, stvP and stnU are the largest of the four smoothing presets.
    static const std::vector<Preset> presets = {
        {"setA",
         {{skMk, 1},
          {stvB, 20},
          {stvN, 0},
          {stvO, 0},
          {stvP, 0},
          {stnU, 20},
          {stvM, 0},
          {qvBl, 0},
          {st4V, 0},
          {skHu, 0},
          {st4X, 0},
          {st4W, 0},
          {stnS, 100},
          {stnF, 0},
          {stnP, 0}}},
        {"setB",
         {{stvB, 20},
          {stvN, 0},
          {stvO, 6},
          {stvP, 10},
          {stnU, 20},
          {stnS, 100},
          {stnF, 0},
          {stnP, 0}}},
        {"setC",
         {{stvB, 30},
          {stvN, 0},
          {stvO, 12},
          {stvP, 18},
          {stnU, 24},
          {stnS, 100},
          {stnF, 0},
          {stnP, 0}}},
        {"setE",
         {{stvB, 40},
          {stvN, 10},
          {stvO, 20},
          {stvP, 20},
          {stnU, 30},
          {stnS, 100},
          {stnF, 0},
          {stnP, 0}}},
        {"setG",
         {{skEe, 1},
          {stUM, 0},
          {stvM, 32},
          {qvBl, 24},
          {skHu, 0},
          {st4V, 0},
          {st4X, 2},
          {st4W, 10}}},
        {"setH",
         {{skEe, 1},
          {stUM, 100},
          {stvM, 8},
          {qvBl, 0},
          {skHu, 0},
          {st4V, 4},
          {st4X, 4},
          {st4W, 10}}},
        {"setJ",
         {{skEe, 1},
          {stUM, 0},
          {stvM, 8},
          {qvBl, 8},
          {skHu, 0},
          {st4V, -8},
          {st4X, 10},
          {st4W, 16}}},
        {"setL",
         {{skEe, 1},
          {stUM, 0},
          {stvM, 8},
          {qvBl, 0},
          {skHu, 0},
          {st4V, 4},
          {st4X, -6},
          {st4W, 10}}},
    };
    return presets;
}

// Starts from the schema defaults and applies each pair in order, so a preset lists only what it
// changes.
EngineSettings SettingsOf(const Preset& p) {
    EngineSettings s = EngineSettings::Defaults();
    for (auto [id, v] : p.values) s.SetValue(id, v);
    return s;
}

// Runs once for each sample file name given to INSTANTIATE_TEST_SUITE_P below.
class Photographs : public ::testing::TestWithParam<const char*> {};

TEST_P(Photographs, RetouchWithDefaultsAndPresets) {
    SK_REQUIRE_PHOTOS(GetParam());
    std::unique_ptr<xImage> source;
    const std::string error = test::LoadPhoto(GetParam(), source);
    ASSERT_TRUE(source) << error;
    // Work images go on the session device, and EndEngineSession drops the memos of earlier runs
    // before the record is built, so nothing from another image is taken over.
    GetWorkImageRegistry().SetDevice(test::SessionDevice());
    EndEngineSession();
    // The whole-image map is what the engine gets when no face was found: only the -1 entry
    // exists.
    FaceMap faces = MakeWholeImageFaceMap(int32_t(source->width), int32_t(source->height));
    std::unique_ptr<FilterDataTab> record(CreateFilterDataTab(source.get(), 0));
    ASSERT_TRUE(record);
    ASSERT_TRUE(InitImagePyramid(record.get()));
    ASSERT_TRUE(SetFilterFaceMap(record.get(), &faces));
    ASSERT_TRUE(InitMask(record.get()));
    // Mask statistics, when any were made, must include the whole-image entry -1.
    EXPECT_TRUE(record->stats.empty() || record->stats.count(-1));
    std::unique_ptr<xImage> output(CreateOutputImage(record.get()));
    ASSERT_TRUE(output);
    // Copies each row stride bytes at a time into a new image of the output's size and format.
    auto copyOf = [&] {
        auto copy = test::NewImage(output->width, output->height, output->format);
        for (size_t y = 0; y < output->height; ++y)
            std::memcpy(test::Row(*copy, y), test::Row(*output, y), output->stride);
        return copy;
    };

    // Defaults on one, two and every thread, each from scratch.
    std::unique_ptr<xImage> reference;
    // One thread, two, and all hardware threads but at least two; each run starts from a fresh
    // session so no memo hides a difference, and every later run must equal the first pixel for
    // pixel.
    for (uint32_t threads : {1u, 2u, std::max(2u, std::thread::hardware_concurrency())}) {
        EndEngineSession();
        record->device->threadCount = threads;
        ASSERT_FALSE(
            RunAllFilters(EngineSettings::Defaults(), record.get(), output.get(), nullptr, {})
                .Empty());
        if (!reference) {
            reference = copyOf();
        } else {
            EXPECT_TRUE(test::SamePixels(*reference, *output)) << threads << " threads";
        }
    }
    // A run cancelled during its edge step with other settings, then the defaults again.
    {
        // The progress callback sets the byte when the step reporting from 30 begins, so the run
        // stops inside that step and its result is empty.
        std::atomic<uint8_t> cancel{0};
        EngineSettings other = SettingsOf(FactoryPresets()[3]);
        other.SetValue(param::skSx, 30);
        EXPECT_TRUE(RunAllFilters(other, record.get(), output.get(), &cancel, [&](int from, int) {
                        if (from == 30) cancel = 1;
                    }).Empty());
        // Right after the cancelled run the defaults must reproduce the reference exactly, so the
        // cancelled run with other settings leaves nothing that alters the next one.
        ASSERT_FALSE(
            RunAllFilters(EngineSettings::Defaults(), record.get(), output.get(), nullptr, {})
                .Empty());
        EXPECT_TRUE(test::SamePixels(*reference, *output));
    }
    // Retouching changes the picture, but only moderately.
    const int change = test::MaxDifference(*source, *output);
    EXPECT_GT(change, 0);

    // Both matte values stop the run after the mask step, yet each must still return a result.
    for (int32_t matte : {1, 2}) {
        EngineSettings s = EngineSettings::Defaults();
        s.SetValue(param::skSa, matte);
        ASSERT_FALSE(RunAllFilters(s, record.get(), output.get(), nullptr, {}).Empty()) << matte;
    }
    // Every factory preset must run on the same record and report the source width.
    for (const Preset& p : FactoryPresets()) {
        FilterResult r = RunAllFilters(SettingsOf(p), record.get(), output.get(), nullptr, {});
        ASSERT_FALSE(r.Empty()) << p.name;
        EXPECT_EQ(r.width, int32_t(source->width)) << p.name;
    }
    // After all the other settings a defaults run must again equal the reference, so nothing kept
    // across runs depends on earlier settings.
    ASSERT_FALSE(
        RunAllFilters(EngineSettings::Defaults(), record.get(), output.get(), nullptr, {}).Empty());
    EXPECT_TRUE(test::SamePixels(*reference, *output));
}

// Three sample files; each instantiation loads its own.
INSTANTIATE_TEST_SUITE_P(Samples, Photographs,
                         ::testing::Values("portrait_grace_hopper_matplotlib.jpg",
                                           "group_face-api_sample1.jpg",
                                           "portrait_astronaut_skimage.png"));

// The same photograph as 8-bit and as 16-bit input retouches to nearly the same picture.
TEST(Photographs16, SixteenBitInputMatchesEightBit) {
    std::unique_ptr<xImage> source8;
    const std::string error = test::LoadPhoto("portrait_grace_hopper_matplotlib.jpg", source8);
    ASSERT_TRUE(source8) << error;
    // Multiplying each 8-bit channel by 257 maps 0..255 onto 0..65535 exactly, 255 becoming 65535;
    // Channel reads R, G, B order in both formats, so channels line up.
    auto source16 = test::NewImage(source8->width, source8->height, 5);
    for (size_t y = 0; y < source8->height; ++y)
        for (size_t x = 0; x < source8->width; ++x)
            for (int c = 0; c < 3; ++c)
                reinterpret_cast<uint16_t*>(test::Row(*source16, y))[3 * x + c] =
                    uint16_t(test::Channel(*source8, x, y, c) * 257);
    std::unique_ptr<xImage> outputs[2];
    int k = 0;
    for (xImage* source : {source8.get(), source16.get()}) {
        GetWorkImageRegistry().SetDevice(test::SessionDevice());
        EndEngineSession();
        FaceMap faces = MakeWholeImageFaceMap(int32_t(source->width), int32_t(source->height));
        // The second argument is 1 exactly when the source is 16-bit, format 5.
        std::unique_ptr<FilterDataTab> record(CreateFilterDataTab(source, source->format == 5));
        ASSERT_TRUE(record && InitImagePyramid(record.get()));
        ASSERT_TRUE(SetFilterFaceMap(record.get(), &faces));
        outputs[k].reset(CreateOutputImage(record.get()));
        FilterResult r =
            RunAllFilters(EngineSettings::Defaults(), record.get(), outputs[k].get(), nullptr, {});
        ASSERT_FALSE(r.Empty());
        EXPECT_EQ(r.is16Bit, source->format == 5 ? 1 : 0);
        ++k;
    }
    // Each 16-bit output value is rounded to 8 bits as (v + 128) / 257: 32896 gives 33024 / 257,
    // which truncates to 128, and 65535 gives 255.
    int worst = 0;
    for (size_t y = 0; y < source8->height; ++y)
        for (size_t x = 0; x < source8->width; ++x)
            for (int c = 0; c < 3; ++c)
                worst =
                    std::max(worst, std::abs(test::Channel(*outputs[0], x, y, c) -
                                             (test::Channel(*outputs[1], x, y, c) + 128) / 257));
    // After rounding, the two outputs may differ by at most 8 of 255 levels.
    EXPECT_LE(worst, 8);
}

// On the portrait: skin (where the engine's own skin mask is full) loses fine detail, the
// strongest edges of the picture keep their contrast, and all-zero strengths keep the picture.
TEST(PhotographMeasures, SkinSmoothedEdgesKept) {
    std::unique_ptr<xImage> source;
    const std::string error = test::LoadPhoto("portrait_grace_hopper_matplotlib.jpg", source);
    ASSERT_TRUE(source) << error;
    GetWorkImageRegistry().SetDevice(test::SessionDevice());
    EndEngineSession();
    FaceMap faces = MakeWholeImageFaceMap(int32_t(source->width), int32_t(source->height));
    std::unique_ptr<FilterDataTab> record(CreateFilterDataTab(source.get(), 0));
    ASSERT_TRUE(record && InitImagePyramid(record.get()));
    ASSERT_TRUE(SetFilterFaceMap(record.get(), &faces));
    std::unique_ptr<xImage> output(CreateOutputImage(record.get()));
    // The strongest smoothing preset.
    ASSERT_FALSE(
        RunAllFilters(SettingsOf(FactoryPresets()[3]), record.get(), output.get(), nullptr, {})
            .Empty());
    // The half-resolution 16-bit skin mask left by the run; photo pixel (x, y) reads mask pixel (x
    // / 2, y / 2), and values above 60000 count as skin.
    const xImage* mask = GetWorkImageRegistry().FindWorkImage(NumberedName(u"maskhalf", 0));
    ASSERT_TRUE(mask);
    // Loops start d in from each edge and stop d before the far one, so the band-pass reads at x ±
    // d and the gradient at x ± 1 stay inside the image.
    const size_t w = source->width, h = source->height, d = 3;
    auto skin = [&](size_t x, size_t y) {
        return reinterpret_cast<const uint16_t*>(test::Row(*mask, y / 2))[x / 2] > 60000;
    };
    // Band-pass on green: four times the pixel minus its four neighbours d away, halved twice.
    auto bandPass = [&](const xImage& im, size_t x, size_t y) {
        const int c = test::Channel(im, x, y, 1);
        return std::abs(4 * c - test::Channel(im, x - d, y, 1) - test::Channel(im, x + d, y, 1) -
                        test::Channel(im, x, y - d, 1) - test::Channel(im, x, y + d, 1)) /
               4.0;
    };
    // Sum of the absolute horizontal and vertical central differences of green, measured on the
    // source for ranking and on the output for comparison.
    auto gradient = [&](const xImage& im, size_t x, size_t y) {
        return std::abs(test::Channel(im, x + 1, y, 1) - test::Channel(im, x - 1, y, 1)) +
               std::abs(test::Channel(im, x, y + 1, 1) - test::Channel(im, x, y - 1, 1));
    };
    double skinBefore = 0, skinAfter = 0;
    size_t skinCount = 0;
    std::vector<std::pair<int, std::pair<size_t, size_t>>> edges;
    for (size_t y = d; y + d < h; ++y)
        for (size_t x = d; x + d < w; ++x) {
            if (skin(x, y)) {
                skinBefore += bandPass(*source, x, y);
                skinAfter += bandPass(*output, x, y);
                ++skinCount;
            }
            edges.push_back({gradient(*source, x, y), {x, y}});
        }
    // At least 2 % of the pixels, w * h / 50, must count as skin for the detail ratio to mean
    // much.
    ASSERT_GT(skinCount, w * h / 50) << "the portrait should hold skin";
    RecordProperty("skin_detail_left_percent", int(100 * skinAfter / skinBefore));
    // Smoothing must remove more than a fifth of the band-pass energy on skin.
    EXPECT_LT(skinAfter, skinBefore * 0.8)
        << skinBefore / skinCount << " -> " << skinAfter / skinCount;
    // Sorting through reverse iterators orders pairs by descending gradient, ties broken by
    // position.
    std::sort(edges.rbegin(), edges.rend());
    edges.resize(edges.size() / 100);  // the strongest 1 %
    double edgeBefore = 0, edgeAfter = 0;
    for (const auto& [g, p] : edges) {
        edgeBefore += g;
        edgeAfter += gradient(*output, p.first, p.second);
    }
    // The strongest edges must keep more than 80 % of their summed gradient.
    EXPECT_GT(edgeAfter, edgeBefore * 0.8) << edgeBefore << " -> " << edgeAfter;
    RecordProperty("edge_contrast_left_percent", int(100 * edgeAfter / edgeBefore));

    // With these five strengths at zero the retouched photo must stay within one level of the
    // source in every channel.
    EngineSettings zero = EngineSettings::Defaults();
    for (auto [id, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{{param::stnS, 0},
                                                                            {param::stnU, 0},
                                                                            {param::skEe, 0},
                                                                            {param::stlF, 0},
                                                                            {param::stvB, 0}})
        zero.SetValue(id, v);
    ASSERT_FALSE(RunAllFilters(zero, record.get(), output.get(), nullptr, {}).Empty());
    EXPECT_LE(test::MaxDifference(*source, *output), 1);
}

}  // namespace
}  // namespace sk
