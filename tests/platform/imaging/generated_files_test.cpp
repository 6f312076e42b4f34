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
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(linear);
    return bytes;
}

// A 16 x 16 grey JPEG of one value with `icc` embedded.
void WriteGreyJpeg(const std::string& path, uint8_t value, const std::vector<uint8_t>& icc) {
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
    EXPECT_EQ(r.layout, PixelLayout::kRgb16);
    EXPECT_EQ(r.profile, nullptr);  // the pixels are sRGB now
    // Linear 128/255 is sRGB 188/255; without the profile it would stay 128.
    const auto* rgb = reinterpret_cast<const uint16_t*>(d.pixels.View().Row(8));
    EXPECT_NEAR(rgb[0] / 257.0, 188.0, 2.0);
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[1], rgb[2]);

    SaveOptions save;
    save.metadata = r.metadata;
    save.profile = r.profile;
    save.creatorTool = "Kestrivane Silkenshade (build 4501)";
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), save).ok);
    const auto bytes = imaging_test::ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find(std::string("ICC_PROFILE\0", 12)), std::string::npos);
}

TEST(WebpFiles, DecodeIntoEightBitBlueGreenRed) {
    imaging_test::ScratchDir dir;
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded);
    ASSERT_GT(size, 0u);
    const std::string path = dir.Path() + "/small.webp";
    imaging_test::WriteBytes(path, std::vector<unsigned char>(encoded, encoded + size));
    WebPFree(encoded);

    for (int bound : {0, 480}) {
        DecodeOptions options;
        options.bound = bound;
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        const DecodeResult& r = d.result;
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.format, FileFormat::kWebp);
        EXPECT_EQ(r.layout, PixelLayout::kBgr8);
        if (bound != 0) {
            EXPECT_EQ(r.width, 480);
            EXPECT_EQ(r.height, 288);
            continue;
        }
        ASSERT_EQ(r.width, w);
        ASSERT_EQ(r.height, h);
        const uint8_t* last = d.pixels.View().Row(h - 1) + 3 * (w - 1);
        const uint8_t* source = &rgb[((h - 1) * w + (w - 1)) * 3];
        EXPECT_EQ(last[0], source[2]);
        EXPECT_EQ(last[1], source[1]);
        EXPECT_EQ(last[2], source[0]);
    }
}

// A 4 x 9 interlaced GIF whose row y uses palette entry y % 4.
void WriteGif(const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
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
    ASSERT_EQ(r.layout, PixelLayout::kRgb16);
    ASSERT_EQ(r.width, 4);
    ASSERT_EQ(r.height, 9);
    const uint16_t expected[4][3] = {
        {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {2570, 5140, 7710}};
    for (int y = 0; y < 9; ++y) {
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
    EXPECT_NEAR(bgr[0], 50, 4);
    EXPECT_NEAR(bgr[1], 100, 4);
    EXPECT_NEAR(bgr[2], 200, 4);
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
        std::vector<uint8_t> row(8 * samples * c.bits / 8, 0x3f);
        for (uint32_t y = 0; y < 4; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        TIFFClose(tif);

        for (int bound : {0, 480}) {
            DecodeOptions options;
            options.bound = bound;
            const DecodeResult r = imaging_test::DecodeToBuffer(path, options).result;
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.find(c.said), 0u) << r.error;
            EXPECT_NE(r.error.find(c.supported), std::string::npos) << r.error;
            EXPECT_EQ(r.error.find("damaged"), std::string::npos) << r.error;
        }
    }
}

}  // namespace
}  // namespace platform::imaging
