#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/values/value_list.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_args.h"
#include "tests/engine/engine_test_support.h"

namespace sk {
namespace {

using test::MakePortrait;
using test::SessionDevice;
using Reports = std::vector<std::pair<int, int>>;

// One source image with its run record, the face map handed to it and its output image.
struct EngineRun {
    std::unique_ptr<xImage> source;
    std::unique_ptr<FaceMap> faces;
    std::unique_ptr<FilterDataTab> record;
    std::unique_ptr<xImage> output;

    FilterResult Go(const EngineSettings& s, std::atomic<uint8_t>* cancel = nullptr,
                    Reports* reports = nullptr, FilterProgressCallback extra = {}) {
        return RunAllFilters(s, record.get(), output.get(), cancel, [&](int a, int b) {
            if (reports) reports->emplace_back(a, b);
            if (extra) extra(a, b);
        });
    }
    // A copy of the output's pixels.
    std::unique_ptr<xImage> Snapshot() const {
        auto copy = test::NewImage(output->width, output->height, output->format);
        const size_t bytes = output->width * output->channels * output->bytesPerChannel;
        for (size_t y = 0; y < output->height; ++y)
            std::memcpy(test::Row(*copy, y), test::Row(*output, y), bytes);
        return copy;
    }
};

EngineRun Prepare(std::unique_ptr<xImage> source) {
    GetWorkImageRegistry().SetDevice(SessionDevice());
    EndEngineSession();
    EngineRun r;
    r.source = std::move(source);
    if (!r.source) return r;
    r.record.reset(CreateFilterDataTab(r.source.get(), r.source->format == 5 ? 1 : 0));
    if (!r.record || !InitImagePyramid(r.record.get())) return r;
    // As detection hands over when it finds no face: the whole image only.
    r.faces = std::make_unique<FaceMap>(
        MakeWholeImageFaceMap(int32_t(r.source->width), int32_t(r.source->height)));
    SetFilterFaceMap(r.record.get(), r.faces.get());
    r.output.reset(CreateOutputImage(r.record.get()));
    return r;
}

EngineSettings With(std::initializer_list<std::pair<uint32_t, int32_t>> values) {
    EngineSettings s = EngineSettings::Defaults();
    for (auto [id, v] : values) s.SetValue(id, v);
    return s;
}

const Reports kFullRun = {{0, 5},   {5, 10},  {10, 20},  {20, 30},
                          {30, 40}, {40, 70}, {85, 100}, {100, 100}};

TEST(Pipeline, ProgressOfAFullRun) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    Reports reports;
    FilterResult res = r.Go(EngineSettings::Defaults(), nullptr, &reports);
    EXPECT_FALSE(res.Empty());
    EXPECT_EQ(res.width, 640);
    EXPECT_EQ(res.height, 480);
    EXPECT_EQ(res.is16Bit, 0);
    EXPECT_EQ(reports, kFullRun);
}

TEST(Pipeline, CancelBytesAndMissingPieces) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    {
        std::atomic<uint8_t> cancel{1};
        Reports reports;
        EXPECT_TRUE(r.Go(EngineSettings::Defaults(), &cancel, &reports).Empty());
        EXPECT_EQ(reports, (Reports{{0, 5}}));
    }
    {
        // A byte of 2 stops no kernel, but the first step that runs kernels reports it.
        std::atomic<uint8_t> cancel{2};
        Reports reports;
        EXPECT_TRUE(r.Go(EngineSettings::Defaults(), &cancel, &reports).Empty());
        EXPECT_EQ(reports, (Reports{{0, 5}, {5, 10}, {10, 20}, {20, 30}}));
    }
    {
        Reports reports;
        EXPECT_TRUE(RunAllFilters(EngineSettings::Defaults(), r.record.get(), nullptr, nullptr,
                                  [&](int a, int b) { reports.emplace_back(a, b); })
                        .Empty());
        EXPECT_EQ(reports, (Reports{{0, 5}}));
    }
    {
        // A record whose pyramid was never built fails at the pyramid step.
        std::unique_ptr<FilterDataTab> bare(CreateFilterDataTab(r.source.get(), 0));
        Reports reports;
        EXPECT_TRUE(RunAllFilters(EngineSettings::Defaults(), bare.get(), r.output.get(), nullptr,
                                  [&](int a, int b) { reports.emplace_back(a, b); })
                        .Empty());
        EXPECT_EQ(reports, (Reports{{0, 5}, {5, 10}, {10, 20}}));
    }
    auto small = test::NewImage(319, 4000, 1);
    EXPECT_EQ(CreateFilterDataTab(small.get(), 0), nullptr);
}

