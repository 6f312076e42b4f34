/*
 * Checks how CImage lays out and owns its tiles: default grids per tiling type, grids of a given
 * tile size, strides per format, refusals, windows into a shared pixel block, grids scaled from
 * another image, owners after moves, and bands over a device image. Image sets only shape fields.
 * ColumnEdges and RowEdges read a grid back as the left or top edges of the first row or column
 * plus the last tile's right or bottom edge, so a grid of n columns gives n + 1 edges.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "compute/tiled_image.h"

using namespace SKAPIEX;

namespace {

CImage Image(int32_t width, int32_t height, int32_t channels = 3, TileFormatCode code = 1) {
    CImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bitsPerPixel = channels * 8;
    image.tileFormat = code;
    return image;
}

// Only tiles in row 0 give left edges, and the closing edge comes from tiles.back(), which relies
// on the bottom-right tile being stored last.
std::vector<int32_t> ColumnEdges(const CImage& image) {
    std::vector<int32_t> edges;
    for (const CImageTile* t : image.tiles)
        if (t->row == 0) edges.push_back(t->left);
    edges.push_back(image.tiles.back()->right);
    return edges;
}

std::vector<int32_t> RowEdges(const CImage& image) {
    std::vector<int32_t> edges;
    for (const CImageTile* t : image.tiles)
        if (t->column == 0) edges.push_back(t->top);
    edges.push_back(image.tiles.back()->bottom);
    return edges;
}

TEST(TiledImageTest, GridsByTilingType) {
    struct Case {
        int32_t type, width, height;
        std::vector<int32_t> columns, rows;
    };
    // A short remainder joins the last tile instead of forming a sliver: type 0 splits 1000 into
    // 480 and 520 rather than 480, 480 and 40, and keeps 700 rows whole; type 1 starts with two
    // 960 columns and then steps by 768.
    const Case cases[] = {
        {0, 1000, 700, {0, 480, 1000}, {0, 700}},
        {0, 2000, 1500, {0, 480, 960, 1440, 2000}, {0, 480, 960, 1500}},
        {1, 5000, 3000, {0, 960, 1920, 2688, 3456, 4224, 5000}, {0, 960, 1920, 3000}},
        {2, 3000, 2000, {0, 1280, 3000}, {0, 2000}},
        {2, 300, 200, {0, 300}, {0, 200}},
    };
    for (const Case& c : cases) {
        CImage image = Image(c.width, c.height);
        ASSERT_TRUE(image.CreateTilesDefault(c.type, false)) << c.width;
        EXPECT_EQ(ColumnEdges(image), c.columns) << c.type << " " << c.width;
        EXPECT_EQ(RowEdges(image), c.rows) << c.type << " " << c.width;
        EXPECT_EQ(image.tileColumns, static_cast<int32_t>(c.columns.size() - 1));
        EXPECT_EQ(image.tileRows, static_cast<int32_t>(c.rows.size() - 1));
        for (int32_t i = 0; i < image.TileCount(); ++i) EXPECT_EQ(image.GetTile(i)->index, i);
    }
    CImage image = Image(100, 100);
    EXPECT_FALSE(image.CreateTilesDefault(3, false));
    EXPECT_TRUE(image.tiles.empty());
}

TEST(TiledImageTest, GridsOfGivenSize) {
    struct Case {
        int32_t width, height;
        std::vector<int32_t> columns, rows;
    };
    // 1535 stays one column because its 511-pixel remainder is merged, while 1536 keeps a
    // 512-pixel second column and 2500 merges its 452-pixel remainder into a 1476-pixel column.
    const Case cases[] = {
        {3000, 2000, {0, 1024, 2048, 3000}, {0, 1024, 2000}},
        {1535, 1000, {0, 1535}, {0, 1000}},
        {1536, 1024, {0, 1024, 1536}, {0, 1024}},
        {2500, 1800, {0, 1024, 2500}, {0, 1024, 1800}},
    };
    for (const Case& c : cases) {
        CImage image = Image(c.width, c.height);
        ASSERT_TRUE(image.CreateTilesOfSize(1024, 1024, false));
        EXPECT_EQ(ColumnEdges(image), c.columns) << c.width;
        EXPECT_EQ(RowEdges(image), c.rows) << c.height;
    }
}

TEST(TiledImageTest, TileStridesPerClass) {
    struct Case {
        int32_t channels;
        TileFormatCode code;
        int64_t stride;
    };
    // Strides depend on both the channel count and the format code: three channels give 16 under
    // code 1 but 32 under code 2 for the same 5-pixel tile.
    const Case cases[] = {{3, 1, 16}, {4, 1, 20}, {1, 6, 8},  {1, 4, 12},
                          {3, 2, 32}, {3, 4, 60}, {4, 4, 80}, {1, 7, 12}};
    for (const Case& c : cases) {
        CImage image = Image(5, 5, c.channels, c.code);
        ASSERT_TRUE(image.CreateTilesOfSize(5, 5, false));
        EXPECT_EQ(image.GetTile(0)->GetStride(), c.stride) << c.channels << " " << c.code;
        EXPECT_FALSE(image.GetTile(0)->ready);  // own, unwritten block
    }
}

TEST(TiledImageTest, FactoryRefusals) {
    CImage twoChannels = Image(10, 10, 2, 1);
    EXPECT_FALSE(twoChannels.CreateTilesOfSize(5, 5, false));
    CImage wrongCode = Image(10, 10, 3, 6);
    EXPECT_FALSE(wrongCode.CreateTilesOfSize(5, 5, false));
    CImage none = Image(10, 10, 3, kTileFormatNone);
    EXPECT_FALSE(none.CreateTilesByType(0, 0, 0, false));
    EXPECT_TRUE(none.tiles.empty());
    EXPECT_FALSE(none.AllTilesReady());
    // GetTile checks its index and throws std::out_of_range for an empty grid and for a negative
    // index.
    EXPECT_THROW(none.GetTile(0), std::out_of_range);
    EXPECT_THROW(none.GetTile(-1), std::out_of_range);
}

TEST(TiledImageTest, SharedBlockWindowsAreReady) {
    CImage image = Image(10, 4);
    // The shared block is 4 rows of 32 bytes; tile 1 starts 5 pixels in, at byte 15, and uses the
    // image stride of 32 rather than a stride of its own.
    std::vector<uint8_t> block(4 * 32);
    image.sharedPixels = block.data();
    image.stride = 32;
    ASSERT_TRUE(image.CreateTilesOfSize(5, 4, true));
    ASSERT_EQ(image.TileCount(), 2);
    EXPECT_EQ(image.GetTile(1)->pixels, block.data() + 15);
    EXPECT_EQ(image.GetTile(1)->GetStride(), 32);
    EXPECT_TRUE(image.AllTilesReady());
    image.SetTilesReady(false);
    EXPECT_FALSE(image.AllTilesReady());
    EXPECT_EQ(image.GetTile(0)->Neighbour(1, 0), image.GetTile(1));
    EXPECT_EQ(image.GetTile(0)->Neighbour(0, 1), nullptr);
}

TEST(TiledImageTest, ScaledGrid) {
    CImage source = Image(2001, 100);
    ASSERT_TRUE(source.CreateTilesOfSize(1024, 1024, false));  // columns 1024 and 977
    CImage half = Image(0, 0);
    // 2001 columns split into 1024 and 977, and halving gives 512 and 489. The image width is the
    // sum of the scaled tiles, which is why a third gives 341 + 325 = 666 rather than 2001 / 3 =
    // 667.
    ASSERT_TRUE(half.CreateScaledFrom(&source, 1, 2, false, true));
    EXPECT_EQ(half.GetTile(0)->Width(), 512);
    EXPECT_EQ(half.GetTile(1)->Width(), 489);
    EXPECT_EQ(half.width, 1001);
    CImage third = Image(0, 0);
    ASSERT_TRUE(third.CreateScaledFrom(&source, 1, 3, false, false));
    EXPECT_EQ(third.GetTile(0)->Width(), 341);
    EXPECT_EQ(third.GetTile(1)->Width(), 325);
    EXPECT_EQ(third.width, 666);
    EXPECT_EQ(third.GetTile(1)->left, 341);
}

TEST(TiledImageTest, ScaledGridWithItsOwnSharedBlock) {
    CImage source = Image(300, 200);
    ASSERT_TRUE(source.CreateTilesOfSize(100, 100, false));
    CImage scaled = Image(0, 0);
    ASSERT_TRUE(scaled.CreateScaledFrom(&source, 1, 2, true, true));
    EXPECT_EQ(scaled.width, 150);
    EXPECT_EQ(scaled.stride, 464);  // 3 x 150 rounded up to 16
    ASSERT_EQ(scaled.TileCount(), 6);
    // Tile 4 is the middle of the second row, at x 50 and y 50 in the 150-wide scaled image, so
    // its pixels start 50 rows of 464 bytes plus 50 pixels of 3 bytes into the shared block.
    EXPECT_EQ(scaled.GetTile(4)->pixels, scaled.sharedPixels + 50 * 464 + 50 * 3);
    EXPECT_TRUE(scaled.AllTilesReady());
    EXPECT_EQ(scaled.tileColumns, 3);
}

TEST(TiledImageTest, MovingKeepsOneOwnerPerTile) {
    std::vector<CImage> images;
    for (int i = 0; i < 5; ++i) {  // growth moves the images
        images.push_back(Image(100, 100));
        ASSERT_TRUE(images.back().CreateTilesOfSize(50, 50, false));
    }
    // Each tile's image back-pointer must name the CImage at its current address after the vector
    // has moved it.
    for (const CImage& image : images)
        for (const CImageTile* tile : image.tiles) EXPECT_EQ(tile->image, &image);
}

TEST(AttachXImageTest, TilesViewBandsWithTheImagesPixelClass) {
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice(""));
    xImage source(device.get(), nullptr, nullptr);
    ASSERT_TRUE(source.Create(10, 70, 5, 0, nullptr, 0, true, 32, 0, true, 0, 0));  // 3 bands
    CImage image;
    ASSERT_TRUE(image.AttachXImage(&source, false));
    ASSERT_EQ(image.TileCount(), 3);
    EXPECT_EQ(image.tileFormat, 2);
    EXPECT_NE(dynamic_cast<CImageTileInfo<RRGGBB16Info>*>(image.GetTile(0)), nullptr);
    // Bands are 32 rows high, so 70 rows give bands starting at 0, 32 and 64, the last only 6 rows
    // tall; tile pixels point straight into the device image's rows.
    EXPECT_EQ(image.GetTile(2)->top, 64);
    EXPECT_EQ(image.GetTile(2)->bottom, 70);
    EXPECT_EQ(image.GetTile(1)->pixels, source.buffer->RowPointer(32));
    EXPECT_FALSE(image.GetTile(0)->ready);
    EXPECT_EQ(image.tileRows, 3);
    // XImageRowPointer takes an image row, so band 0 returns row 40 even though it covers only
    // rows 0 to 31.
    EXPECT_EQ(image.GetTile(0)->XImageRowPointer(40), source.buffer->RowPointer(40));

    xImage format0(device.get(), nullptr, nullptr);
    ASSERT_TRUE(format0.Create(10, 10, 0, 0, nullptr, 0, true, 32, 0, true, 0, 0));
    CImage refused;
    EXPECT_FALSE(refused.AttachXImage(&format0, false));
    EXPECT_EQ(refused.deviceImage, &format0);
    xImage ycc(device.get(), nullptr, nullptr);  // 8-byte pixels have no matching tile class
    ASSERT_TRUE(ycc.Create(10, 10, 8, 0, nullptr, 0, true, 32, 0, true, 0, 0));
    CImage refusedYcc;
    EXPECT_FALSE(refusedYcc.AttachXImage(&ycc, true));
}

}  // namespace
