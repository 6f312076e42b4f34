/*
 * Checks the standalone image data provider against a test image whose preview and full pictures
 * are built on a CPU device. The second constructor argument picks the picture: 1 reads the
 * preview and 0 the full one. The preview provider reports zero sizes until its picture is set.
 * Progress steps become whole percentages handed to a fake target that can also ask to stop, and
 * pixel reads go through a tiled image attached to a picture filled with known colours.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compute/device.h"
#include "compute/tiled_image.h"
#include "compute/ximage.h"
#include "images/data_provider.h"
#include "images/standalone_image.h"

namespace {

// A picture of the given format built as the decoder builds full pictures (32-row bands).
xImage* MakePicture(parallel_sdk::x_device* device, size_t w, size_t h, int32_t format) {
    return xImageBuilder()
        .SetDevice(device)
        .SetWidth(w)
        .SetHeight(h)
        .SetStride(0)
        .SetFormat(format)
        .SetData(nullptr)
        .SetContiguous(true)
        .Set2D(true)
        .Build();
}

// Load and save are stubs, so each test sets the preview and full pictures directly and nothing is
// read from disk.
class TestImage : public CStandaloneImage {
  public:
    void LoadPreview() override {}
    bool Load() override { return false; }
    bool Save() override { return false; }
};

// Records every percentage it is given, and setting cancelled makes IsCancelled return true.
class FakeTarget : public IImageProgressTarget {
  public:
    bool IsCancelled() override { return cancelled; }
    void SetImageProgress(int32_t percent) override { reported.push_back(percent); }
    bool cancelled = false;
    std::vector<int32_t> reported;
};

TEST(ImageDataProvider, SizesOfTheChosenPicture) {
    std::unique_ptr<parallel_sdk::xcpu_device> owned(parallel_sdk::CreateCpuDevice("SKLR"));
    parallel_sdk::xcpu_device* device = owned.get();
    TestImage image;
    CImageStandaloneDataProvider previewProvider(&image, 1);
    CImageStandaloneDataProvider fullProvider(&image, 0);
    EXPECT_EQ(previewProvider.Width(), 0);
    EXPECT_EQ(previewProvider.Height(), 0);
    EXPECT_EQ(previewProvider.BitsPerPixel(), 0);
    EXPECT_EQ(previewProvider.BytesPerChannel(), 0);

    // Format 1 gives 24 bits per pixel with one byte per channel, and format 5 gives 48 bits with
    // two bytes per channel, as the expectations below show.
    image.preview = MakePicture(device, 480, 320, 1);
    image.full = MakePicture(device, 600, 400, 5);
    EXPECT_EQ(previewProvider.Width(), 480);
    EXPECT_EQ(previewProvider.Height(), 320);
    EXPECT_EQ(previewProvider.BitsPerPixel(), 24);
    EXPECT_EQ(previewProvider.BytesPerChannel(), 1);
    EXPECT_FALSE(previewProvider.HasAlpha());
    EXPECT_FALSE(previewProvider.HasSelection());
    EXPECT_EQ(fullProvider.Width(), 600);
    EXPECT_EQ(fullProvider.BitsPerPixel(), 48);
    EXPECT_EQ(fullProvider.BytesPerChannel(), 2);

    // A plain provider with no image reports width -1 and still accepts progress.
    CImageDataProvider defaults;
    EXPECT_EQ(defaults.Width(), -1);
    EXPECT_TRUE(defaults.ReportProgress(0, 0));
}

TEST(ImageDataProvider, ReportsProgressAsPercentages) {
    TestImage image;
    CImageStandaloneDataProvider provider(&image, 0);
    EXPECT_TRUE(provider.ReportProgress(5, 100));  // no target: nothing to tell
    FakeTarget target;
    provider.SetProgressTarget(&target);
    struct Case {
        int32_t step, total;
        bool result;
        int32_t reported;  // -1: nothing reported
    };
    // The reported value is (step + 1) * 100 / total rounded down and capped at 100: 5/100 gives
    // 6, 0/3 gives 33, and both 99/100 and 250/100 give 100. A negative step or a zero total
    // reports nothing and returns false.
    for (const Case& c : {Case{-1, 100, false, -1}, Case{0, 0, false, -1}, Case{99, 100, true, 100},
                          Case{5, 100, true, 6}, Case{250, 100, true, 100}, Case{0, 3, true, 33}}) {
        target.reported.clear();
        EXPECT_EQ(provider.ReportProgress(c.step, c.total), c.result) << c.step << "/" << c.total;
        EXPECT_EQ(target.reported,
                  c.reported < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.reported});
    }
    // With the target cancelled, ReportProgress returns false and reports no percentage.
    target.cancelled = true;
    target.reported.clear();
    EXPECT_FALSE(provider.ReportProgress(5, 100));
    EXPECT_TRUE(target.reported.empty());
}

TEST(ImageDataProvider, PixelAtReadsTheTileHoldingThePoint) {
    std::unique_ptr<parallel_sdk::xcpu_device> owned(parallel_sdk::CreateCpuDevice("SKLR"));
    parallel_sdk::xcpu_device* device = owned.get();
    std::unique_ptr<xImage> picture(MakePicture(device, 100, 70, 1));
    ASSERT_TRUE(picture);
    // Each pixel holds blue x, green y and red 200, so the expected colour is x * 65536 + y * 256
    // + 200; for example, (10, 32) gives 655360 + 8192 + 200 = 663752.
    for (size_t y = 0; y < 70; ++y) {
        uint8_t* row = picture->buffer->RowPointer(static_cast<int64_t>(y));
        for (size_t x = 0; x < 100; ++x) {
            row[3 * x] = static_cast<uint8_t>(x);      // blue
            row[3 * x + 1] = static_cast<uint8_t>(y);  // green
            row[3 * x + 2] = 200;                      // red
        }
    }
    SKAPIEX::CImage tiled;
    ASSERT_TRUE(tiled.AttachXImage(picture.get(), false));
    // More than one tile is required, so that rows 31 and 32 test the edge between 32-row bands.
    ASSERT_GT(tiled.TileCount(), 1);
    TestImage image;
    const CImageStandaloneDataProvider provider(&image, 0);
    struct Case {
        int32_t x, y;
    };
    for (const Case& c : {Case{0, 0}, Case{10, 31}, Case{10, 32}, Case{99, 69}}) {
        int32_t colour = -1;
        provider.PixelAt(&tiled, c.x, c.y, &colour);
        EXPECT_EQ(colour, c.x * 65536 + c.y * 256 + 200) << c.x << "," << c.y;
    }
    // Points outside the 100 by 70 picture, and a null image below, leave the colour unchanged.
    for (const Case& c : {Case{100, 0}, Case{0, 70}, Case{-1, 5}}) {
        int32_t colour = 12345;
        provider.PixelAt(&tiled, c.x, c.y, &colour);
        EXPECT_EQ(colour, 12345);
    }
    int32_t colour = 7;
    provider.PixelAt(nullptr, 0, 0, &colour);
    EXPECT_EQ(colour, 7);
}

}  // namespace