TEST(Pipeline, SameOutputForAnyThreadCountAndOnRepeatedRuns) {
    EngineRun r = Prepare(MakePortrait(700, 520, 1));
    ASSERT_TRUE(r.output);
    const EngineSettings s = With({{param::stvM, 10}, {param::qvBl, 6}, {param::st4V, 5}});
    std::unique_ptr<xImage> reference;
    for (uint32_t threads : {1u, 2u, std::max(2u, std::thread::hardware_concurrency())}) {
        r.record->device->threadCount = threads;
        EndEngineSession();  // no memos: every step recomputes with this thread count
        ASSERT_FALSE(r.Go(s).Empty());
        if (!reference) {
            reference = r.Snapshot();
        } else {
            EXPECT_TRUE(test::SamePixels(*reference, *r.output)) << threads << " threads";
        }
    }
    // A second run reuses the mask and edge maps through their memos.
    ASSERT_FALSE(r.Go(s).Empty());
    EXPECT_TRUE(test::SamePixels(*reference, *r.output));
}

TEST(Pipeline, CancelledRunLeavesNoStaleMemo) {
    EngineRun r = Prepare(MakePortrait(700, 520, 1));
    ASSERT_TRUE(r.output);
    const EngineSettings x = EngineSettings::Defaults();
    const EngineSettings y = With({{param::skSh, 140}, {param::stvB, 35}, {param::skSx, 20}});
    ASSERT_FALSE(r.Go(x).Empty());
    auto reference = r.Snapshot();
    // Cancel while the mask step runs, then while the edge step runs, each with new settings.
    for (int at : {20, 30}) {
        std::atomic<uint8_t> cancel{0};
        FilterResult cancelled = r.Go(y, &cancel, nullptr, [&](int from, int) {
            if (from == at) cancel = 1;
        });
        EXPECT_TRUE(cancelled.Empty());
        ASSERT_FALSE(r.Go(x).Empty());
        EXPECT_TRUE(test::SamePixels(*reference, *r.output)) << "cancelled at " << at;
    }
}

TEST(Pipeline, MatteViewsEndAfterTheMask) {
    for (int32_t format : {1, 5}) {
        EngineRun r = Prepare(MakePortrait(640, 480, format));
        ASSERT_TRUE(r.output);
        for (int32_t matte : {1, 2}) {
            Reports reports;
            FilterResult res = r.Go(With({{param::skSa, matte}}), nullptr, &reports);
            if (format == 5) {
                // The mask display is drawn on 8-bit pictures only: the mask step fails.
                EXPECT_TRUE(res.Empty()) << "matte " << matte;
                EXPECT_EQ(reports, (Reports{{0, 5}, {5, 10}, {10, 20}, {20, 30}}));
                continue;
            }
            ASSERT_FALSE(res.Empty()) << "format " << format << " matte " << matte;
            EXPECT_EQ(reports,
                      (Reports{{0, 5}, {5, 10}, {10, 20}, {20, 30}, {30, 40}, {100, 100}}));
            // The background (no skin) shows the matte itself.
            const int full = format == 1 ? 255 : 65535;
            const int corner = test::Channel(*r.output, 60, 5, 1);
            if (matte == 1) {
                EXPECT_GT(corner, full * 9 / 10);
            } else {
                EXPECT_LT(corner, full / 10);
            }
        }
    }
}

