// A colour profile is never dropped without a word: an RGB profile describes an RGB or grey
// picture and is saved with it (a grey picture is saved as RGB); a grey or CMYK profile converts
// its picture's colours to sRGB and is not saved; a profile of any other kind of colours than the
// picture's is named when the photograph is opened, and the photograph is not saved.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/platform/imaging/test_files.h"

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>

namespace platform::imaging {
namespace {

using Bytes = std::vector<uint8_t>;
using imaging_test::Decoded;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;

Bytes SrgbProfile() {
    return imaging_test::ProfileBytes(cmsCreate_sRGBProfile());
}

// Grey with a linear tone curve: 128 of 255 is sRGB 188.
Bytes LinearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    Bytes bytes = imaging_test::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

Bytes LabProfile() {
    return imaging_test::ProfileBytes(cmsCreateLab4Profile(nullptr));
}

// A CMYK profile whose colours are the grey of their black ink alone (L* falling evenly from 100
// to 0), so that colours converted through it are told apart from the plain conversion.
Bytes BlackInkOnlyCmykProfile() {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);  // a grid alone is written as a version 2 table
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            const cmsCIELab grey{100.0 - in[3] * 100.0 / 65535, 0, 0};
            cmsFloat2LabEncodedV2(out, &grey);
            return TRUE;
        },
        nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    return imaging_test::ProfileBytes(p);
}

