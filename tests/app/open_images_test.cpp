/*
 * Tests the preview loader's request queue and the standalone application's image selection and
 * thumbnails, using fake images held in an `OpenImageList`. `GatedImage` blocks its preview decode
 * on a flag, so a test can keep one request running while it queues others. Each finished decode
 * appends its id to the fixture's shared `order` vector. The fixture drives a virtual-clock event
 * loop, and `PollOnce` advances it until the loader's pending list shrinks. A test must reopen a
 * closed gate before polling, or `PollOnce` only returns at its 60-second guard.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/image_filter.h"
#include "app/preview_bridge.h"
#include "app/preview_loader.h"
#include "app/standalone_application.h"
#include "compute/device.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"
#include "platform/ui/event_loop.h"
#include "viewer/display/view_image.h"

using namespace sk;

namespace {

// An image whose preview decode waits until the test lets it finish.
class GatedImage : public ImageFile {
  public:
    // `order` is borrowed, not owned: the fixture's vector must outlive every image that writes to
    // it.
    GatedImage(std::string path, parallel_sdk::x_device* device, std::vector<int>* order, int id)
        : path_(std::move(path)), device_(device), order_(order), id_(id) {}
    const std::string& Path() const override { return path_; }
    // An unreadable image fails before any picture is made. Otherwise the 400 x 400 picture is
    // made once and kept across repeated loads until `ReleaseFull`.
    bool Load() override {
        if (unreadable) return false;
        if (!full_) {
            full_ = std::make_unique<xImage>(device_, nullptr, nullptr);
            full_->CreateOwned(400, 400, 1, true, true);
        }
        return true;
    }
    xImage* FullPicture() override { return full_.get(); }
    bool Save() override { return true; }
    void ReleaseFull() override { full_.reset(); }
    void LoadPreview() override {
        while (!open.load()) std::this_thread::yield();
        order_->push_back(id_);
        preview_ = std::make_unique<xImage>(device_, nullptr, nullptr);
        preview_->CreateOwned(48, 32, 1, true, true);
        // Set last, so `IsPreviewLoaded` and `PreviewPicture` report the preview only once
        // `preview_` holds it.
        loaded_.store(true);
    }
    bool IsPreviewLoaded() const override { return loaded_.load(); }
    xImage* PreviewPicture() override { return loaded_.load() ? preview_.get() : nullptr; }
    void ReleasePreview() override {
        // Cleared before the reset, so `PreviewPicture` returns null instead of a pointer to a
        // freed image.
        loaded_.store(false);
        preview_.reset();
    }

    // Starts true, so ungated images decode at once. It is atomic because the spin in
    // `LoadPreview` reads it while the test sets it.
    std::atomic<bool> open{true};
    bool unreadable = false;

  private:
    std::string path_;
    parallel_sdk::x_device* device_;
    std::vector<int>* order_;
    int id_;
    std::unique_ptr<xImage> full_, preview_;
    std::atomic<bool> loaded_{false};
};

// Records the indices in the order their notices arrive, so tests can compare completion order.
struct Notified : CImageLoadHandler {
    std::vector<int> indices;
    void OnImageLoaded(int32_t index) override { indices.push_back(index); }
};

struct OpenImagesTest : ::testing::Test {
    // With a virtual clock, loop time moves only through `AdvanceBy`, never by waiting.
    platform::EventLoop loop{platform::ClockKind::Virtual};
    std::unique_ptr<parallel_sdk::xcpu_device> device{parallel_sdk::CreateCpuDevice("")};
    std::vector<int> order;
    OpenImageList images;

    OpenImagesTest() {
        for (int i = 0; i < 3; ++i)
            images.push_back(std::make_unique<GatedImage>("/p/" + std::to_string(i) + ".jpg",
                                                          device.get(), &order, i));
    }
    GatedImage& Image(int i) { return static_cast<GatedImage&>(*images[size_t(i)]); }
    // Polls until the running request has ended; the limit only guards a hang.
    void PollOnce(CPreviewLoader& loader) {
        // Compares sizes because each ended request removes one index: with pending {0, 2, 1}
        // (size 3), the poll returns once the size drops to 2.
        const size_t before = loader.PendingIndices().size();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (loader.PendingIndices().size() == before &&
               std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loop.AdvanceBy(50);
        }
    }
};

TEST_F(OpenImagesTest, RequestsRunOneAtATimeAndARepeatedOneRunsNext) {
    CPreviewLoader loader(&images);
    Notified handler;
    // Closing image 0's gate keeps its request running, so the later requests stay queued behind
    // it.
    Image(0).open = false;
    loader.LoadPreviewAsync(0, &handler);
    loader.LoadPreviewAsync(1, &handler);
    loader.LoadPreviewAsync(2, &handler);
    // The running 0 keeps its place. Asking again for the waiting 2 moves it ahead of 1, giving
    // {0, 2, 1}.
    loader.LoadPreviewAsync(2, &handler);  // moved before 1
    EXPECT_EQ(loader.PendingIndices(), (std::list<int32_t>{0, 2, 1}));
    EXPECT_FALSE(loader.IsPreviewLoaded(0));
    // With the gate closed, no amount of loop time ends request 0, so no notice arrives.
    loop.AdvanceBy(200);  // 0 still decoding: nothing ends
    EXPECT_TRUE(handler.indices.empty());
    Image(0).open = true;
    // One poll per request. Each waits for a single index to leave the queue, and the decodes run
    // in queue order.
    for (int i = 0; i < 3; ++i) PollOnce(loader);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(handler.indices, (std::vector<int>{0, 2, 1}));
    EXPECT_TRUE(loader.IsPreviewLoaded(2));
    loader.LoadPreviewAsync(2, &handler);  // loaded already: nothing queued
    EXPECT_TRUE(loader.PendingIndices().empty());
}

TEST_F(OpenImagesTest, CancellingRunningAndWaitingRequests) {
    CPreviewLoader loader(&images);
    Notified handler;
    Image(0).open = false;
    loader.LoadPreviewAsync(0, &handler);
    loader.LoadPreviewAsync(1, &handler);
    loader.CancelPreviewLoad(1);  // waiting: removed
    // The running request cannot be stopped. It stays pending until its decode ends, which `order`
    // still shows at the end.
    loader.CancelPreviewLoad(0);  // running: finishes, then released without notice
    EXPECT_EQ(loader.PendingIndices(), (std::list<int32_t>{0}));
    Image(0).open = true;
    PollOnce(loader);
    EXPECT_TRUE(loader.PendingIndices().empty());
    EXPECT_TRUE(handler.indices.empty());
    EXPECT_FALSE(loader.IsPreviewLoaded(0));
    EXPECT_EQ(order, (std::vector<int>{0}));
}

// The strip goes with its window while its loads run: the running load ends without telling
// it, the waiting ones are dropped, and the loader serves the next window.
TEST_F(OpenImagesTest, AForgottenHandlerHearsNothingMore) {
    CPreviewLoader loader(&images);
    auto gone = std::make_unique<Notified>();
    Notified next;
    Image(0).open = false;
    loader.LoadPreviewAsync(0, gone.get());
    loader.LoadPreviewAsync(1, gone.get());
    loader.LoadPreviewAsync(2, &next);
    // Drops 1, the handler's waiting request. The running 0 stays, and request 2 belongs to
    // another handler, so `{0, 2}` remains.
    loader.ForgetHandler(gone.get());
    gone.reset();  // a notice to it now would touch freed memory
    EXPECT_EQ(loader.PendingIndices(), (std::list<int32_t>{0, 2}));
    Image(0).open = true;
    PollOnce(loader);
    PollOnce(loader);
    EXPECT_TRUE(loader.PendingIndices().empty());
    EXPECT_EQ(next.indices, (std::vector<int>{2}));
    // The forgotten handler's running decode still keeps its preview; only its notice is dropped.
    EXPECT_TRUE(loader.IsPreviewLoaded(0));
}

// A file whose preview does not decode counts as loaded (with its error): it is not decoded
// again at every paint of the strip.
TEST_F(OpenImagesTest, AFailedPreviewIsNotAskedForAgain) {
    struct Broken : ImageFile {
        std::string path = "/p/broken.jpg";
        int decodes = 0;
        const std::string& Path() const override { return path; }
        bool Load() override { return false; }
        xImage* FullPicture() override { return nullptr; }
        bool Save() override { return false; }
        void ReleaseFull() override {}
        // Counts decodes; the test expects exactly one across two requests.
        void LoadPreview() override { ++decodes; }
        std::string PreviewError() const override {
            // The error text exists only after a decode was attempted.
            return decodes > 0 ? "the JPEG file is truncated" : "";
        }
    };
    OpenImageList broken;
    broken.push_back(std::make_unique<Broken>());
    auto& file = static_cast<Broken&>(*broken.front());
    CPreviewLoader loader(&broken);
    Notified handler;
    loader.LoadPreviewAsync(0, &handler);
    PollOnce(loader);
    EXPECT_EQ(handler.indices, (std::vector<int>{0}));
    EXPECT_TRUE(loader.IsPreviewLoaded(0));
    loader.LoadPreviewAsync(0, &handler);
    EXPECT_TRUE(loader.PendingIndices().empty());
    EXPECT_EQ(file.decodes, 1);
}

// A function object that counts its sessions and cancels.
struct CountingFunction : CApplicationFunction {
    explicit CountingFunction(CApplication* app) : CApplicationFunction(app) {}
    bool BeginSession() override {
        ++sessions;
        return true;
    }
    void CancelQueuedWork() override { ++cancels; }
    int sessions = 0, cancels = 0;
};

TEST_F(OpenImagesTest, SelectImageKeepsEachImagesSettings) {
    CStandalonePluginApplication app(&images, -1, true);
    auto function = std::make_unique<CountingFunction>(&app);
    CountingFunction* counts = function.get();
    app.Initialise(std::move(function));
    CSDKValueList& values = *app.GetSession().GetValueList();
    // Image 0's setting starts at 10, and later selections are checked against it.
    values.Add(CSDKValue::ConstructKeyOnly(ParamIdOf("skSm"), 10));
    ASSERT_TRUE(images[0]->Load());
    ASSERT_EQ(app.RecordCount(), 3);

    app.SelectImage(1, true);  // first visit, "Use Last Params" off: keeps the settings shown
    EXPECT_EQ(app.CurrentIndex(), 1);
    EXPECT_EQ(images[0]->FullPicture(), nullptr);  // the old full picture is released
    EXPECT_EQ(values.GetValue(ParamIdOf("skSm")), 10);
    EXPECT_EQ(counts->sessions, 1);
    // `GE` rather than `EQ`: switching images cancels queued work at least once; the exact count
    // is not pinned.
    EXPECT_GE(counts->cancels, 1);
    values.Find(ParamIdOf("skSm"))->SetValue(55);
    // Trace: image 1 was changed to 55 while current. Going back to 0 restores its 10, and
    // returning to 1 restores 55.
    app.SelectImage(0, true);  // its own settings come back
    EXPECT_EQ(values.GetValue(ParamIdOf("skSm")), 10);
    app.SelectImage(1, true);
    EXPECT_EQ(values.GetValue(ParamIdOf("skSm")), 55);

    app.SelectImage(1, true);  // current already: nothing
    // Three sessions, from the selections of 1, 0 and 1. The repeated selection of the current
    // image adds none.
    EXPECT_EQ(counts->sessions, 3);
    Image(2).unreadable = true;
    app.SelectImage(2, true);  // cannot be decoded: the current one stays
    EXPECT_EQ(app.CurrentIndex(), 1);
    // Index 7 is beyond the three records, so the selection is ignored.
    app.SelectImage(7, true);
    EXPECT_EQ(app.CurrentIndex(), 1);
    // With false, the image is not loaded, so the unreadable image 2 still becomes current.
    app.SelectImage(2, false);  // only the index moves
    EXPECT_EQ(app.CurrentIndex(), 2);
    EXPECT_TRUE(app.CancelImageFilter());
}

TEST_F(OpenImagesTest, ThumbnailsOfSeveralImages) {
    CStandalonePluginApplication app(&images, -1, true);
    app.Initialise(nullptr);
    EXPECT_EQ(app.GetImageFilter(), nullptr);
    EXPECT_FALSE(app.CancelImageFilter());
    // No preview has been decoded yet, so no image can be made for index 0.
    EXPECT_EQ(app.CreateImageForIndex(0), nullptr);  // no preview yet
    Notified handler;
    for (int i = 0; i < 3; ++i) app.GetImageLoad()->LoadPreviewAsync(i, &handler);
    auto& loader = static_cast<CPreviewLoader&>(*app.GetImageLoad());
    for (int i = 0; i < 3; ++i) PollOnce(loader);
    ASSERT_EQ(handler.indices.size(), 3u);
    // The fakes have no decoded image behind their providers: attach through the picture.
    for (int i = 0; i < 3; ++i) {
        SKAPIEX::CImage attached;
        ASSERT_TRUE(attached.AttachXImage(images[size_t(i)]->PreviewPicture(), true));
        std::unique_ptr<SKAPIEX::CImage> thumbnail(app.MakeThumbnail(&attached, 24));
        ASSERT_NE(thumbnail, nullptr) << i;
        EXPECT_EQ(thumbnail->width, 24);
        // The 48 x 32 preview keeps its aspect ratio at width 24: 32 * 24 / 48 = 16.
        EXPECT_EQ(thumbnail->height, 16);
    }
    // Through the strip's bridge the thumbnails are display images (their tiles keep bitmaps).
    CPreviewBridge preview(&app);
    CImageStripBridge strip(&app);
    SKAPIEX::CImage attached;
    ASSERT_TRUE(attached.AttachXImage(images[0]->PreviewPicture(), true));
    std::unique_ptr<SKAPIEX::CImage> thumbnail(strip.MakeThumbnail(&attached, 96));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_NE(AsViewImage(thumbnail.get()), nullptr);
    // The name is the file part of `/p/1.jpg`, as UTF-16.
    EXPECT_EQ(strip.ImageName(1), u"1.jpg");
    EXPECT_TRUE(strip.HasImageRecord(2));
    // Only indices 0 to 2 exist for three open images.
    EXPECT_FALSE(strip.HasImageRecord(3));
    EXPECT_EQ(app.RootParameterId(), ParamIdOf("stvS"));
    EXPECT_TRUE(app.CanRunFilter());
}

}  // namespace