TEST(Pipeline, FourChannelInputFailsInsteadOfReturningUnwrittenPixels) {
    auto source = test::NewImage(640, 480, 0);
    ASSERT_TRUE(source);
    for (size_t y = 0; y < 480; ++y) std::memset(test::Row(*source, y), 128, 640 * 4);
    EngineRun r = Prepare(std::move(source));
    ASSERT_TRUE(r.output);
    Reports reports;
    EXPECT_TRUE(r.Go(EngineSettings::Defaults(), nullptr, &reports).Empty());
    EXPECT_EQ(reports.back(), (std::pair<int, int>{40, 70}));
}

TEST(Pipeline, SixteenBitInput) {
    EngineRun r = Prepare(MakePortrait(640, 480, 5));
    ASSERT_TRUE(r.output);
    FilterResult res = r.Go(EngineSettings::Defaults());
    ASSERT_FALSE(res.Empty());
    EXPECT_EQ(res.is16Bit, 1);
    EXPECT_LT(test::MaxDifference(*r.source, *r.output), 65535 / 4);
}

TEST(Pipeline, ZeroStrengthsKeepTheImage) {
    for (int32_t format : {1, 5}) {
        EngineRun r = Prepare(MakePortrait(640, 480, format));
        ASSERT_TRUE(r.output);
        const EngineSettings zero = With({{param::stnS, 0},
                                          {param::stnU, 0},
                                          {param::skEe, 0},
                                          {param::stlF, 0},
                                          {param::stvB, 0}});
        ASSERT_FALSE(r.Go(zero).Empty());
        const int tolerance = format == 1 ? 1 : 257;  // one 8-bit level
        EXPECT_LE(test::MaxDifference(*r.source, *r.output), tolerance) << "format " << format;
    }
}

TEST(Pipeline, SmoothingLowersSkinDetailAndKeepsEdges) {
    EngineRun r = Prepare(MakePortrait(800, 600, 1));
    ASSERT_TRUE(r.output);
    // Skin: the middle of the face ellipse, whose blotches are some 6 pixels across.
    const double before = test::DetailEnergy(*r.source, 330, 250, 470, 350, 8);
    struct Case {
        EngineSettings settings;
        double atMost;  // share of the detail energy left
    } cases[] = {{EngineSettings::Defaults(), 0.75},
                 {With({{param::stvB, 40},
                        {param::stvN, 10},
                        {param::stvO, 20},
                        {param::stvP, 20},
                        {param::stnU, 30}}),
                  0.5}};
    for (const Case& c : cases) {
        ASSERT_FALSE(r.Go(c.settings).Empty());
        const double after = test::DetailEnergy(*r.output, 330, 250, 470, 350, 8);
        EXPECT_LT(after, before * c.atMost) << before << " -> " << after;
        // A dark stripe of the background keeps its contrast to its surroundings.
        for (size_t x : {20, 60})
            EXPECT_NEAR(test::Channel(*r.output, x, 300, 1), test::Channel(*r.source, x, 300, 1),
                        2);
    }
}

