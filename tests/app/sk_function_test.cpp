#include "app/sk_function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "app/image_file.h"
#include "app/standalone_application.h"
#include "compute/device.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"
#include "kernels/face_map.h"
#include "kernels/kernel_registry.h"

using namespace sk;

namespace {

struct EngineLog {
    std::mutex mutex;
    int runs = 0;
    std::vector<int32_t> mattes;  // skSa of each run's values
    std::vector<bool> hadCancel;
    std::vector<xImage*> outputs;
    int detections = 0;
    int extractions = 0;
};

class FakeTab : public FilterTab {};

class FakeEngine : public FilterEngine {
  public:
    explicit FakeEngine(EngineLog& log) : log_(log) {}
    std::unique_ptr<parallel_sdk::x_device> CreateDevice() override {
        return std::unique_ptr<parallel_sdk::x_device>(CreateKernelDevice(u"SKLR"));
    }
    void SetWorkImageDevice(parallel_sdk::x_device*) override {}
    void ClearWorkImages() override {}
    std::unique_ptr<FilterTab> CreateTab(xImage* input, bool) override {
        if (!input || input->width < 320 || input->height < 320) return nullptr;
        input_ = input;
        return std::make_unique<FakeTab>();
    }
    bool InitImagePyramid(FilterTab&) override { return true; }
    std::unique_ptr<xImage> CreateOutputImage(FilterTab&) override {
        auto out = std::make_unique<xImage>(input_->device, nullptr, nullptr);
        out->CreateOwned(input_->width, input_->height, input_->format, true, true);
        return out;
    }
    bool SetFaceMaps(FilterTab&, FaceMap* map, FaceFeatureMap*) override {
        faces = map;
        return true;
    }
    bool InitMask(FilterTab&, MaskStats& stats) override {
        stats = stats_;
        return true;
    }
    bool SetMaskColorStats(FilterTab&, const MaskStats&) override { return true; }
    std::unique_ptr<xImage> ConvertToBGR24(FilterTab&) override {
        auto out = std::make_unique<xImage>(input_->device, nullptr, nullptr);
        out->CreateOwned(input_->width / 2, input_->height / 2, 1, true, true);
        return out;
    }
    bool RunAllFilters(const CSDKValueList& values, FilterTab&, xImage* output,
                       std::atomic<uint8_t>* cancel, const EngineProgress& progress) override {
        runCancel = cancel;
        if (gate) gate();
        progress(0, 50);
        progress(50, 100);
        std::lock_guard lock(log_.mutex);
        ++log_.runs;
        log_.mattes.push_back(values.GetValue(ParamIdOf("skSa")));
        log_.hadCancel.push_back(cancel != nullptr);
        log_.outputs.push_back(output);
        return succeed;
    }
    MaskStats stats_;
    bool succeed = true;
    std::function<void()> gate;  // called as a run starts, on the queue's worker
    FaceMap* faces = nullptr;    // the faces the runs read
    std::atomic<uint8_t>* runCancel = nullptr;  // the running run's cancel byte

  private:
    EngineLog& log_;
    xImage* input_ = nullptr;
};

class FakeDetection : public FaceDetection {
  public:
    explicit FakeDetection(EngineLog& log) : log_(log) {}
    void LoadModels(parallel_sdk::x_device*) override {}
    bool DetectFaces(const ks::fd::api::DetectionInput& input, int32_t, FaceMap& faces) override {
        ++log_.detections;
        faces[-1].id = -1;
        faces[0].id = 0;
        faces[0].marginBox = {10, 10, 110, 130};
        EXPECT_EQ(input.width * 2, input.sourceWidth);
        return true;
    }
    void ExtractFeatures(const ks::fd::api::DetectionInput& input, FaceMap&,
                         FaceFeatureMap& features, const FeaturesMade&,
                         const PersonMade&) override {
        ++log_.extractions;
        if (outOfMemory) throw std::bad_alloc();
        features[-1][kPersonMaskKey];  // no mask image: nothing to blur
        if (!partMasks) return;
        // Face 0: an eye (group 6) and its skin (group 1), each a 2-pixel line across a
        // 200 x 200 mask.
        for (int32_t group : {1, 6}) {
            auto mask = std::make_shared<xImage>(input.device, nullptr, nullptr);
            ASSERT_TRUE(mask->CreateOwned(200, 200, 10, true, true));
            for (int64_t y = 0; y < 200; ++y) {
                uint8_t* row = mask->buffer->RowPointer(y);
                std::fill(row, row + 200, uint8_t(y == 100 || y == 101 ? 255 : 0));
            }
            features[0][group].image = mask;
        }
    }
    bool partMasks = false;
    bool outOfMemory = false;  // the feature maps' jobs run out of memory
    void RefineFeatures(FaceFeatureMap&, FaceMap&) override {}