// How WriteTiff stores its picture.
struct TiffPicture {
    uint16_t photometric;
    uint16_t bits;
    uint16_t samples;
    uint16_t compression = COMPRESSION_NONE;
};
// A TIFF of 16 x 8 pixels, each sample a ramp (x x 4 + y x 2 + sample x 9) of 101 steps over its
// `bits` bits, packed in rows; `icc` embedded.
void WriteTiff(const std::string& path, const TiffPicture& p, const Bytes& icc) {
    constexpr uint32_t kW = 16, kH = 8;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
    if (p.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint16_t> map(size_t{1} << p.bits);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 65535 / (map.size() - 1));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    const size_t rowBits = size_t{kW} * p.samples * p.bits;
    std::vector<uint8_t> row((rowBits + 7) / 8);
    for (uint32_t y = 0; y < kH; ++y) {
        std::fill(row.begin(), row.end(), 0);
        size_t bit = 0;
        for (uint32_t x = 0; x < kW; ++x) {
            for (uint16_t s = 0; s < p.samples; ++s, bit += p.bits) {
                // A ramp over the picture, whatever the depth.
                const unsigned max = (1u << p.bits) - 1;
                const unsigned v = (x * 4 + y * 2 + s * 9) * max / 101;
                if (p.bits == 16) {
                    const auto wide = uint16_t(v);
                    std::memcpy(&row[bit / 8], &wide, 2);
                } else {
                    row[bit / 8] |= uint8_t(v << (8 - p.bits - bit % 8));
                }
            }
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// A JPEG of 16 x 8 pixels of `components` components (1 grey, 3 YCbCr, 4 CMYK) with `icc`.
void WriteJpegOf(const std::string& path, int components, const Bytes& icc) {
    if (components != 4) {
        ASSERT_TRUE(imaging_test::WriteJpeg(
            path, 16, 8, components, [](int x, int y, int c) { return uint8_t(x * 9 + y + c); }, 1,
            1, icc));
        return;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
    uint8_t row[16 * 4] = {};
    for (int y = 0; y < 8; ++y) {
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ASSERT_EQ(std::fclose(out), 0);
}

// The profile a saved file holds: a TIFF's tag 34675, a JPEG's ICC segments joined.
Bytes ProfileIn(const std::string& path) {
    if (path.back() == 'f') {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) return {};
        uint32_t count = 0;
        void* data = nullptr;
        Bytes icc;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data)
            icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
        TIFFClose(tif);
        return icc;
    }
    const Bytes b = ReadBytes(path);
    Bytes icc;
    for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;) {
        const size_t length = size_t{b[at + 2]} << 8 | b[at + 3];
        if (b[at + 1] == 0xE2 && length >= 16 && std::memcmp(&b[at + 4], "ICC_PROFILE\0", 12) == 0)
            icc.insert(icc.end(), b.begin() + long(at + 18), b.begin() + long(at + 2 + length));
        at += 2 + length;
    }
    return icc;
}

enum class Outcome { kKept, kConverted, kRefused };

struct ProfileCase {
    const char* name;
    const char* file;  // its name: the format it is written and saved as
    std::function<void(const std::string&, const Bytes&)> write;
    Bytes icc;
    Outcome outcome;
    std::string refusal;
};

std::function<void(const std::string&, const Bytes&)> Tiff(TiffPicture p) {
    return [p](const std::string& path, const Bytes& icc) { WriteTiff(path, p, icc); };
}
std::function<void(const std::string&, const Bytes&)> Jpeg(int components) {
    return [components](const std::string& path, const Bytes& icc) {
        WriteJpegOf(path, components, icc);
    };
}

// Each kind of picture the decoders read with each kind of profile: kept and saved byte for
// byte, used for the conversion and not saved, or named when opened and the file left as it is.
TEST(ColourProfiles, EachKindOfPictureKeepsConvertsOrRefusesItsProfile) {
    const Bytes srgb = SrgbProfile(), grey = LinearGreyProfile(), lab = LabProfile();
    const Bytes cmyk = BlackInkOnlyCmykProfile();
    ASSERT_FALSE(srgb.empty() || grey.empty() || lab.empty() || cmyk.empty());
    const auto notFor = [](const std::string& profile, const std::string& colours) {
        return "its colour profile is " + profile + ", not one for its " + colours + " colours";
    };
    const TiffPicture rgb8{PHOTOMETRIC_RGB, 8, 3}, grey8{PHOTOMETRIC_MINISBLACK, 8, 1},
        grey16{PHOTOMETRIC_MINISBLACK, 16, 1}, grey4{PHOTOMETRIC_MINISBLACK, 4, 1},
        white8{PHOTOMETRIC_MINISWHITE, 8, 1}, palette8{PHOTOMETRIC_PALETTE, 8, 1},
        palette4{PHOTOMETRIC_PALETTE, 4, 1}, cmyk8{PHOTOMETRIC_SEPARATED, 8, 4},
        jpegCmyk{PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_JPEG},
        jpegRgb{PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_JPEG}, lab8{PHOTOMETRIC_CIELAB, 8, 3};
    const ProfileCase cases[] = {
        {"RGB TIFF, RGB profile", "rgb.tif", Tiff(rgb8), srgb, Outcome::kKept, ""},
        {"RGB TIFF, grey profile", "rgb.tif", Tiff(rgb8), grey, Outcome::kRefused,
         notFor("a grey profile", "RGB")},
        {"RGB TIFF, CMYK profile", "rgb.tif", Tiff(rgb8), cmyk, Outcome::kRefused,
         notFor("a CMYK profile", "RGB")},
        {"RGB TIFF, Lab profile", "rgb.tif", Tiff(rgb8), lab, Outcome::kRefused,
         notFor("a Lab profile", "RGB")},
        {"YCbCr JPEG TIFF, CMYK profile", "ycc.tif", Tiff(jpegRgb), cmyk, Outcome::kRefused,
         notFor("a CMYK profile", "RGB")},
        {"8-bit palette TIFF, CMYK profile", "pal.tif", Tiff(palette8), cmyk, Outcome::kRefused,
         notFor("a CMYK profile", "RGB")},
        {"4-bit palette TIFF, RGB profile", "pal4.tif", Tiff(palette4), srgb, Outcome::kKept, ""},
        {"8-bit grey TIFF, RGB profile", "grey.tif", Tiff(grey8), srgb, Outcome::kKept, ""},
        {"16-bit grey TIFF, RGB profile", "grey16.tif", Tiff(grey16), srgb, Outcome::kKept, ""},
        {"4-bit grey TIFF, RGB profile", "grey4.tif", Tiff(grey4), srgb, Outcome::kKept, ""},
        {"white-is-zero TIFF, RGB profile", "white.tif", Tiff(white8), srgb, Outcome::kKept, ""},
        {"16-bit grey TIFF, grey profile", "grey16.tif", Tiff(grey16), grey, Outcome::kConverted,
         ""},
        {"4-bit grey TIFF, grey profile", "grey4.tif", Tiff(grey4), grey, Outcome::kConverted, ""},
        {"8-bit grey TIFF, CMYK profile", "grey.tif", Tiff(grey8), cmyk, Outcome::kRefused,
         notFor("a CMYK profile", "grey")},
        {"8-bit grey TIFF, Lab profile", "grey.tif", Tiff(grey8), lab, Outcome::kRefused,
         notFor("a Lab profile", "grey")},
        {"CMYK TIFF, CMYK profile", "cmyk.tif", Tiff(cmyk8), cmyk, Outcome::kConverted, ""},
        {"JPEG-compressed CMYK TIFF, CMYK profile", "jcmyk.tif", Tiff(jpegCmyk), cmyk,
         Outcome::kConverted, ""},
        {"CMYK TIFF, RGB profile", "cmyk.tif", Tiff(cmyk8), srgb, Outcome::kRefused,
         notFor("an RGB profile", "CMYK")},
        {"CMYK TIFF, grey profile", "cmyk.tif", Tiff(cmyk8), grey, Outcome::kRefused,
         notFor("a grey profile", "CMYK")},
        {"Lab TIFF, Lab profile", "lab.tif", Tiff(lab8), lab, Outcome::kConverted, ""},
        {"Lab TIFF, RGB profile", "lab.tif", Tiff(lab8), srgb, Outcome::kRefused,
         notFor("an RGB profile", "Lab")},
        {"grey JPEG, RGB profile", "grey.jpg", Jpeg(1), srgb, Outcome::kKept, ""},
        {"grey JPEG, grey profile", "grey.jpg", Jpeg(1), grey, Outcome::kConverted, ""},
        {"grey JPEG, Lab profile", "grey.jpg", Jpeg(1), lab, Outcome::kRefused,
         notFor("a Lab profile", "grey")},
        {"RGB JPEG, RGB profile", "rgb.jpg", Jpeg(3), srgb, Outcome::kKept, ""},
        {"RGB JPEG, CMYK profile", "rgb.jpg", Jpeg(3), cmyk, Outcome::kRefused,
         notFor("a CMYK profile", "RGB")},
        {"RGB JPEG, grey profile", "rgb.jpg", Jpeg(3), grey, Outcome::kRefused,
         notFor("a grey profile", "RGB")},
        {"CMYK JPEG, CMYK profile", "cmyk.jpg", Jpeg(4), cmyk, Outcome::kConverted, ""},
        {"CMYK JPEG, RGB profile", "cmyk.jpg", Jpeg(4), srgb, Outcome::kRefused,
         notFor("an RGB profile", "CMYK")},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.Path() + "/" + c.file;
        c.write(path, c.icc);
        if (testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(ProfileIn(path), c.icc);
        const Bytes before = ReadBytes(path);
        DecodeOptions options;
        options.readMetadata = true;
        const Decoded d = imaging_test::DecodeToBuffer(path, options);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(d.result.metadata);
        EXPECT_EQ(d.result.metadata->metadataRefusal, c.refusal);
        EXPECT_EQ(d.result.profile != nullptr, c.outcome == Outcome::kKept);
        if (d.result.profile) {
            EXPECT_EQ(d.result.profile->Bytes(), c.icc);
        }
        const SaveFormat format = path.back() == 'f' ? SaveFormat::kTiff : SaveFormat::kJpeg;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, format, true));
        if (c.outcome == Outcome::kRefused) {
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.error, c.refusal);
            EXPECT_EQ(ReadBytes(path), before);
            continue;
        }
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(ProfileIn(path), c.outcome == Outcome::kKept ? c.icc : Bytes{});
    }
}