TEST(Pipeline, ConcurrentRunsDoNotOverlap) {
    EngineRun a = Prepare(MakePortrait(640, 480, 1, 11));
    EngineRun b;
    b.source = MakePortrait(640, 480, 1, 23);
    b.record.reset(CreateFilterDataTab(b.source.get(), 0));
    ASSERT_TRUE(a.output && b.record && InitImagePyramid(b.record.get()));
    b.faces = std::make_unique<FaceMap>(MakeWholeImageFaceMap(640, 480));
    SetFilterFaceMap(b.record.get(), b.faces.get());
    b.output.reset(CreateOutputImage(b.record.get()));
    const EngineSettings s = With({{param::stvM, 12}});
    ASSERT_FALSE(a.Go(s).Empty());
    auto refA = a.Snapshot();
    ASSERT_FALSE(b.Go(s).Empty());
    auto refB = b.Snapshot();
    bool okA = true, okB = true;
    std::thread ta([&] {
        for (int k = 0; k < 3; ++k)
            okA = okA && !a.Go(s).Empty() && test::SamePixels(*refA, *a.output);
    });
    std::thread tb([&] {
        for (int k = 0; k < 3; ++k)
            okB = okB && !b.Go(s).Empty() && test::SamePixels(*refB, *b.output);
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(Pipeline, FacesWithAndWithoutFeatureMasks) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    FaceMap faces = MakeWholeImageFaceMap(640, 480);
    FaceRecord& face = faces[0];
    face.id = 0;
    face.box = face.marginBox = FaceBox{220, 120, 420, 360};
    face.levelFactor = 1.2f;
    FaceFeatureMap features;
    ASSERT_TRUE(SetFilterFaceMap(r.record.get(), &faces));
    ASSERT_TRUE(SetFilterFeatureMap(r.record.get(), &features));
    // No feature entry at all: the masks read as absent.
    ASSERT_TRUE(InitMask(r.record.get()));
    ASSERT_FALSE(r.Go(With({{param::stlI, 80}, {param::stlR, 50}})).Empty());
    ASSERT_FALSE(r.Go(EngineSettings::Defaults()).Empty());

    // A face with its skin mask (class 1) is measured; the whole image takes the face's colour.
    // The mask covers only part of the box: samples beyond it read as outside the mask.
    auto mask = std::shared_ptr<xImage>(test::NewImage(60, 50, 10).release());
    for (size_t y = 0; y < 50; ++y) std::memset(test::Row(*mask, y), 255, 60);
    features[0][1].image = mask;
    ASSERT_TRUE(InitMask(r.record.get()));
    ASSERT_TRUE(r.record->stats.count(0));
    const MaskColorSettings& m = r.record->stats[0][0];
    EXPECT_GE(m.latitude, 60);
    EXPECT_LE(m.latitude, 100);
    EXPECT_LT(m.hue, 140);  // skin-coloured: a reddish hue
    EXPECT_EQ(r.record->stats[-1].at(0).hue, m.hue);
    EXPECT_EQ(faces[0].auxMap.at(0).hue, m.hue);
    // New face data: the mask and edge maps of the earlier run must not be taken over.
    ASSERT_FALSE(r.Go(EngineSettings::Defaults()).Empty());
    auto afterNewFaces = r.Snapshot();
    EndEngineSession();
    ASSERT_FALSE(r.Go(EngineSettings::Defaults()).Empty());
    EXPECT_TRUE(test::SamePixels(*afterNewFaces, *r.output));
}

// Skin colours are measured without skin masks too: the whole image when no face was found
// (its settings go to the whole-image entry), and a face without a skin mask as though its mask
// were empty.
TEST(Pipeline, SkinColoursWithoutSkinMasks) {
    // One colour (224, 172, 140) over the whole picture: a single histogram bin (hue 16,
    // saturation 18, tone 27) measured at 8 and at 16 bits.
    for (int32_t format : {1, 5}) {
        SCOPED_TRACE(format);
        auto source = test::NewImage(600, 400, format);
        ASSERT_TRUE(source);
        for (size_t y = 0; y < 400; ++y)
            for (size_t x = 0; x < 600; ++x) {
                uint8_t* row = test::Row(*source, y);
                if (format == 1) {
                    row[3 * x] = 140, row[3 * x + 1] = 172, row[3 * x + 2] = 224;
                } else {
                    auto* p = reinterpret_cast<uint16_t*>(row) + 3 * x;
                    p[0] = 224 * 257, p[1] = 172 * 257, p[2] = 140 * 257;
                }
            }
        EngineRun r = Prepare(std::move(source));
        ASSERT_TRUE(r.output);
        FaceFeatureMap none;
        ASSERT_TRUE(SetFilterFeatureMap(r.record.get(), &none));
        ASSERT_TRUE(InitMask(r.record.get()));
        ASSERT_EQ(r.record->stats.size(), 1u);
        ASSERT_TRUE(r.record->stats[-1].count(0));
        const MaskColorSettings& m = r.record->stats[-1][0];
        EXPECT_EQ((std::vector<int32_t>{m.hue, m.saturation, m.tone, m.latitude, m.hueSpread,
                                        m.tonalSpread}),
                  (std::vector<int32_t>{115, 56, 86, 71, 100, 50}));
        ASSERT_TRUE((*r.faces)[-1].auxMap.count(0));
        EXPECT_EQ((*r.faces)[-1].auxMap.at(0).tone, 86);
    }

    // A face whose parsing gave no skin mask measures as one whose skin mask is empty.
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    FaceMap faces = MakeWholeImageFaceMap(640, 480);
    FaceRecord& face = faces[0];
    face.id = 0;
    face.box = face.marginBox = FaceBox{220, 120, 420, 360};
    FaceFeatureMap features;
    ASSERT_TRUE(SetFilterFaceMap(r.record.get(), &faces));
    ASSERT_TRUE(SetFilterFeatureMap(r.record.get(), &features));
    ASSERT_TRUE(InitMask(r.record.get()));
    ASSERT_TRUE(r.record->stats[0].count(0));
    const MaskColorSettings without = r.record->stats[0][0];
    EXPECT_EQ(r.record->stats[-1].at(0).hue, without.hue);
    EXPECT_FALSE(r.record->stats.count(1));
    auto empty = std::shared_ptr<xImage>(test::NewImage(100, 120, 10).release());
    for (size_t y = 0; y < 120; ++y) std::memset(test::Row(*empty, y), 0, 100);
    features[0][1].image = empty;
    ASSERT_TRUE(InitMask(r.record.get()));
    const MaskColorSettings& withEmpty = r.record->stats[0].at(0);
    EXPECT_EQ(
        (std::vector<int32_t>{without.hue, without.saturation, without.tone, without.latitude}),
        (std::vector<int32_t>{withEmpty.hue, withEmpty.saturation, withEmpty.tone,
                              withEmpty.latitude}));
}

// Without a face map (none handed over, or an empty one) the face tables cannot be built: the
// run fails at the smoothing step. The mask display, which ends before it, is still drawn.
TEST(Pipeline, NoFaceMapFailsAtTheSmoothing) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    FaceMap empty;
    for (FaceMap* faces : {static_cast<FaceMap*>(nullptr), &empty}) {
        SCOPED_TRACE(faces ? "empty map" : "no map");
        ASSERT_TRUE(SetFilterFaceMap(r.record.get(), faces));
        EXPECT_TRUE(InitMask(r.record.get()));
        Reports reports;
        EXPECT_TRUE(r.Go(EngineSettings::Defaults(), nullptr, &reports).Empty());
        EXPECT_EQ(reports, (Reports{{0, 5}, {5, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 70}}));
        EXPECT_FALSE(r.Go(With({{param::skSa, 1}})).Empty());
    }
    // Handed a map again, the run succeeds.
    ASSERT_TRUE(SetFilterFaceMap(r.record.get(), r.faces.get()));
    EXPECT_FALSE(r.Go(EngineSettings::Defaults()).Empty());
}

// One face with a skin mask on a 640 x 480 portrait, handed over to the record.
struct OneFace {
    explicit OneFace(FilterDataTab* record) : record(record) {
        faces = MakeWholeImageFaceMap(640, 480);
        FaceRecord& face = faces[0];
        face.id = 0;
        face.box = face.marginBox = FaceBox{220, 120, 420, 360};
        face.levelFactor = 1.2f;
        mask = std::shared_ptr<xImage>(test::NewImage(100, 120, 10).release());
        for (size_t y = 0; y < 120; ++y) std::memset(test::Row(*mask, y), y < 100 ? 255 : 0, 100);
        features[0][1].image = mask;
        HandOver();
    }
    // As the preview does before every run.
    void HandOver() {
        SetFilterFaceMap(record, &faces);
        SetFilterFeatureMap(record, &features);
    }
    FilterDataTab* record;
    FaceMap faces;
    FaceFeatureMap features;
    std::shared_ptr<xImage> mask;
};

TEST(Pipeline, KeptStepResultsGiveTheRunFromScratchForEverySetting) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    OneFace face(r.record.get());
    ASSERT_TRUE(InitMask(r.record.get()));
    // Sharpness, softness and a tone change on: both the smoothing and the enhancements run.
    const EngineSettings base = With({{param::stvM, 10}, {param::qvBl, 6}, {param::st4V, 5}});
    // Every setting in turn moved a third of its range and back.
    std::vector<std::pair<std::string, EngineSettings>> moves;
    for (const EngineSetting& e : base.Entries()) {
        if (e.maximum <= e.minimum) continue;
        const int32_t step = (e.maximum - e.minimum) / 3 + 1;
        EngineSettings moved = base;
        moved.SetValue(e.key, e.current <= e.maximum - step ? e.current + step : e.minimum);
        const uint32_t id = ParamIdOfKey(e.key);
        std::string name;
        for (int shift : {24, 16, 8, 0}) name.push_back(char((id >> shift) & 0xFF));
        name.push_back('/');
        name.append(std::to_string(MaskColorIndexOf(e.key)));
        moves.emplace_back(name + " moved", moved);
        moves.emplace_back(name + " back", base);
    }
    std::vector<std::unique_ptr<xImage>> expected;
    for (const auto& [name, s] : moves) {
        EndEngineSession();  // from scratch: no memo, no kept output
        ASSERT_FALSE(r.Go(s).Empty()) << name;
        expected.push_back(r.Snapshot());
    }
    r.record->keepSmoothed = true;
    for (size_t i = 0; i < moves.size(); ++i) {
        face.HandOver();
        ASSERT_FALSE(r.Go(moves[i].second).Empty()) << moves[i].first;
        EXPECT_TRUE(test::SamePixels(*expected[i], *r.output)) << moves[i].first;
    }
    // The enhancement settings alone started from the kept smoothing.
    EXPECT_GE(r.record->smoothedReuses, 8u);

    // Face data changed in place and handed over again is new face data.
    const uint64_t generation = r.record->faceGeneration;
    face.HandOver();
    EXPECT_EQ(r.record->faceGeneration, generation);
    for (auto change : std::vector<std::function<void()>>{
             [&] { face.faces[0].levelFactor = 0.7f; },
             [&] { std::memset(test::Row(*face.mask, 30), 90, 100); }}) {
        ASSERT_FALSE(r.Go(base).Empty());
        change();
        face.HandOver();
        EXPECT_GT(r.record->faceGeneration, generation);
        ASSERT_FALSE(r.Go(base).Empty());
        auto kept = r.Snapshot();
        EndEngineSession();
        r.record->smoothedKey.clear();
        ASSERT_FALSE(r.Go(base).Empty());
        EXPECT_TRUE(test::SamePixels(*kept, *r.output));
    }
}