  private:
    EngineLog& log_;
};

// An application over one 8-bit picture of the given size.
class PictureApp : public CApplication {
  public:
    PictureApp(size_t w, size_t h) : device_(parallel_sdk::CreateCpuDevice("test")) {
        picture_ = std::make_unique<xImage>(device_.get(), nullptr, nullptr);
        picture_->CreateOwned(w, h, 1, true, true);
    }
    ~PictureApp() override { DestroyFunction(); }
    std::unique_ptr<xImage> GetSourceImage() override {
        if (picture_->width < 320 || picture_->height < 320) return nullptr;
        auto view = std::make_unique<xImage>(device_.get(), nullptr, nullptr);
        return view->ShareFrom(picture_.get()) ? std::move(view) : nullptr;
    }
    void ReportProgress(int done, int total) override { reported.push_back(done); }
    std::vector<int> reported;

  private:
    std::unique_ptr<parallel_sdk::x_device> device_;
    std::unique_ptr<xImage> picture_;
};

struct Fixture {
    EngineLog log;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(log);
    std::shared_ptr<FakeDetection> detection = std::make_shared<FakeDetection>(log);
    PictureApp app;
    CSKFunction* function = nullptr;

    explicit Fixture(size_t w = 400, size_t h = 400) : app(w, h) {
        auto f = std::make_unique<CSKFunction>(&app, engine, detection);
        function = f.get();
        app.Initialise(std::move(f));
    }
    CSDKValueList& values() { return *app.GetSession().GetValueList(); }
};

}  // namespace

TEST(FilterFunction, QueuesARunOnlyWhenTheSettingsChanged) {
    Fixture fx;
    ASSERT_TRUE(fx.function->StartSession(true));
    FilterProgressSink sink;
    EXPECT_TRUE(fx.function->QueueFilterRun(&sink));   // first run of a session
    EXPECT_FALSE(fx.function->QueueFilterRun(&sink));  // nothing changed
    // Changing only an entry's current index counts as a change.
    CSDKValue& entry = fx.values()[5];
    entry.currentIndex = 3;
    EXPECT_TRUE(fx.function->QueueFilterRun(&sink));
    fx.function->EndSession();  // joins the worker
    std::lock_guard lock(fx.log.mutex);
    EXPECT_GE(fx.log.runs, 1);
    EXPECT_TRUE(fx.log.hadCancel.back());  // interactive runs can be cancelled
    EXPECT_EQ(sink.progress.load(), -1);
}

