/*
 * Builds small image files with the format libraries themselves and checks what the decoder makes
 * of them: JPEG with an ICC profile, lossless WebP, interlaced GIF, JPEG-compressed and low-bit
 * TIFF, and TIFFs of sample kinds it does not read. Full decodes and 480-bounded previews are
 * checked for pixel layout, size and sample values, and damaged or unsupported files for their
 * error text. Some tests save the decoded pixels and read them back. A save must drop a profile
 * already applied, store low-bit RGB as 16-bit RGB, and refuse, leaving the file's bytes
 * unchanged, a picture whose alpha would be lost.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/tiff_fields.h"

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>

namespace platform::imaging {
namespace {

// A grey profile with a linear tone curve, as ICC bytes.
std::vector<uint8_t> LinearGreyProfile() {
    // A gamma of 1.0 is the identity curve, so the profile says the stored grey values are linear
    // light.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    std::vector<uint8_t> bytes =
        imaging_test::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

// A 16 x 16 grey JPEG of one value with `icc` embedded.
void WriteGreyJpeg(const std::string& path, uint8_t value, const std::vector<uint8_t>& icc) {
    // One component makes the JPEG greyscale, and every sample is `value`.
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 16, 16, 1, [value](int, int, int) { return value; }, 1, 1, icc));
}

TEST(ColorProfiles, GreyPixelsAreConvertedThroughTheirProfileAndSavedWithoutIt) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/grey.jpg";
    WriteGreyJpeg(path, 128, LinearGreyProfile());
    DecodeOptions options;
    options.readMetadata = true;
    const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
    const DecodeResult& r = d.result;
    ASSERT_TRUE(r.ok) << r.error;
    // A grey JPEG with a profile opens as 16-bit RGB, since the converted grey no longer fits the
    // 8-bit grey the file held.
    EXPECT_EQ(r.layout, PixelLayout::kRgb16);
    EXPECT_EQ(r.profile, nullptr);  // the pixels are sRGB now
    // Linear 128/255 is sRGB 188/255; without the profile it would stay 128.
    const auto* rgb = reinterpret_cast<const uint16_t*>(d.pixels.View().Row(8));
    // Dividing by 257 maps 16-bit back to 8-bit (65535 / 255 = 257), so the check reads in the 0
    // to 255 scale of the comment above.
    EXPECT_NEAR(rgb[0] / 257.0, 188.0, 2.0);
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[1], rgb[2]);

    SaveOptions save;
    save.metadata = r.metadata;
    // r.profile is null here, so the save is given no profile to embed.
    save.profile = r.profile;
    save.creatorTool = "Kestrivane Silkenshade (build 4501)";
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), save).ok);
    const auto bytes = imaging_test::ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // The explicit length of 12 keeps the terminating NUL of the JPEG ICC segment's identifier, so
    // only a real embedded profile would match.
    EXPECT_EQ(text.find(std::string("ICC_PROFILE\0", 12)), std::string::npos);
}

TEST(WebpFiles, DecodeIntoEightBitBlueGreenRed) {
    imaging_test::ScratchDir dir;
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    uint8_t* encoded = nullptr;
    // Lossless encoding is used so the decoded samples can be compared exactly with the source;
    // the stride is w x 3 bytes because the rows are packed RGB.
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded);
    ASSERT_GT(size, 0u);
    const std::string path = dir.Path() + "/small.webp";
    imaging_test::WriteBytes(path, std::vector<unsigned char>(encoded, encoded + size));
    WebPFree(encoded);

    // A bound of 0 asks for the full picture, and 480 asks for the preview size.
    for (int bound : {0, 480}) {
        DecodeOptions options;
        options.bound = bound;
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        const DecodeResult& r = d.result;
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.format, FileFormat::kWebp);
        EXPECT_EQ(r.layout, PixelLayout::kBgr8);
        if (bound != 0) {
            // The preview is scaled to fit the bound even when that enlarges it: 5 x 3 times 96 is
            // 480 x 288.
            EXPECT_EQ(r.width, 480);
            EXPECT_EQ(r.height, 288);
            continue;
        }
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        const uint8_t* last = d.pixels.View().Row(h - 1) + 3 * (w - 1);
        const uint8_t* source = &rgb[((h - 1) * w + (w - 1)) * 3];
        // The decoded pixel is blue, green, red, so it mirrors the source's red, green, blue.
        EXPECT_EQ(last[0], source[2]);
        EXPECT_EQ(last[1], source[1]);
        EXPECT_EQ(last[2], source[0]);
    }
}

// A 4 x 9 interlaced GIF whose row y uses palette entry y % 4.
void WriteGif(const std::string& path) {
    int error = 0;
    // Passing false skips giflib's test for an existing file, so any earlier file at the path is
    // overwritten.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // The screen is 4 x 9 with background index 0 and the 4-entry global palette; the image below
    // has no palette of its own and is flagged interlaced.
    EGifPutScreenDesc(gif, 4, 9, 2, 0, map);
    EGifPutImageDesc(gif, 0, 0, 4, 9, true, nullptr);
    // Interlaced rows are written pass by pass.
    for (const auto& [start, step] :
         {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
        for (int y = start; y < 9; y += step) {
            GifPixelType row[4];
            std::fill(row, row + 4, static_cast<GifPixelType>(y % 4));
            EGifPutLine(gif, row, 4);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

TEST(GifFiles, FirstPictureDecodesThroughItsPalette) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/rows.gif";
    WriteGif(path);
    DecodeOptions options;
    options.readMetadata = true;
    const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
    const DecodeResult& r = d.result;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.format, FileFormat::kGif);
    // GIF palette colours come out as 16-bit RGB and not 8-bit BGR.
    ASSERT_EQ(r.layout, PixelLayout::kRgb16);
    ASSERT_EQ(r.width, 4);
    ASSERT_EQ(r.height, 9);
    // Each 8-bit palette value is widened by x 257: 10, 20 and 30 become 2570, 5140 and 7710.
    const uint16_t expected[4][3] = {
        {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {2570, 5140, 7710}};
    for (int y = 0; y < 9; ++y) {
        // Adding 3 x 3 samples points at pixel 3, the last in each row, so the check covers the
        // row's end.
        const auto* rgb = reinterpret_cast<const uint16_t*>(d.pixels.View().Row(y)) + 3 * 3;
        EXPECT_EQ(rgb[0], expected[y % 4][0]) << y;
        EXPECT_EQ(rgb[1], expected[y % 4][1]) << y;
        EXPECT_EQ(rgb[2], expected[y % 4][2]) << y;
    }
}

TEST(TiffFiles, JpegCompressedColourStaysEightBit) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/jpeg.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 16, 16, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR);
    // All 16 rows go into one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(16 * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = 200;  // red
        row[i + 1] = 100;
        row[i + 2] = 50;
    }
    for (uint32_t y = 0; y < 16; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);

    const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, DecodeOptions{});
    const DecodeResult& r = d.result;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.layout, PixelLayout::kBgr8);
    ASSERT_EQ(r.width, 16);
    const uint8_t* bgr = d.pixels.View().Row(8) + 3 * 8;
    // JPEG is lossy and passes through YCbCr, so each channel is allowed 4 levels of drift; bgr[0]
    // is blue, which was written as 50.
    EXPECT_NEAR(bgr[0], 50, 4);
    EXPECT_NEAR(bgr[1], 100, 4);
    EXPECT_NEAR(bgr[2], 200, 4);
}

// How a TIFF of 1-, 2- or 4-bit RGB samples is stored.
struct LowBitRgb {
    uint16_t bits = 4;
    // With 4, the fourth sample is written as unassociated alpha.
    uint16_t spp = 3;  // 4: with an alpha channel
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t tile = 0;  // tiles of this size; 0: strips of 3 rows
};

// The sample of channel `c` at (x, y) of the pictures below, of `bits` bits.
unsigned LowBitSample(uint32_t x, uint32_t y, uint16_t c, uint16_t bits) {
    // The mask keeps the low `bits` bits: for x = 1, y = 2, c = 0 at 2 bits, 3 + 10 + 0 + 2 = 15,
    // and 15 & 3 = 3.
    return (x * 3 + y * 5 + c * 7 + x * y) & ((1u << bits) - 1);
}

// Writes a `w` x `h` picture of LowBitSample values, each row of each plane packed from the most
// significant bit on and starting on a byte.
void WriteLowBitRgbTiff(const std::string& path, uint32_t w, uint32_t h, const LowBitRgb& how) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, how.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, how.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, how.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, how.compression);
    if (how.spp > 3) {
        // The fourth sample is declared as unassociated alpha, which the save must refuse to drop.
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    const bool separate = how.planar == PLANARCONFIG_SEPARATE;
    // Separate planes hold one sample per pixel in each of spp planes; contiguous data is one
    // plane carrying all spp samples per pixel.
    const uint16_t planes = separate ? how.spp : 1, perPixel = separate ? 1 : how.spp;
    // Row `y` of plane `p`, pixels x0 to x0 + n - 1, packed into `out`.
    const auto pack = [&](uint32_t x0, uint32_t y, uint32_t n, uint16_t p, uint8_t* out) {
        size_t bit = 0;
        for (uint32_t x = x0; x < x0 + n; ++x) {
            for (uint16_t s = 0; s < perPixel; ++s, bit += how.bits) {
                const unsigned v = LowBitSample(x, y, separate ? p : s, how.bits);
                // The shift places each sample from the top bit down: at 4 bits, bit offsets 0 and
                // 4 give shifts 4 and 0, the high then the low nibble. Samples are ORed in, so the
                // buffer must start at zero.
                out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | v << (8 - how.bits - bit % 8));
            }
        }
    };
    if (how.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, how.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, how.tile);
        // The tile row size in bytes lets each row of a tile start on a byte, as the packing
        // assumes.
        const auto rowBytes = static_cast<size_t>(TIFFTileRowSize(tif));
        for (uint16_t p = 0; p < planes; ++p) {
            for (uint32_t ty = 0; ty < h; ty += how.tile) {
                for (uint32_t tx = 0; tx < w; tx += how.tile) {
                    // The tile is zero-filled afresh, so pixels of an edge tile that lie past the
                    // picture stay zero and the ORs start from zero.
                    std::vector<uint8_t> tile(rowBytes * how.tile, 0);
                    for (uint32_t y = ty; y < std::min(h, ty + how.tile); ++y)
                        pack(tx, y, std::min(how.tile, w - tx), p, &tile[(y - ty) * rowBytes]);
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, p), 0);
                }
            }
        }
    } else {
        // Strips of 3 rows split 20 rows into 7 strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        for (uint16_t p = 0; p < planes; ++p) {
            for (uint32_t y = 0; y < h; ++y) {
                // The row is reallocated and zeroed for each row because pack ORs into it.
                std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)), 0);
                pack(0, y, w, p, row.data());
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, p), 1);
            }
        }
    }
    TIFFClose(tif);
}

// RGB TIFFs of 1-, 2- or 4-bit samples (contiguous or in planes, in strips or tiles,
// uncompressed, LZW or Deflate, of a width whose rows end inside a byte) open as 16-bit RGB,
// each sample v scaled to v x 65535 / (2^bits - 1) (the preview as 8-bit colour), and are saved
// as a 16-bit RGB TIFF of those samples; one with an alpha channel opens, is known as one that
// is not saved as soon as it is opened (before any work on it), and its save is refused rather
// than losing the alpha, leaving the file as it was.
TEST(TiffFiles, LowBitRgbOpensAsSixteenBitRgbAndIsSavedSo) {
    imaging_test::ScratchDir dir;
    const uint16_t contig = PLANARCONFIG_CONTIG, planes = PLANARCONFIG_SEPARATE;
    const LowBitRgb cases[] = {
        {1, 3, contig, COMPRESSION_NONE},    {2, 3, contig, COMPRESSION_LZW},
        {4, 3, contig, COMPRESSION_DEFLATE}, {1, 3, planes, COMPRESSION_LZW},
        {2, 3, planes, COMPRESSION_NONE},    {4, 3, planes, COMPRESSION_ADOBE_DEFLATE},
        {4, 3, contig, COMPRESSION_LZW, 16}, {1, 3, planes, COMPRESSION_NONE, 16},
        {4, 4, contig, COMPRESSION_NONE},    {2, 4, planes, COMPRESSION_LZW},
    };
    // A width of 37 makes rows end inside a byte: 37 x 3 samples at 4 bits is 444 bits, or 55.5
    // bytes.
    constexpr uint32_t kW = 37, kH = 20;
    for (const LowBitRgb& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.spp) + " samples, " +
                     (c.planar == planes ? "planes" : "contiguous") + ", compression " +
                     std::to_string(c.compression) + ", tiles " + std::to_string(c.tile));
        const std::string path = dir.Path() + "/low.tif";
        std::remove(path.c_str());
        WriteLowBitRgbTiff(path, kW, kH, c);
        // `top` is the largest sample value, 15 at 4 bits, and the decoder should map it to 65535.
        const unsigned top = (1u << c.bits) - 1;
        DecodeOptions options;
        options.readMetadata = true;
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_EQ(d.result.layout, PixelLayout::kRgb16);
        DecodeOptions preview;
        preview.bound = 480;
        const imaging_test::Decoded small = imaging_test::DecodeToBuffer(path, preview);
        ASSERT_TRUE(small.result.ok) << small.result.error;
        ASSERT_EQ(small.result.layout, PixelLayout::kBgr8);
        for (uint32_t y = 0; y < kH; ++y) {
            const auto* rgb = reinterpret_cast<const uint16_t*>(d.pixels.View().Row(int(y)));
            for (uint32_t x = 0; x < kW; ++x) {
                for (uint16_t ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(rgb[x * 3 + ch], LowBitSample(x, y, ch, c.bits) * 65535 / top)
                        << x << ", " << y;
            }
        }
        SaveOptions save;
        save.format = SaveFormat::kTiff;
        save.metadata = d.result.metadata;
        const auto before = imaging_test::ReadBytes(path);
        const SaveResult saved = SaveFile(path, d.pixels.View(), save);
        if (c.spp > 3) {
            EXPECT_FALSE(saved.ok);
            EXPECT_NE(saved.error.find("its alpha or extra channels would be lost"),
                      std::string::npos)
                << saved.error;
            // The reason given at open must be the very text the refused save gives.
            EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), saved.error);
            EXPECT_EQ(imaging_test::ReadBytes(path), before);
            continue;
        }
        ASSERT_TRUE(saved.ok) << saved.error;
        // The saved file's header is read with libtiff directly, so the check does not depend on
        // the decoder.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t bits = 0, spp = 0;
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFClose(tif);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(spp, 3);
        const imaging_test::Decoded again = imaging_test::DecodeToBuffer(path, DecodeOptions{});
        ASSERT_TRUE(again.result.ok) << again.result.error;
        // The saved 16-bit samples must read back equal to those first decoded.
        EXPECT_TRUE(imaging_test::SamePixels(again, d));
    }
}

// A low-bit RGB TIFF whose strip or tile holds fewer bytes than its rows need (uncompressed or
// LZW data cut short) is refused as damaged, full picture and preview alike.
TEST(TiffFiles, LowBitRgbWithAPieceTooShortIsRefused) {
    imaging_test::ScratchDir dir;
    struct Case {
        const char* name;
        LowBitRgb how;
    } const cases[] = {
        {"uncompressed strip", {4, 3, PLANARCONFIG_CONTIG, COMPRESSION_NONE}},
        {"LZW strip", {2, 3, PLANARCONFIG_CONTIG, COMPRESSION_LZW}},
        {"uncompressed tile", {1, 3, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, 16}},
        {"LZW tile", {4, 4, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = dir.Path() + "/good.tif", path = dir.Path() + "/short.tif";
        std::remove(good.c_str());
        WriteLowBitRgbTiff(good, 37, 20, c.how);
        // The same TIFF with the second piece's data cut to half, copied raw.
        TIFF* in = TIFFOpen(good.c_str(), "r");
        ASSERT_NE(in, nullptr);
        TIFF* out = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        // These tags are read as 32-bit and the ones below as 16-bit, the types libtiff uses for
        // them. Tags the source lacks, such as tile sizes in a stripped file, are skipped.
        for (const uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                                   TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH}) {
            uint32_t v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
        }
        for (const uint32_t tag :
             {TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_BITSPERSAMPLE, TIFFTAG_PHOTOMETRIC,
              TIFFTAG_PLANARCONFIG, TIFFTAG_COMPRESSION}) {
            uint16_t v = 0;
            if (TIFFGetField(in, tag, &v)) TIFFSetField(out, tag, v);
        }
        // Extra samples are set apart because the tag takes a count and an array and not a single
        // value.
        if (c.how.spp > 3) {
            const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &alpha);
        }
        const bool tiled = TIFFIsTiled(in);
        const uint32_t pieces = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
        // At least three pieces means piece 1, the one cut short, is neither the first nor the
        // last.
        ASSERT_GT(pieces, 2u);
        for (uint32_t i = 0; i < pieces; ++i) {
            // Raw reads and writes copy the stored bytes without decoding them, so the cut data
            // keeps its compression and byte counts.
            std::vector<uint8_t> raw(TIFFGetStrileByteCount(in, i));
            const auto size = static_cast<tmsize_t>(raw.size());
            ASSERT_EQ(tiled ? TIFFReadRawTile(in, i, raw.data(), size)
                            : TIFFReadRawStrip(in, i, raw.data(), size),
                      size);
            // Only the second piece is halved; every other piece is copied whole.
            if (i == 1) raw.resize(raw.size() / 2);
            const auto kept = static_cast<tmsize_t>(raw.size());
            ASSERT_EQ(tiled ? TIFFWriteRawTile(out, i, raw.data(), kept)
                            : TIFFWriteRawStrip(out, i, raw.data(), kept),
                      kept);
        }
        TIFFClose(in);
        TIFFClose(out);
        for (int bound : {0, 480}) {
            DecodeOptions options;
            options.bound = bound;
            const DecodeResult r = imaging_test::DecodeToBuffer(path, options).result;
            EXPECT_FALSE(r.ok);
            // rfind from position 0 returning 0 means the error begins with the damaged-TIFF
            // prefix.
            EXPECT_EQ(r.error.rfind("damaged TIFF file: ", 0), 0u) << r.error;
        }
    }
}

// Valid TIFFs whose samples the decoder does not take are called unsupported, naming what is
// supported, not damaged.
TEST(TiffFiles, SampleKindsNotTakenAreUnsupportedNotDamaged) {
    imaging_test::ScratchDir dir;
    const char* const integers =
        "(supported are TIFFs with 1-, 2-, 4-, 8- or 16-bit integer samples)";
    struct Case {
        uint16_t format;
        uint16_t bits;
        uint16_t photometric;
        const char* said;
        const char* supported;
    } cases[] = {
        {SAMPLEFORMAT_IEEEFP, 32, PHOTOMETRIC_RGB,
         "TIFF with 32-bit floating-point samples is not supported", integers},
        {SAMPLEFORMAT_INT, 32, PHOTOMETRIC_RGB,
         "TIFF with 32-bit signed integer samples is not supported", integers},
        {SAMPLEFORMAT_UINT, 32, PHOTOMETRIC_RGB,
         "TIFF with 32-bit integer samples is not supported", integers},
        {SAMPLEFORMAT_IEEEFP, 64, PHOTOMETRIC_RGB,
         "TIFF with 64-bit floating-point samples is not supported", integers},
        {SAMPLEFORMAT_IEEEFP, 16, PHOTOMETRIC_RGB,
         "TIFF with 16-bit floating-point samples is not supported", integers},
        {SAMPLEFORMAT_UINT, 16, PHOTOMETRIC_SEPARATED,
         "TIFF with 16-bit CMYK samples is not supported",
         "(supported are CMYK TIFFs with 8-bit samples)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string path = dir.Path() + "/kind.tif";
        // A CMYK picture has four samples per pixel; RGB has three.
        const uint16_t samples = c.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // A row holds 8 pixels: 32-bit RGB takes 8 x 3 x 32 / 8 = 96 bytes, and 16-bit CMYK takes
        // 64.
        std::vector<uint8_t> row(8 * samples * c.bits / 8, 0x3f);
        for (uint32_t y = 0; y < 4; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        TIFFClose(tif);

        for (int bound : {0, 480}) {
            DecodeOptions options;
            options.bound = bound;
            const DecodeResult r = imaging_test::DecodeToBuffer(path, options).result;
            EXPECT_FALSE(r.ok);
            // The error must start with the named sample kind and also name what is supported.
            EXPECT_EQ(r.error.find(c.said), 0u) << r.error;
            EXPECT_NE(r.error.find(c.supported), std::string::npos) << r.error;
            // These files are well formed, so the word "damaged" must not appear.
            EXPECT_EQ(r.error.find("damaged"), std::string::npos) << r.error;
        }
    }
}

}  // namespace
}  // namespace platform::imaging