TEST(Pipeline, ValueListSettingsAreValidatedOnEntry) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    // A list as a hand-edited file could leave it: values far outside their ranges, keys missing.
    CSDKValueList list;
    auto entry = [&](uint32_t id, int32_t value) {
        const EngineParamInfo* info = FindEngineParam(id);
        CSDKValue v(id, u"", u"", u"", info->minimum, info->maximum, info->defaultValue,
                    info->scaleA, info->scaleB, 0, 2, 2, -1, u"", 0);
        v.values[-1] = value;
        list.Add(v);
    };
    entry(param::stvB, 999999);
    entry(param::stnU, -50);
    entry(param::stlI, 2147483647);
    entry(param::stnP, 2147483647);
    const EngineSettings s = EngineSettingsFromValueList(list);
    EXPECT_EQ(s.GetPlain(param::stvB), 40);
    EXPECT_EQ(s.GetPlain(param::stnU), 0);
    EXPECT_EQ(s.GetPlain(param::stlI), 100);
    EXPECT_FALSE(RunAllFilters(&list, r.record.get(), r.output.get(), nullptr, {}).Empty());
    // The result equals that of the clamped settings.
    auto clamped = r.Snapshot();
    ASSERT_FALSE(r.Go(s).Empty());
    EXPECT_TRUE(test::SamePixels(*clamped, *r.output));
    EXPECT_TRUE(RunAllFilters(static_cast<const CSDKValueList*>(nullptr), r.record.get(),
                              r.output.get(), nullptr, {})
                    .Empty());
}