// The window's progress sink dies with the window while its last run may still go on: once
// forgotten, the run reports nowhere (a report into it would write into a dead stack frame).
TEST(FilterFunction, AForgottenProgressSinkIsNeverWrittenAgain) {
    Fixture fx;
    ASSERT_TRUE(fx.function->StartSession(true));
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    fx.engine->gate = [&started, released] {
        started.set_value();
        released.wait();
    };
    FilterProgressSink sink;
    ASSERT_TRUE(fx.function->QueueFilterRun(&sink));
    started.get_future().wait();
    fx.function->ForgetProgressSink(&sink);
    sink.progress.store(12345);
    release.set_value();
    while (!fx.function->IsResultReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fx.function->EndSession();  // joins the queue's worker after its last report
    EXPECT_EQ(sink.progress.load(), 12345);
    EXPECT_EQ(sink.changed.load(), 0);
}

TEST(FilterFunction, BatchRunsEveryTimeWithoutMatteIntoTheWorkingImage) {
    Fixture fx;
    fx.values().SetValue(ParamIdOf("skSa"), 1);
    fx.function->SetBatchMode(true);
    ASSERT_TRUE(fx.function->RunOnCurrentImage(true));
    ASSERT_TRUE(fx.function->RunOnCurrentImage(false));  // unchanged settings still run
    std::lock_guard lock(fx.log.mutex);
    ASSERT_EQ(fx.log.runs, 2);
    EXPECT_EQ(fx.log.mattes, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(fx.log.hadCancel, (std::vector<bool>{false, false}));
    EXPECT_EQ(fx.log.outputs[0], fx.function->GetWorkingImage());
    EXPECT_EQ(fx.values().GetValue(ParamIdOf("skSa")), 1);  // the session keeps its value
    EXPECT_EQ(fx.app.reported, (std::vector<int>{50, 100, 50, 100}));
}

TEST(FilterFunction, AFailedBatchRunIsNotReportedAsSuccess) {
    Fixture fx;
    fx.engine->succeed = false;
    fx.function->SetBatchMode(true);
    EXPECT_FALSE(fx.function->RunOnCurrentImage(true));
}

TEST(FilterFunction, SmallPicturesGiveNoSession) {
    Fixture fx(319, 4000);
    EXPECT_FALSE(fx.function->StartSession(true));
    EXPECT_FALSE(fx.function->QueueFilterRun(nullptr));
    Fixture ok(320, 320);
    EXPECT_TRUE(ok.function->StartSession(true));
    // Outside batch mode the window's tiled view of the working picture exists.
    ASSERT_NE(ok.function->GetViewImage(), nullptr);
    EXPECT_EQ(ok.function->GetViewImage()->width, 320);
    ok.function->SetBatchMode(true);
    EXPECT_TRUE(ok.function->StartSession(true));
    EXPECT_EQ(ok.function->GetViewImage(), nullptr);
}

TEST(FilterFunction, FacesAreDetectedOncePerPicture) {
    Fixture fx;
    fx.function->BeginSession();
    fx.function->BeginSession();
    EXPECT_EQ(fx.log.detections, 1);
    EXPECT_EQ(fx.app.GetFaceMap().size(), 2u);
    EXPECT_EQ(fx.log.extractions, 1);
    // The batch restarts the session on the same picture with the same faces: it takes the
    // feature masks and statistics the first session derived instead of deriving them again.
    fx.engine->stats_[-1][0] = {1, 2, 3, 4, 5, 6};  // what a new measurement would give
    fx.function->SetBatchMode(true);
    fx.function->RunOnCurrentImage(true);
    EXPECT_EQ(fx.log.detections, 1);
    EXPECT_EQ(fx.log.extractions, 1);
    EXPECT_EQ(fx.app.GetFaceFeatureMap().count(-1), 1u);
    EXPECT_TRUE(fx.function->GetMaskStats().empty());
    // Changed faces, or a released session, derive again.
    fx.app.GetFaceMap()[0].marginBox.x2 += 2;
    fx.function->RunOnCurrentImage(true);
    EXPECT_EQ(fx.log.extractions, 2);
    EXPECT_EQ(fx.function->GetMaskStats(), fx.engine->stats_);
    fx.function->ReleaseSession();
    fx.function->RunOnCurrentImage(true);
    EXPECT_EQ(fx.log.extractions, 3);
    EXPECT_EQ(fx.log.detections, 1);
}

// Feature maps whose jobs run out of memory: the mask blurs waiting for them stop, the batch's
// session start fails with the shortage (the run names it), and the window's session ends
// without a working picture instead of ending the program.
TEST(FilterFunction, FeatureMapsWithoutMemoryFailTheSessionStart) {
    Fixture fx;
    fx.detection->outOfMemory = true;
    fx.function->SetBatchMode(true);
    EXPECT_THROW(fx.function->StartSession(false), std::bad_alloc);
    fx.function->SetBatchMode(false);
    fx.app.GetFaceFeatureMap().clear();
    EXPECT_NO_THROW(fx.function->BeginSession());
    EXPECT_EQ(fx.log.extractions, 2);
    EXPECT_EQ(fx.function->GetWorkingImage(), nullptr);
    EXPECT_FALSE(fx.function->QueueFilterRun(nullptr));
}

TEST(FilterFunction, FacePartsKeepTheirFullValueThroughTheFeathering) {
    Fixture fx;
    fx.detection->partMasks = true;
    fx.function->BeginSession();
    auto row = [&](int32_t group, int64_t y) {
        const xImage* m = fx.app.GetFaceFeatureMap()[0][group].image.get();
        return m ? m->buffer->RowPointer(y)[100] : -1;
    };
    // The eye keeps 255 on its line and is feathered around it; skin is only blurred.
    EXPECT_EQ(row(6, 100), 255);
    EXPECT_EQ(row(6, 101), 255);
    EXPECT_GT(row(6, 103), 0);
    EXPECT_LT(row(6, 103), 255);
    EXPECT_EQ(row(6, 120), 0);
    EXPECT_GT(row(1, 100), 0);
    EXPECT_LT(row(1, 100), 128);
}

TEST(FilterFunction, AutoMaskSettingsPerMaskColour) {
    Fixture fx;
    fx.engine->stats_[-1][0] = {11, 12, 13, 14, 15, 16};
    fx.engine->stats_[-1][1] = {21, 22, 23, 24, 25, 26};
    // A second mask colour's entries exist only when added; its sample value shows the copy.
    CSDKValue extra = *fx.values().Find(ParamIdOf("skSh"));
    extra.key = MaskColorKey(ParamIdOf("skSh"), 1);
    fx.values().Add(extra);
    fx.values().Find(ParamIdOf("skMn"))->ValueSlot(-1) = 1;  // "Auto"
    fx.function->BeginSession();
    EXPECT_EQ(fx.values().Find(ParamIdOf("skSh"))->GetDefaultValue(), 11);
    EXPECT_EQ(fx.values().Find(ParamIdOf("skLw"))->GetDefaultValue(), 16);
    EXPECT_EQ(fx.values().Find(ParamIdOf("skSb"))->GetDefaultValue(), 100);
    EXPECT_EQ(fx.values().Find(MaskColorKey(ParamIdOf("skSh"), 1))->GetDefaultValue(), 21);
    EXPECT_EQ(fx.values().Find(MaskColorKey(ParamIdOf("skSs"), 1)), nullptr);  // not created
    EXPECT_EQ(fx.function->GetDetectedMaskValue(-1, 0, ParamIdOf("zzzz")), 0);
    EXPECT_EQ(fx.function->GetDetectedMaskValue(7, 3, ParamIdOf("skSb")), 100);
    EXPECT_EQ(fx.function->GetDetectedMaskValue(7, 3, ParamIdOf("skSh")), 0);
}

TEST(FilterFunction, WorkerThreadCountFromThePreference) {
    Fixture fx;
    fx.app.SetPreference(ParamIdOf("prTc"), 6);
    fx.function->BeginSession();
    EXPECT_EQ(fx.function->GetWorkerThreadCount(), 6);
    fx.app.SetPreference(ParamIdOf("prTc"), 0);
    fx.function->BeginSession();
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(fx.function->GetWorkerThreadCount(), (hw == 0 || hw > 8) ? 2 : hw);
}

TEST(FilterFunction, PresetWithoutWindowCopiesOnlyItsEntries) {
    Fixture fx;
    const int32_t before = fx.values()[3].GetValue();
    CSDKValueDataList preset;
    CSDKValueData d;
    d.key = fx.values()[4].key;
    d.values = {{-1, fx.values()[4].maximum}};
    preset.Add(d);
    fx.function->ApplyPreset(preset);
    EXPECT_EQ(fx.values()[4].GetValue(), fx.values()[4].maximum);
    EXPECT_EQ(fx.values()[3].GetValue(), before);
}

// A whole-image mask cut down to its part that is not 0 reads the same everywhere, also past its
// edges, as the whole mask (the engine reads a mask pixel for each 2 x 2 picture pixels and
// repeats the edge pixels outside).
TEST(FeatureMaskCut, ReadsAsTheWholeMask) {
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("test"));
    struct Case {
        const char* what;
        int x0, y0, x1, y1;  // the part set to non-zero values (empty: none)
        size_t keptWidth, keptHeight;
        int width = 40;  // of the whole mask, 30 rows high
    };
    const Case cases[] = {
        {"zeros", 0, 0, 0, 0, 1, 1},
        {"inside", 10, 12, 20, 15, 12, 5},
        {"at the top left", 0, 0, 5, 4, 6, 5},
        {"at the bottom right", 30, 20, 40, 30, 11, 11},
        {"everywhere", 0, 0, 40, 30, 40, 30},
        // Rows wider than the 32 bytes that are passed over at a time.
        {"one pixel past the first blocks", 70, 3, 71, 4, 3, 3, 100},
        {"across blocks", 31, 5, 65, 9, 36, 6, 100},
        {"at the right edge of a wide mask", 90, 0, 100, 2, 11, 3, 100},
        {"wide zeros", 0, 0, 0, 0, 1, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sk::FaceFeatureMap whole, cut;
        auto& a = whole[3][7];
        a.image = std::make_shared<xImage>(device.get(), nullptr, nullptr);
        ASSERT_TRUE(a.image->CreateOwned(size_t(c.width), 30, 10, true, true));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < c.width; ++x)
                a.image->buffer->RowPointer(y)[x] = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1
                                                        ? uint8_t(1 + (x * 7 + y) % 250)
                                                        : 0;
        a.faceLocal = false;
        cut = whole;
        auto& b = cut[3][7];  // the same mask in an image of its own
        b.image = std::make_shared<xImage>(device.get(), nullptr, nullptr);
        ASSERT_TRUE(b.image->CreateOwned(size_t(c.width), 30, 10, true, true));
        for (int y = 0; y < 30; ++y)
            std::copy_n(a.image->buffer->RowPointer(y), c.width, b.image->buffer->RowPointer(y));
        KeepNonZeroPart(b);
        EXPECT_EQ(b.image->width, c.keptWidth);
        EXPECT_EQ(b.image->height, c.keptHeight);
        const sk::FeatureMask m = sk::FindFeatureMask(&whole, 3, 7, 6, -4);
        const sk::FeatureMask n = sk::FindFeatureMask(&cut, 3, 7, 6, -4);
        ASSERT_TRUE(m && n);
        for (int y = -10; y < 80; ++y)
            for (int x = -10; x < 2 * c.width + 20; ++x)
                ASSERT_EQ(n.At(x, y), m.At(x, y)) << x << "," << y;
    }
}

TEST(GaussianCoefficients, YoungVanVliet) {
    const auto c = RecursiveGaussianCoefficients(12.0);  // sigma 3
    const double q = 0.98711 * 3 - 0.9633;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
    EXPECT_DOUBLE_EQ(c[2], 0.422205 * q * q * q / b0);
    EXPECT_NEAR(c[0] + c[1] + c[2] + c[3], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(RecursiveGaussianCoefficients(1.0)[0],
                     RecursiveGaussianCoefficients(0.5)[0]);  // sigma below 0.5: fixed q
}

namespace {

// A photograph of 400 x 400 pixels.
class PlainImage : public ImageFile {
  public:
    PlainImage(std::string path, parallel_sdk::x_device* device)
        : path_(std::move(path)), device_(device) {}
    const std::string& Path() const override { return path_; }
    bool Load() override {
        if (!picture_) {
            picture_ = std::make_unique<xImage>(device_, nullptr, nullptr);
            picture_->CreateOwned(400, 400, 1, true, true);
        }
        return true;
    }
    xImage* FullPicture() override { return picture_.get(); }
    bool Save() override { return true; }
    void ReleaseFull() override { picture_.reset(); }

  private:
    std::string path_;
    parallel_sdk::x_device* device_;
    std::unique_ptr<xImage> picture_;
};

}  // namespace

// The window's last preview run may still go on when the batch takes its photograph over after
// OK, or when another photograph is picked in the strip: the faces that run reads change only
// once it has ended (changed under it, the run read freed memory).
TEST(FilterFunction, TheFacesARunReadsChangeOnlyOnceItHasEnded) {
    const struct {
        const char* action;
        std::function<void(CStandalonePluginApplication&)> act;
    } cases[] = {
        {"the batch after OK", [](CStandalonePluginApplication& app) { app.RunBatch(); }},
        {"another photograph picked",
         [](CStandalonePluginApplication& app) { app.SelectImage(1, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::unique_ptr<parallel_sdk::x_device> device(
            parallel_sdk::CreateCpuDevice("test"));
        OpenImageList images;
        for (const char* path : {"/p/0.jpg", "/p/1.jpg"})
            images.push_back(std::make_unique<PlainImage>(path, device.get()));
        EngineLog log;
        auto engine = std::make_shared<FakeEngine>(log);
        CStandalonePluginApplication app(&images, -1, false);
        app.Initialise(std::make_unique<CSKFunction>(&app, engine,
                                                     std::make_shared<FakeDetection>(log)));
        auto* function = static_cast<CSKFunction*>(app.GetFunction());
        ASSERT_TRUE(images[0]->Load());
        ASSERT_TRUE(function->BeginSession());
        ASSERT_EQ(app.GetFaceMap().size(), 2u);
        // The preview's run holds on until it is cancelled, then looks at the faces again.
        std::promise<void> started;
        bool first = true, changedUnderTheRun = false;
        engine->gate = [&] {
            if (!std::exchange(first, false)) return;
            const FaceMap seen = *engine->faces;
            started.set_value();
            while (engine->runCancel->load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            changedUnderTheRun = *engine->faces != seen;
        };
        FilterProgressSink sink;
        ASSERT_TRUE(function->QueueFilterRun(&sink));
        started.get_future().wait();
        function->ForgetProgressSink(&sink);
        c.act(app);
        function->EndSession();
        EXPECT_FALSE(changedUnderTheRun);
    }
}
