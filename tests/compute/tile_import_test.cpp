/*
 * Checks copying a device image into a CImage grid of 1024-pixel tiles, making shrunken view
 * images, and the virtual RGB view that maps image coordinates to the tile holding them. The
 * fixture owns a CPU device and makes contiguous source images. RgbShape sets only the shape of an
 * untiled image, and Rgb tiles it at 1024 and fills it with one value. The tests check tile sizes
 * and copied bytes, reuse of an existing grid of the same size, refused formats, scale arithmetic,
 * full coverage of a view and the filter weights.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compute/tile_import.h"

using namespace SKAPIEX;
using parallel_sdk::CreateCpuDevice;

namespace {

// An untiled 24-bit RGB image of the given size.
CImage RgbShape(int32_t width, int32_t height) {
    CImage image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.bitsPerPixel = 24;
    image.tileFormat = 1;
    return image;
}

struct TileImportTest : ::testing::Test {
    std::unique_ptr<parallel_sdk::xcpu_device> device{CreateCpuDevice("")};
    std::unique_ptr<xImage> Source(size_t width, size_t height, int32_t format) {
        auto image = std::make_unique<xImage>(device.get(), nullptr, nullptr);
        image->contiguous = true;
        // EXPECT is used rather than ASSERT because gtest's fatal assertions work only in
        // functions returning void.
        EXPECT_TRUE(image->Create(width, height, format, 0, nullptr, 0, true, 32, 0, true, 0, 0));
        return image;
    }
};

// Splitting 3000 by 1800 at 1024 gives columns 1024, 1024 and 952 (3000 - 2048) and rows 1024 and
// 776 (1800 - 1024), so there are six tiles numbered across each row first: tile 2 ends the top
// row and tile 5 ends the bottom row.
TEST_F(TileImportTest, ImportCopiesRowsIntoTilesOf1024) {
    auto source = Source(3000, 1800, 1);
    for (int y = 0; y < 1800; ++y) {
        uint8_t* row = source->buffer->RowPointer(y);
        for (int x = 0; x < 3000 * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
    }
    CImage target;
    ASSERT_TRUE(ImportXImageToTiles(nullptr, source.get(), nullptr, nullptr, &target));
    ASSERT_EQ(target.TileCount(), 6);
    EXPECT_EQ(target.GetTile(2)->Width(), 952);
    EXPECT_EQ(target.GetTile(5)->Height(), 776);
    const CImageTile* tile = target.GetTile(5);  // columns 2048.., rows 1024..
    // Rows 0, 500 and 775 are the first, a middle and the last row of the 776-row tile.
    for (int y : {0, 500, 775}) {
        // Only 952 × 3 bytes of each tile row are compared, starting at y × stride, because the
        // stride may hold padding after the pixels; the source side skips 2048 pixels of 3 bytes
        // each.
        const uint8_t* expected = source->buffer->RowPointer(1024 + y) + 2048 * 3;
        EXPECT_EQ(std::vector<uint8_t>(expected, expected + 952 * 3),
                  std::vector<uint8_t>(tile->pixels + y * tile->GetStride(),
                                       tile->pixels + y * tile->GetStride() + 952 * 3));
    }
}

TEST_F(TileImportTest, ASecondImportOfTheSameGridRefillsItsTiles) {
    auto source = Source(2100, 1100, 1);
    auto fill = [&](uint8_t seed) {
        for (int y = 0; y < 1100; ++y) {
            uint8_t* row = source->buffer->RowPointer(y);
            for (int x = 0; x < 2100 * 3; ++x) row[x] = static_cast<uint8_t>(x * 5 + y + seed);
        }
    };
    auto sameAsSource = [&](const CImage& target) {
        for (int32_t i = 0; i < target.TileCount(); ++i) {
            const CImageTile* tile = target.GetTile(i);
            for (int y = 0; y < tile->Height(); ++y) {
                const uint8_t* row = source->buffer->RowPointer(tile->top + y) + tile->left * 3;
                if (std::memcmp(row, tile->pixels + y * tile->GetStride(), tile->Width() * 3) != 0)
                    return false;
            }
        }
        return true;
    };
    fill(0);
    CImage target;
    ASSERT_TRUE(ImportXImageToTiles(nullptr, source.get(), nullptr, nullptr, &target));
    std::vector<uint8_t*> pixels;
    for (int32_t i = 0; i < target.TileCount(); ++i) {
        // Every tile is marked ready and its pixel pointer kept, so the second import can be seen
        // to clear the flag and keep the same blocks.
        target.GetTile(i)->ready = true;
        pixels.push_back(target.GetTile(i)->pixels);
    }
    // A new result of the same size: the same tiles, every pixel written again, none ready.
    fill(77);
    // Seed 77 shifts every byte by 77 modulo 256, so sameAsSource fails for any tile that the
    // second import left unwritten.
    ASSERT_TRUE(ImportXImageToTiles(nullptr, source.get(), nullptr, nullptr, &target));
    ASSERT_EQ(target.TileCount(), static_cast<int32_t>(pixels.size()));
    for (int32_t i = 0; i < target.TileCount(); ++i) {
        EXPECT_EQ(target.GetTile(i)->pixels, pixels[static_cast<size_t>(i)]);
        EXPECT_FALSE(target.GetTile(i)->ready);
    }
    EXPECT_TRUE(sameAsSource(target));
    // Another size makes a grid of its own.
    source = Source(1500, 1100, 1);
    fill(3);
    ASSERT_TRUE(ImportXImageToTiles(nullptr, source.get(), nullptr, nullptr, &target));
    EXPECT_EQ(target.width, 1500);
    EXPECT_TRUE(sameAsSource(target));
}

TEST_F(TileImportTest, FormatsWithoutMatchingTilesAreRefused) {
    // Each listed format is refused even though the target already holds an 8 × 8 grid, and a
    // refusal leaves the target with no tiles at all rather than its old ones.
    for (int32_t format : {0, 4, 9, 12, 13, 14, 15, 8, 2}) {
        auto source = Source(64, 64, format);
        CImage target = RgbShape(8, 8);
        ASSERT_TRUE(target.CreateTilesOfSize(8, 8, false));
        EXPECT_FALSE(ImportXImageToTiles(nullptr, source.get(), nullptr, nullptr, &target))
            << format;
        EXPECT_TRUE(target.tiles.empty());
    }
    EXPECT_FALSE(ImportXImageToTiles(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(TileImportTest, MatteReaderIsInstalledByTheApplication) {
    // With no reader installed CurrentMatte yields 0, and installing nullptr returns to that
    // state, so this test leaves no reader behind.
    EXPECT_EQ(CurrentMatte(), 0);
    SetCurrentMatteReader([] { return 2; });
    EXPECT_EQ(CurrentMatte(), 2);
    SetCurrentMatteReader(nullptr);
    EXPECT_EQ(CurrentMatte(), 0);
}

TEST(ScaledViewTest, ScaleAndSize) {
    struct Case {
        int32_t width, height, size, scale;
        int64_t w, h;
    };
    // In the last case a 5000 × 10 image at size 16 shrinks to a height of 0; MakeScaledViewImage
    // returns nullptr for that same shape further down.
    const Case cases[] = {
        {4000, 3000, 200, 50, 195, 146},
        {6000, 4000, 512, 86, 504, 336},
        {5000, 10, 16, 2, 10, 0},
    };
    for (const Case& c : cases) {
        const ScaledViewSize v = ComputeScaledViewSize(c.width, c.height, c.size);
        EXPECT_EQ(v.scale, c.scale);
        EXPECT_EQ(v.width, c.w);
        EXPECT_EQ(v.height, c.h);
    }
}

CImage Rgb(int32_t width, int32_t height, uint8_t value) {
    CImage image = RgbShape(width, height);
    EXPECT_TRUE(image.CreateTilesOfSize(1024, 1024, false));
    for (CImageTile* tile : image.tiles)
        for (int y = 0; y < tile->Height(); ++y)
            std::fill_n(tile->pixels + y * tile->GetStride(), tile->Width() * 3, value);
    return image;
}

TEST(ScaledViewTest, EveryPixelOfTheViewIsWritten) {
    // The source is 200 everywhere, so with a tolerance of 5 any lower byte in the view marks a
    // pixel the scaler never wrote.
    CImage source = Rgb(2300, 1500, 200);
    EXPECT_EQ(MakeScaledViewImage(nullptr, &source, 15), nullptr);
    std::unique_ptr<CImage> view(MakeScaledViewImage(nullptr, &source, 700));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->display);
    EXPECT_EQ(view->TileCount(), 1);
    const CImageTile* tile = view->GetTile(0);
    for (int y = 0; y < tile->Height(); ++y)
        for (int x = 0; x < tile->Width() * 3; ++x)
            ASSERT_GE(tile->pixels[y * tile->GetStride() + x], 195) << x << "," << y;
    std::unique_ptr<CImage> small(MakeScaledViewImage(nullptr, &source, 16));
    EXPECT_NE(small, nullptr);
    CImage thin = Rgb(5000, 10, 1);
    EXPECT_EQ(MakeScaledViewImage(nullptr, &thin, 16), nullptr);
}

TEST(ScaledViewTest, HalfScaleUsesOneTwoOneWeights) {
    CImage source = Rgb(8, 8, 0);
    CImageTile* tile = source.GetTile(0);
    // Every channel holds 10x + 40y, so one step right adds 10 and one step down adds 40.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                tile->pixels[y * tile->GetStride() + x * 3 + c] = 10 * x + 40 * y;
    std::unique_ptr<CVirtualImageRGB> view(MakeVirtualViewRGB(&source));
    ASSERT_NE(view, nullptr);
    CImage destination = Rgb(4, 4, 0);
    ScaleDownInstance instance(512);
    EXPECT_EQ(ScaleDownBilinearRGB(view->GetTile(0), destination.GetTile(0), &instance, nullptr),
              0);
    // Output column 1 averages source columns 1 to 3 as (2·10 + 4·20 + 2·30) / 8 = 20, and output
    // row 1 averages rows 1 to 3 as (2·40 + 4·80 + 2·120) / 8 = 80; byte 3 is column 1 and byte
    // stride is row 1.
    const CImageTile* out = destination.GetTile(0);
    EXPECT_EQ(out->pixels[0], 0);                  // column 0, row 0: one tap each way
    EXPECT_EQ(out->pixels[3], 20);                 // columns 1, 2, 3 weighted 2, 4, 2
    EXPECT_EQ(out->pixels[out->GetStride()], 80);  // rows 1, 2, 3 likewise
    // With the stop flag already set to 1 the processor returns 1 instead of the 0 seen above, so
    // a stop is reported through the return value.
    std::atomic<uint8_t> stop{1};
    CScaleDownBilinearProcessor<3> processor;
    EXPECT_EQ(processor.ProcessTile(view->GetTile(0), destination.GetTile(0), &instance, &stop), 1);
}

TEST(VirtualViewTest, RefusesOversizedImagesAndUnalignedTiles) {
    CImage wide = RgbShape(40000, 10);
    ASSERT_TRUE(wide.CreateTilesOfSize(1024, 1024, false));
    EXPECT_EQ(MakeVirtualViewRGB(&wide), nullptr);
    CImage by480 = RgbShape(1000, 700);
    // Type 0 tiling cuts 480-pixel columns, as GridsByTilingType shows, and both views turn that
    // grid down.
    ASSERT_TRUE(by480.CreateTilesByType(0, 0, 0, false));
    EXPECT_EQ(MakeVirtualViewRGB(&by480), nullptr);
    EXPECT_EQ(MakeVirtualViewRGBA(&by480), nullptr);  // three channels
}

TEST(VirtualViewTest, CellsLeadToTheTileHoldingEachPixel) {
    CImage source = Rgb(2100, 1100, 0);
    // Each tile's first byte holds its index plus one, so a PixelAt result names the tile it
    // reached, and tile 0 stays distinct from the zero fill.
    for (CImageTile* tile : source.tiles) tile->pixels[0] = static_cast<uint8_t>(tile->index + 1);
    std::unique_ptr<CVirtualImageRGB> view(MakeVirtualViewRGB(&source));
    ASSERT_NE(view, nullptr);
    auto* tile = static_cast<CVirtualTileRGB*>(view->GetTile(0));
    EXPECT_EQ(tile->right, 2100);
    EXPECT_EQ(tile->bottom, 1100);
    EXPECT_EQ(*tile->PixelAt(1024, 0), 2);  // first pixel of the second tile
    source.GetTile(1)->pixels[1030 * source.GetTile(1)->GetStride() + 3 * 5] = 99;
    EXPECT_EQ(*tile->PixelAt(1029, 1030), 99);
    EXPECT_EQ(*tile->PixelAt(0, 0), 1);
    EXPECT_EQ(tile->PixelAt(2100 + 200, 0), nullptr);
}

}  // namespace