TEST(Pipeline, HalfSizeColourCopyAndOutputImages) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    std::unique_ptr<xImage> half(ConvertAllToBGR24(r.record.get()));
    ASSERT_TRUE(half);
    EXPECT_EQ(half->format, 1);
    EXPECT_EQ(half->width, 320u);
    EXPECT_EQ(half->height, 241u);
    // The middle of the face keeps its colour within rounding.
    EXPECT_NEAR(test::Channel(*half, 160, 120, 0), test::Channel(*r.source, 320, 240, 0), 16);
    EXPECT_EQ(ConvertAllToBGR24(nullptr), nullptr);

    auto planar = test::NewImage(400, 400, 6);
    std::unique_ptr<FilterDataTab> record(CreateFilterDataTab(planar.get(), 1));
    ASSERT_TRUE(record);
    std::unique_ptr<xImage> out(CreateOutputImage(record.get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, 6);
    EXPECT_EQ(out->stride, planar->stride);  // written in the input's layout
    EXPECT_EQ(CreateOutputImage(nullptr), nullptr);
}

TEST(Pipeline, WorkImagesThatCannotBeMadeFailTheRun) {
    EngineRun r = Prepare(MakePortrait(640, 480, 1));
    ASSERT_TRUE(r.output);
    ASSERT_FALSE(r.Go(EngineSettings::Defaults()).Empty());
    // Without a device for work images nothing can be allocated: every step that needs a new
    // image fails, and the run reports it instead of handing back unwritten pixels.
    EndEngineSession();
    GetWorkImageRegistry().SetDevice(nullptr);
    Reports reports;
    EXPECT_TRUE(r.Go(EngineSettings::Defaults(), nullptr, &reports).Empty());
    EXPECT_EQ(reports.back(), (std::pair<int, int>{20, 30}));
    EXPECT_FALSE(GetWorkImageRegistry().HasEntry(NumberedName(u"maskhalf", 0)));
    GetWorkImageRegistry().SetDevice(SessionDevice());
    EXPECT_FALSE(r.Go(EngineSettings::Defaults()).Empty());
}

