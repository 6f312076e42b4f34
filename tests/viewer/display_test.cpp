/*
 * Tests the viewer's display images, the scale-down processors and the view pyramid on small
 * generated pictures. MakePicture builds an image of a given size and tile size from a per-pixel
 * function, Pattern or Noise. ScaledGrid makes a destination grid for a scale given in 1024ths,
 * and a processor fills it. The results are read back with PixelOf or folded into an FNV-1a
 * digest. The checks cover who deletes the bitmaps held in tiles, the tile creation rules, the
 * exact bytes of each filter at edges and tile seams, and which pyramid levels are refilled after
 * a change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "compute/tile_import.h"
#include "tests/viewer/viewer_fixtures.h"
#include "viewer/display/scale_processors.h"
#include "viewer/display/view_image.h"
#include "viewer/display/view_pyramid.h"

using namespace SKAPIEX;
using viewer_test::MakePicture;
using viewer_test::PixelOf;

namespace {

// Counts its deletions so tests can see that a bitmap goes exactly once.
struct CountedBitmap : CTileBitmap {
    // The counter belongs to the test and must outlive every bitmap that points at it.
    explicit CountedBitmap(int* deletions) : deletions(deletions) {}
    ~CountedBitmap() override { ++*deletions; }
    int* deletions;
};

// A smooth pattern that wraps at 256 and differs for each channel, so every pixel byte can be
// checked exactly.
uint8_t Pattern(int x, int y, int c) {
    return static_cast<uint8_t>(x * 13 + y * 7 + c * 61);
}

// ----- display images -----

TEST(ViewImage, BitmapSlotsGrowAndReplaceOnce) {
    auto image = MakePicture<CViewImageRGB>(8, 8, 8, 8, Pattern);
    CViewImageTileBase* tile = AsViewTile(image->GetTile(0));
    ASSERT_NE(tile, nullptr);
    int deleted = 0;
    EXPECT_EQ(tile->GetBitmap(0), nullptr);
    auto* third = new CountedBitmap(&deleted);
    // Setting slot 3 on an empty tile leaves slots 0 to 2 null, and any index outside the slots,
    // negative ones included, reads as null.
    tile->SetBitmap(3, third);
    EXPECT_EQ(tile->GetBitmap(0), nullptr);
    EXPECT_EQ(tile->GetBitmap(2), nullptr);
    EXPECT_EQ(tile->GetBitmap(3), third);
    EXPECT_EQ(tile->GetBitmap(4), nullptr);
    EXPECT_EQ(tile->GetBitmap(-1), nullptr);
    // Replacing a slot deletes the bitmap it held, once.
    tile->SetBitmap(3, new CountedBitmap(&deleted));
    EXPECT_EQ(deleted, 1);
    tile->ReleaseBitmaps();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(tile->GetBitmap(3), nullptr);
}

TEST(ViewImage, ReleaseBitmapsExceptKeepsListedTiles) {
    auto image = MakePicture<CViewImageRGB>(16, 16, 8, 8, Pattern);
    ASSERT_EQ(image->TileCount(), 4);
    int deleted = 0;
    for (int i = 0; i < 4; ++i) image->ViewTile(i)->SetBitmap(0, new CountedBitmap(&deleted));
    const std::vector<int32_t> keep{0, 2};
    // Returns 4 both times; bitmaps of unlisted tiles are deleted, and a null list keeps none, so
    // destroying the image afterwards deletes nothing more.
    EXPECT_EQ(image->ReleaseBitmapsExcept(&keep), 4);
    EXPECT_EQ(deleted, 2);
    EXPECT_NE(image->ViewTile(0)->GetBitmap(0), nullptr);
    EXPECT_EQ(image->ViewTile(1)->GetBitmap(0), nullptr);
    EXPECT_NE(image->ViewTile(2)->GetBitmap(0), nullptr);
    EXPECT_EQ(image->ViewTile(3)->GetBitmap(0), nullptr);
    EXPECT_EQ(image->ReleaseBitmapsExcept(nullptr), 4);
    EXPECT_EQ(deleted, 4);
    image.reset();
    EXPECT_EQ(deleted, 4);
}

TEST(ViewImage, TileFactoryRules) {
    CViewImageRGB rgb;
    EXPECT_EQ(rgb.bitsPerPixel, 24);
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.tileFormat, 1);
    std::vector<CImageTile*> made;
    const std::vector<TileDescriptor> one{{0, 0, 5, 2, 0, 0, 0}};
    // No tile format yet: nothing made, still success.
    rgb.tileFormat = kTileFormatNone;
    EXPECT_TRUE(rgb.CreateTiles(made, one, 1, false));
    EXPECT_TRUE(made.empty());
    rgb.tileFormat = 1;
    // Asking for 2 tiles from a one-entry descriptor list throws std::out_of_range.
    EXPECT_THROW(rgb.CreateTiles(made, one, 2, false), std::out_of_range);
    // With the use-image-buffer flag but no buffer: null pixels, not ready.
    EXPECT_TRUE(rgb.CreateTiles(made, one, 1, true));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->pixels, nullptr);
    EXPECT_FALSE(made[0]->ready);
    EXPECT_EQ(made[0]->GetStride(), 16);  // 5 x 3 rounded up to 4
    EXPECT_EQ(AsViewTile(made[0])->GetAlphaPlane(), nullptr);
    // The made tiles belong to the caller, which deletes them.
    delete made[0];

    // A 4-channel image: the stride is 5 x 4 = 20, already a multiple of 4, and without the
    // image-buffer flag its pixels are allocated.
    std::unique_ptr<CImage> rgba(MakeViewImage(4));
    EXPECT_EQ(rgba->bitsPerPixel, 32);
    made.clear();
    EXPECT_TRUE(rgba->CreateTiles(made, one, 1, false));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->GetStride(), 20);
    EXPECT_NE(made[0]->pixels, nullptr);
    EXPECT_EQ(AsViewTile(made[0])->GetAlphaPlane(), nullptr);
    delete made[0];
}

// ----- scaling processors -----

template <class Processor>
void RunTiles(Processor& processor, CImage* source, CImage* destination, int32_t scale) {
    // Runs every tile on the calling thread, so the destination is complete on return.
    processor.ProcessTilesInline(source, destination, &scale, false);
}

// A destination with the source's grid scaled by s/1024.
template <class Image>
std::unique_ptr<Image> ScaledGrid(const Image& source, int32_t s) {
    // Copies the pixel format first, then CreateScaledFrom sizes the grid at s/1024 of the
    // source's.
    auto image = std::make_unique<Image>();
    image->channels = source.channels;
    image->bitsPerPixel = source.bitsPerPixel;
    image->CreateScaledFrom(&source, s, 1024, false, false);
    return image;
}

// At 1024 the tent acts as an identity: 32x16 tiles over 70x45 put seams inside both axes and
// leave the last tiles partial, yet every byte must match.
TEST(ScaleProcessors, TentAt1024CopiesEveryByteAcrossSeams) {
    auto source = MakePicture<CViewImageRGBA>(70, 45, 32, 16, Pattern);
    auto out = ScaledGrid(*source, 1024);
    CScaleDownBilinearProcessor<4> tent;
    RunTiles(tent, source.get(), out.get(), 1024);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 70; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(PixelOf(*out, x, y, c), Pattern(x, y, c));
}

TEST(ScaleProcessors, TentHalvingWorkedExample) {
    // Every row 0, 0, 255, 255, ...: output column 1 is trunc(1530 x 8 / 64 + 0.5) = 191.
    auto source = MakePicture<CViewImageRGB>(8, 8, 8, 8,
                                             [](int x, int, int) { return x % 4 < 2 ? 0 : 255; });
    auto out = ScaledGrid(*source, 512);
    CScaleDownBilinearProcessor<3> tent;
    RunTiles(tent, source.get(), out.get(), 512);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(PixelOf(*out, 1, y, 0), 191) << y;
    EXPECT_EQ(PixelOf(*out, 0, 0, 0), 0);  // the left edge takes column 0 alone
}

TEST(ScaleProcessors, TwoByAverageEdgesAndSeams) {
    // Three rows: row 1 of the output averages 6 samples, row 0 counts row 0 twice.
    auto three = MakePicture<CViewImageRGB>(2, 3, 2, 3, [](int, int y, int) { return y * 30; });
    auto out = ScaledGrid(*three, 512);
    ASSERT_EQ(out->height, 2);
    CScaleDown2AverageProcessor<3> average;
    RunTiles(average, three.get(), out.get(), 0);
    EXPECT_EQ(PixelOf(*out, 0, 0, 0), 10);  // (0 x 6 + 30 x 3) / 9
    EXPECT_EQ(PixelOf(*out, 0, 1, 0), 45);  // (30 x 3 + 60 x 3) / 6

    // A picture split after an even number of columns gives what the single tile gives.
    auto whole = MakePicture<CViewImageRGB>(40, 20, 40, 20, Pattern);
    // The 16x10 tiles split columns after an even count and rows after 10, also even; only channel
    // 1 is compared.
    auto split = MakePicture<CViewImageRGB>(40, 20, 16, 10, Pattern);
    auto a = ScaledGrid(*whole, 512), b = ScaledGrid(*split, 512);
    RunTiles(average, whole.get(), a.get(), 0);
    RunTiles(average, split.get(), b.get(), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(PixelOf(*a, x, y, 1), PixelOf(*b, x, y, 1)) << x;
}

// As the checks show, at 512 output (x, y) takes source (2x, 2y), so (3, 2) is source (6, 4); at
// 256 it takes (4x+1, 4y+1), so (1, 1) is source (5, 5).
TEST(ScaleProcessors, NearestNeighbourPicksBlockOffsets) {
    auto source = MakePicture<CViewImageRGB>(8, 8, 8, 8, Pattern);
    CScaleDownNNProcessor<3> pick;
    auto half = ScaledGrid(*source, 512);
    RunTiles(pick, source.get(), half.get(), 512);
    EXPECT_EQ(PixelOf(*half, 3, 2, 0), Pattern(6, 4, 0));
    auto quarter = ScaledGrid(*source, 256);
    RunTiles(pick, source.get(), quarter.get(), 256);
    EXPECT_EQ(PixelOf(*quarter, 1, 1, 2), Pattern(5, 5, 2));
}

TEST(ScaleProcessors, SetStopByteLeavesDestinationUntouched) {
    auto source = MakePicture<CViewImageRGB>(16, 16, 16, 16, Pattern);
    // The stop byte is already set, so ProcessTile must return before writing; the destination is
    // filled with 77 beforehand to show it was left alone.
    std::atomic<uint8_t> stop{1};
    CImageCopyProcessor<3> copy;
    CScaleDown2AverageProcessor<3> average;
    CScaleDownBilinearProcessor<3> tent;
    CImageProcessor* processors[] = {&copy, &average, &tent};
    const int32_t scales[] = {1024, 512, 512};
    for (int i = 0; i < 3; ++i) {
        auto out = ScaledGrid(*source, scales[i]);
        CImageTile* d = out->GetTile(0);
        std::fill(d->pixels, d->pixels + d->Height() * d->GetStride(), uint8_t{77});
        int32_t scale = scales[i];
        // Each processor is driven directly, in the order CreateInstance, ProcessTile,
        // DeleteInstance.
        void* instance = processors[i]->CreateInstance(source.get(), out.get(), &scale);
        processors[i]->ProcessTile(source->GetTile(0), d, instance, &stop);
        processors[i]->DeleteInstance(instance);
        EXPECT_EQ(d->pixels[0], 77) << i;
    }
}

// A 64-bit FNV-1a digest of every pixel byte of an image, tile by tile (row padding left out).
uint64_t Digest(const CImage& image) {
    // The FNV-1a offset basis; each byte is XORed in, then multiplied by the FNV prime. Only Width
    // x channels bytes per row are read, so stride padding never counts.
    uint64_t hash = 1469598103934665603ull;
    for (const CImageTile* t : image.tiles)
        for (int y = 0; y < t->Height(); ++y)
            for (int64_t i = 0; i < int64_t{t->Width()} * image.channels; ++i)
                hash = (hash ^ t->pixels[y * t->GetStride() + i]) * 1099511628211ull;
    return hash;
}

// High-frequency content, so that a tap read from the wrong pixel or tile changes the digest.
uint8_t Noise(int x, int y, int c) {
    // Mixes x, y and c so that neighbouring pixels differ sharply.
    const uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^
                       static_cast<uint32_t>(c) * 977u;
    return static_cast<uint8_t>((v ^ (v >> 13)) >> 3);
}

// The digest of a picture of Noise reduced by scale/1024 with the tent on the worker pool.
template <class Image>
uint64_t TentDigest(int w, int h, int tileW, int tileH, int32_t scale) {
    auto picture = MakePicture<Image>(w, h, tileW, tileH, Noise);
    auto out = ScaledGrid(*picture, scale);
    // The channel count comes from the image type, so one template serves RGB and RGBA.
    CScaleDownBilinearProcessor<Image::PixelInfo::kChannels> tent;
    tent.ProcessTiles(picture.get(), out.get(), &scale, false);
    return Digest(*out);
}

// The tent reduction on the worker pool, digested; the digests were taken from the first,
// pixel-by-pixel form of the routine, so every faster form must give the same bytes. The
// cases cross tile seams at odd sizes, use tiles narrower than the margin, and scales that
// halve, keep and shrink by odd factors.
TEST(ScaleProcessors, TentReductionKeepsItsBytesAcrossSeams) {
    struct Case {
        int channels, w, h, tileW, tileH, scale;
        uint64_t digest;
    };
    const Case cases[] = {
        {3, 1001, 601, 1024, 1024, 512, 9818958161233758280ull},
        {3, 1001, 601, 200, 150, 512, 5167958896775193522ull},
        {3, 1001, 601, 200, 150, 700, 2764229901663929513ull},
        {4, 333, 251, 64, 48, 333, 16692559761612351354ull},
        {3, 333, 251, 64, 48, 97, 2686373668984293611ull},
        {3, 257, 129, 20, 20, 40, 17437849176056963743ull},
        {4, 2501, 1703, 1024, 1024, 512, 3068760165979899597ull},
        {3, 1, 37, 1, 16, 512, 4689975273637207350ull},
        {3, 203, 77, 64, 32, 1024, 7629211365112362214ull},
    };
    // Each case reduces a Noise picture of the given size and tiling by scale/1024 and compares
    // the digest.
    for (const Case& c : cases) {
        const uint64_t digest =
            c.channels == 4 ? TentDigest<CViewImageRGBA>(c.w, c.h, c.tileW, c.tileH, c.scale)
                            : TentDigest<CViewImageRGB>(c.w, c.h, c.tileW, c.tileH, c.scale);
        EXPECT_EQ(digest, c.digest)
            << c.w << "x" << c.h << " tiles " << c.tileW << "x" << c.tileH << " scale " << c.scale;
    }
    // The view pyramid's levels of an odd-sized picture in viewer-sized tiles.
    auto picture = MakePicture<CViewImageRGB>(2501, 1703, 1024, 1024, Noise);
    CViewPyramidRGB pyramid;
    pyramid.Build(picture.get(), 4, true, true, false, 1, 24, 3);
    const uint64_t levels[3] = {5324651503194643890ull, 12018584346337079077ull,
                                13007229844925795868ull};
    // Level 0 is the source itself, so only the built levels 1 to 3 are digested.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(Digest(*pyramid.GetLevel(k)), levels[k - 1]) << k;
}

// ----- pyramid -----

TEST(ViewPyramid, LevelSizesAndNumbering) {
    struct Case {
        int w, h;
        int expected[3][2];
    };
    // Odd sizes round up when halved: 1001 gives 501, then 251, then 126.
    const Case cases[] = {{1000, 600, {{500, 300}, {250, 150}, {125, 75}}},
                          {1001, 601, {{501, 301}, {251, 151}, {126, 76}}}};
    for (const Case& c : cases) {
        auto source = MakePicture<CViewImageRGB>(c.w, c.h, c.w, c.h, Pattern);
        CViewPyramidRGB pyramid;
        pyramid.Build(source.get(), 4, true, true, false, 1, 24, 3);
        ASSERT_EQ(pyramid.GetLevelCount(), 4);
        // With these Build arguments level 0 is the source itself; the level just past the count
        // reads as null, while a negative level throws.
        EXPECT_EQ(pyramid.GetLevel(0), source.get());
        EXPECT_EQ(pyramid.GetLevel(4), nullptr);
        EXPECT_THROW(pyramid.GetLevel(-1), std::out_of_range);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(pyramid.GetLevel(k + 1)->width, c.expected[k][0]);
            EXPECT_EQ(pyramid.GetLevel(k + 1)->height, c.expected[k][1]);
            EXPECT_EQ(pyramid.GetLevel(k + 1)->levelIndex, k + 1);
        }
    }
    // A count of 1 builds no lower level.
    auto source = MakePicture<CViewImageRGB>(10, 10, 10, 10, Pattern);
    CViewPyramidRGB single;
    single.Build(source.get(), 1, true, true, false, 1, 24, 3);
    EXPECT_EQ(single.GetLevelCount(), 1);
    EXPECT_EQ(single.GetLevel(0), source.get());
}

TEST(ViewPyramid, OwnCopyAndOnlyChangedRefill) {
    auto source = MakePicture<CViewImageRGB>(300, 200, 128, 128, Pattern);
    CViewPyramidRGB after;
    // With the fourth argument false, level 0 is a copy rather than the source, as the next checks
    // show.
    after.Build(source.get(), 4, true, false, false, 1, 24, 3);
    ASSERT_EQ(after.GetLevelCount(), 4);
    CImage* top = after.GetLevel(0);
    ASSERT_NE(top, source.get());
    EXPECT_EQ(PixelOf(*top, 299, 199, 2), Pattern(299, 199, 2));
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(after.GetLevel(k)->AllTilesReady()) << k;

    // A new result in level 0: lower levels refilled once, then nothing more to do.
    for (CImageTile* t : top->tiles) std::fill(t->pixels, t->pixels + t->Height() * t->GetStride(), uint8_t{9});
    // Lower levels are marked not ready and level 0 ready, so that ScaleLevelsBilinear refills the
    // lower levels from it.
    for (int k = 1; k < 4; ++k) after.GetLevel(k)->SetTilesReady(false);
    top->SetTilesReady(true);
    after.ScaleLevelsBilinear(true, 0);
    // Every level-0 byte is 9, so level 3 is 9 as well.
    EXPECT_EQ(PixelOf(*after.GetLevel(3), 10, 10, 0), 9);
    CImageTile* deep = after.GetLevel(3)->GetTile(0);
    // A byte poked into an already ready level survives the second call, so ready levels are not
    // filled again.
    deep->pixels[0] = 1;
    after.ScaleLevelsBilinear(true, 0);
    EXPECT_EQ(deep->pixels[0], 1);
}

}  // namespace