// The reproduction's grey TIFF with an sRGB profile: its grey values are taken as they are and
// saved as 16-bit RGB with the profile, which a second opening takes again; converted through a
// grey profile, grey and CMYK colours come out as the profile says.
TEST(ColourProfiles, GreyKeptAsRgbAndConvertedColoursHaveTheirProfilesValues) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/g.tif";
    // Made once: a profile made holds the second it was made in.
    const Bytes srgb = SrgbProfile();
    WriteTiff(path, {PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW}, srgb);
    DecodeOptions options;
    options.readMetadata = true;
    const Decoded d = imaging_test::DecodeToBuffer(path, options);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    ASSERT_EQ(d.result.layout, PixelLayout::kRgb16);
    // Pixel (5, 3): (5 x 4 + 3 x 2) x 255 / 101 = 65, taken as it is.
    const auto* px = reinterpret_cast<const uint16_t*>(d.pixels.View().Row(3)) + 5 * 3;
    EXPECT_EQ(px[0], 65 * 257);
    EXPECT_EQ(px[1], 65 * 257);
    EXPECT_EQ(px[2], 65 * 257);
    ASSERT_TRUE(
        SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, SaveFormat::kTiff, true))
            .ok);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, bits = 0, samples = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tif);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    const Decoded again = imaging_test::DecodeToBuffer(path, options);
    ASSERT_TRUE(again.result.profile);
    EXPECT_EQ(again.result.profile->Bytes(), srgb);

    // Converted: 4-bit grey 8 of 15 through a linear profile is sRGB 0.533 -> 0.757 (193 of
    // 255); at (0, 0), ink 0, 22, 45 and 68 of 255 through the black-ink profile is L* 73.3,
    // sRGB 180 in each channel (179 give or take 2 with the JPEG's loss), where the plain
    // conversion makes it 187, 171, 154.
    const struct {
        const char* file;
        TiffPicture picture;
        Bytes icc;
        int x, y;
        double expected;
    } converted[] = {
        {"g4.tif", {PHOTOMETRIC_MINISBLACK, 4, 1}, LinearGreyProfile(), 14, 0, 193},
        {"c.tif", {PHOTOMETRIC_SEPARATED, 8, 4}, BlackInkOnlyCmykProfile(), 0, 0, 179},
        {"jc.tif",
         {PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_JPEG},
         BlackInkOnlyCmykProfile(),
         0,
         0,
         179},
    };
    for (const auto& c : converted) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.Path() + "/" + c.file;
        WriteTiff(file, c.picture, c.icc);
        const Decoded conv = imaging_test::DecodeToBuffer(file, options);
        ASSERT_TRUE(conv.result.ok) << conv.result.error;
        ASSERT_EQ(conv.result.layout, PixelLayout::kRgb16);
        const auto* rgb = reinterpret_cast<const uint16_t*>(conv.pixels.View().Row(c.y)) + c.x * 3;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k] / 257.0, c.expected, 2.0) << k;
    }
}

}  // namespace
}  // namespace platform::imaging