// Planar inputs (8-bit and 16-bit, with and without alpha) retouch like interleaved ones.
TEST(Pipeline, PlanarInputsMatchInterleaved) {
    for (int32_t format : {2, 3, 6, 7}) {
        const bool wide = format >= 6;
        auto interleaved = MakePortrait(640, 480, wide ? 5 : 1);
        auto planar = test::NewImage(640, 480, format);
        ASSERT_TRUE(planar);
        auto channels = [](xImage& image, size_t y) {
            const std::vector<parallel_sdk::KernelArg> args = {
                parallel_sdk::KernelArg::FromBuffer(image.buffer)};
            return ArgChannels<uint8_t>(args, 0, int32_t(y));
        };
        for (size_t y = 0; y < 480; ++y) {
            const auto row = channels(*planar, y);
            ASSERT_TRUE(row);
            for (size_t x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint8_t* plane = c == 0 ? row.r : c == 1 ? row.g : row.b;
                    const int v = test::Channel(*interleaved, x, y, c);
                    if (wide) {
                        reinterpret_cast<uint16_t*>(plane)[x] = uint16_t(v);
                    } else {
                        plane[x] = uint8_t(v);
                    }
                }
            if (row.a) std::memset(row.a, 255, wide ? 1280 : 640);
        }
        EngineRun ref = Prepare(std::move(interleaved));
        ASSERT_FALSE(ref.Go(EngineSettings::Defaults()).Empty());
        auto want = ref.Snapshot();
        EngineRun r = Prepare(std::move(planar));
        ASSERT_TRUE(r.output);
        ASSERT_FALSE(r.Go(EngineSettings::Defaults()).Empty()) << format;
        int worst = 0;
        for (size_t y = 0; y < 480; y += 7) {
            const auto row = channels(*r.output, y);
            for (size_t x = 0; x < 640; x += 5)
                for (int c = 0; c < 3; ++c) {
                    const uint8_t* plane = c == 0 ? row.r : c == 1 ? row.g : row.b;
                    const int got = wide ? reinterpret_cast<const uint16_t*>(plane)[x] : plane[x];
                    worst = std::max(worst, std::abs(got - test::Channel(*want, x, y, c)));
                }
        }
        EXPECT_LE(worst, wide ? 257 : 1) << "format " << format;
        // The mask display is drawn on 8-bit pictures only.
        EXPECT_EQ(r.Go(With({{param::skSa, 1}})).Empty(), wide) << format;
    }
}

}  // namespace
}  // namespace sk
