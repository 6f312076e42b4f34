/*
 * Tests the imaging decoder and encoder on JPEG, TIFF and PNG files: sample photographs copied
 * into a scratch directory, plus files built here with libtiff or as raw bytes. The decode tests
 * check the format, pixel layout, size, orientation and profile reported for each sample, the size
 * of bounded previews, and that damaged inputs fail while asking for little memory. The save tests
 * decode a file, save it over itself, and reread it with exiv2 or the decoder to check that
 * metadata, ICC profiles, orientation, permissions and exact 16-bit pixels survive, and that a
 * refused or failed save leaves the original bytes alone. Cases whose photograph is absent are
 * passed over and reported through SK_SKIP_IF_CASES_ABSENT, and the last tests check the photo
 * folder against its README list.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/photos.h"

namespace platform::imaging {
namespace {

using imaging_test::CopySample;
using imaging_test::Decoded;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;

using imaging_test::kCreator;
using imaging_test::SaveOptionsFor;

// A 16-bit RGB TIFF of `width` x `height` with smooth ramps, written here.
void WriteRgb16Tiff(const std::string& path, int width, int height) {
    // Mode "w" creates or truncates the file; ASSERT_NE in a void helper only returns from it, so
    // callers go on to read whatever was written.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Eight rows per strip gives several strips for the sizes used here (442 rows make 56 strips),
    // so a reader must follow more than one strip offset.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<uint16_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises across each row and by one per row, green rises down the picture and by
            // three per column, and blue is a product pattern kept to 16 bits, so neighbouring
            // samples differ and an exact round trip is tested on varied values.
            row[3 * x] = uint16_t(x * 65535 / width + y);
            row[3 * x + 1] = uint16_t(y * 65535 / height + 3 * x);
            row[3 * x + 2] = uint16_t((x * y * 97) & 0xFFFF);
        }
        // TIFFWriteScanline returns 1 on success; rows are written in order from 0, as a
        // strip-organised file needs.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

// A bound of 0 means a full decode with metadata; any other bound asks for a preview, and metadata
// is then not read, which the preview test checks by expecting a null metadata pointer.
Decoded Decode(const std::string& path, int bound = 0) {
    DecodeOptions options;
    options.bound = bound;
    options.readMetadata = bound == 0;
    return imaging_test::DecodeToBuffer(path, options);
}

// Key -> value text of every Exif, IPTC and XMP item exiv2 finds in a file.
std::map<std::string, std::string> MetadataItems(const std::string& path) {
    // Values are appended with a trailing ";", so a key that occurs more than once keeps all its
    // values in order and a comparison of two files also compares repeats.
    std::map<std::string, std::string> items;
    // Exiv2::ImageFactory::open throws on a file it cannot open, which fails the calling test
    // rather than returning an empty map.
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (const auto& d : image->exifData()) items[d.key()] += d.toString() + ";";
    for (const auto& d : image->iptcData()) items[d.key()] += d.toString() + ";";
    for (const auto& d : image->xmpData()) items[d.key()] += d.toString() + ";";
    return items;
}

// Averages the absolute difference per sample over three interleaved samples per pixel, sized by
// `a`; `b` must be at least as large, and 0 means every sample is equal.
double MeanAbsDifference(const ConstPixelView& a, const ConstPixelView& b) {
    double sum = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int i = 0; i < a.width * 3; ++i) sum += std::abs(a.Row(y)[i] - b.Row(y)[i]);
    }
    return sum / (a.width * 3.0 * a.height);
}

TEST(DecodeFile, RoutesEachKindOfFileToItsLayout) {
    struct Case {
        const char* file;
        FileFormat format;
        PixelLayout layout;
        int width, height, orientation;
        bool profile;
    };
    // From this table, 8-bit colour sources decode to kBgr8, while the grey JPEG and PNG, the CMYK
    // JPEG and the 16-bit TIFF decode to kRgb16; a profile is expected only where the file carries
    // one.
    const Case cases[] = {
        {"portrait_grace_hopper_matplotlib.jpg", FileFormat::kJpeg, PixelLayout::kBgr8, 512, 600, 1,
         false},
        {"grey_hopper_pillow.jpg", FileFormat::kJpeg, PixelLayout::kRgb16, 128, 128, 1, false},
        {"cmyk_ycck_adobe_pillow.jpg", FileFormat::kJpeg, PixelLayout::kRgb16, 100, 100, 1, false},
        {"orient5_transpose_progressive_vips.jpg", FileFormat::kJpeg, PixelLayout::kBgr8, 231, 308,
         5, true},
        {"orient6_hopper_pillow.jpg", FileFormat::kJpeg, PixelLayout::kBgr8, 128, 128, 6, false},
        {"meta_bigicc_25xAPP2_progressive_ReaganLarge_exiv2.jpg", FileFormat::kJpeg,
         PixelLayout::kBgr8, 200, 130, 1, true},
        {"tiff16_rgb_figure_vips.tif", FileFormat::kTiff, PixelLayout::kRgb16, 290, 442, 1, false},
        {"tiff_lzw_face_xmp_cameraicc_exiv2.tiff", FileFormat::kTiff, PixelLayout::kBgr8, 282, 212,
         1, true},
        {"portrait_astronaut_skimage.png", FileFormat::kPng, PixelLayout::kBgr8, 512, 512, 1, true},
        {"grey_cameraman_skimage.png", FileFormat::kPng, PixelLayout::kRgb16, 512, 512, 1, false},
    };
    ScratchDir dir;
    // Each case whose photograph is missing is recorded and skipped, so the other cases still run.
    sk::test::AbsentPhotoCases absent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (absent.Absent(c.file)) continue;
        // Each sample is copied into the scratch directory first, so tests may change or overwrite
        // the copy and the source stays intact.
        const Decoded d = Decode(CopySample(dir, c.file));
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(d.result.format, c.format);
        EXPECT_EQ(d.result.layout, c.layout);
        EXPECT_EQ(d.result.width, c.width);
        EXPECT_EQ(d.result.height, c.height);
        EXPECT_EQ(d.result.orientation, c.orientation);
        EXPECT_EQ(d.result.profile != nullptr, c.profile);
        // A full decode always carries a metadata object, even for files with no profile.
        ASSERT_NE(d.result.metadata, nullptr);
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST(DecodeFile, PreviewIsEightBitWithLongerSide480) {
    struct Case {
        const char* file;
        int width, height;
    };
    ScratchDir dir;
    sk::test::AbsentPhotoCases absent;
    // The longer side becomes 480 and the other is scaled in proportion and truncated: 290 x 442
    // gives 290 * 480 / 442 = 314.9, so 314 x 480, and 231 x 308 gives 360 x 480. The 128-pixel
    // grey image is enlarged to 480 x 480, and every preview is kBgr8 whatever the source layout.
    for (const Case& c : {Case{"large_24mp_nikon_xmp_iptc_exiv2.jpg", 480, 320},
                          Case{"tiff16_rgb_figure_vips.tif", 314, 480},
                          Case{"orient5_transpose_progressive_vips.jpg", 360, 480},
                          Case{"grey_hopper_pillow.jpg", 480, 480}}) {
        SCOPED_TRACE(c.file);
        if (absent.Absent(c.file)) continue;
        const Decoded d = Decode(CopySample(dir, c.file), 480);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(d.result.layout, PixelLayout::kBgr8);
        EXPECT_EQ(d.result.width, c.width);
        EXPECT_EQ(d.result.height, c.height);
        EXPECT_EQ(d.result.metadata, nullptr);
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST(DecodeFile, GreyAndSixteenBitValuesAreKept) {
    ScratchDir dir;
    const Decoded grey = Decode(CopySample(dir, "grey_hopper_pillow.jpg"));
    ASSERT_TRUE(grey.result.ok) << grey.result.error;
    // The grey JPEG decodes to kRgb16, so row 64 is read as 16-bit samples, and g[0], g[1] and
    // g[2] are the three channels of its first pixel.
    const auto* g = reinterpret_cast<const uint16_t*>(grey.pixels.View().Row(64));
    // Equal channels show that the single grey value was copied into all three samples.
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    EXPECT_EQ(g[0] % 257, 0);  // an 8-bit grey widened exactly
}

TEST(DecodeFile, RefusesReadOnlyMissingAndForeignFiles) {
    ScratchDir dir;
    const std::string readOnly = CopySample(dir, "orient6_hopper_pillow.jpg");
    ::chmod(readOnly.c_str(), 0444);
    // A read-only copy is refused, as are a missing path, a text file named .jpg and a directory,
    // so the name alone never makes a file decodable.
    EXPECT_FALSE(Decode(readOnly).result.ok);
    EXPECT_FALSE(Decode(dir.Path() + "/missing.jpg").result.ok);
    const std::string text = dir.Path() + "/notes.jpg";
    imaging_test::WriteBytes(text, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_FALSE(Decode(text).result.ok);
    EXPECT_FALSE(Decode(dir.Path()).result.ok);
}

// Bytes of a JPEG with its frame header's declared size replaced.
std::vector<unsigned char> WithDeclaredSize(std::vector<unsigned char> jpeg, int w, int h) {
    // Scans from just after the two-byte start marker for a baseline (C0) or progressive (C2)
    // frame header. After the FF Cx marker come a two-byte length and a one-byte precision, so
    // big-endian height sits at i+5..i+6 and width at i+7..i+8; only the first header found is
    // changed.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // For 65000 (0xFDE8) the bytes written are FD then E8.
            jpeg[i + 5] = static_cast<unsigned char>(h >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(h);
            jpeg[i + 7] = static_cast<unsigned char>(w >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(w);
            break;
        }
    }
    return jpeg;
}

// A little-endian grey TIFF declaring 60000 x 60000 pixels and holding none.
std::vector<unsigned char> HugeTiff() {
    // Little-endian header ("II", 42) whose first directory starts at offset 8, followed by an
    // entry count of 8.
    std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t count = 8;
    t.push_back(count);
    t.push_back(0);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        // Each 12-byte entry is tag, type, a count of 1 and the value in the low bytes of the
        // four-byte value field, all little-endian; type 3 is SHORT and type 4 is LONG.
        const unsigned char e[12] = {static_cast<unsigned char>(tag),
                                     static_cast<unsigned char>(tag >> 8),
                                     static_cast<unsigned char>(type),
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     static_cast<unsigned char>(value),
                                     static_cast<unsigned char>(value >> 8),
                                     static_cast<unsigned char>(value >> 16),
                                     static_cast<unsigned char>(value >> 24)};
        t.insert(t.end(), e, e + 12);
    };
    // Standard tags: 256/257 width and length, 258 bits per sample, 262 photometric (1, black is
    // zero), 273 strip offset, 277 samples per pixel, 278 rows per strip and 279 strip byte count.
    entry(256, 4, 60000);
    entry(257, 4, 60000);
    entry(258, 3, 8);
    entry(262, 3, 1);
    entry(273, 4, 8);
    entry(277, 3, 1);
    entry(278, 4, 60000);
    // 3600000000 = 60000 * 60000 one-byte samples, a single strip far larger than the file; its
    // offset of 8 points back into the directory itself.
    entry(279, 4, 3600000000u);
    // A next-directory offset of zero ends the directory chain.
    t.insert(t.end(), 4, 0);
    return t;
}

TEST(DecodeFile, DamagedFilesFailWithoutTakingMemory) {
    ScratchDir dir;
    const auto jpeg = ReadBytes(imaging_test::TestDataPath("portrait_grace_hopper_matplotlib.jpg"));
    // A freshly written 16-bit TIFF is the sound source for both damaged TIFF files.
    WriteRgb16Tiff(dir.Path() + "/rgb16.tif", 290, 442);
    const auto tiff = ReadBytes(dir.Path() + "/rgb16.tif");
    std::vector<unsigned char> badMarker(jpeg.begin(), jpeg.begin() + 2);
    // After the start-of-image bytes comes an FF 01 marker that claims a length of 4 and is
    // followed only by two FF bytes.
    badMarker.insert(badMarker.end(), {0xFF, 0x01, 0x00, 0x04, 0xFF, 0xFF});
    std::vector<unsigned char> lostDirectory = tiff;
    lostDirectory[4] = lostDirectory[5] = lostDirectory[6] = 0x7F;  // points past the end
    // Files are cut at a half, at 600 bytes and at a third, given a corrupt marker, given huge
    // declared sizes, or (the PNG) left as its eight-byte signature with no chunks.
    const std::vector<std::pair<std::string, std::vector<unsigned char>>> files = {
        {"truncated.jpg", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}},
        {"header_only.jpg", {jpeg.begin(), jpeg.begin() + 600}},
        {"bad_marker.jpg", badMarker},
        {"huge.jpg", WithDeclaredSize(jpeg, 65000, 65000)},
        {"truncated.tif", {tiff.begin(), tiff.begin() + tiff.size() / 3}},
        {"lost_directory.tif", lostDirectory},
        {"huge.tif", HugeTiff()},
        {"empty.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path() + "/" + name;
        imaging_test::WriteBytes(path, bytes);
        int64_t asked = 0;
        DecodeOptions options;
        // Metadata reading is turned on, so damaged files also go through the metadata path.
        options.readMetadata = true;
        const DecodeResult r = imaging_test::DecodeToBuffer(path, options, &asked).result;
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        // Whatever the decoder reports through `asked` must not exceed 307200, the pixel count of
        // the 512 x 600 JPEG these files were cut from, so huge declared sizes do not lead to a
        // matching request.
        EXPECT_LE(asked, 512 * 600);
    }
}

TEST(SaveFile, JpegKeepsEveryMetadataItemAndSetsTheCreatorTool) {
    struct Case {
        const char* file;
        bool xmpCreatorTool;
    };
    ScratchDir dir;
    sk::test::AbsentPhotoCases absent;
    for (const Case& c :
         {Case{"meta_adobergb_xmp_iptc_Reagan_exiv2.jpg", true},
          Case{"meta_adobergb_xmp_iptc_pillow.jpg", true},
          Case{"large_24mp_nikon_xmp_iptc_exiv2.jpg", false},
          Case{"group_face-api_sample1.jpg", false}, Case{"grey_hopper_pillow.jpg", false}}) {
        SCOPED_TRACE(c.file);
        if (absent.Absent(c.file)) continue;
        const std::string path = CopySample(dir, c.file);
        const auto before = MetadataItems(path);
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg));
        ASSERT_TRUE(saved.ok) << saved.error;
        auto after = MetadataItems(path);
        // The creator text is written into Exif Software for every case; the trailing ";" comes
        // from MetadataItems.
        EXPECT_EQ(after["Exif.Image.Software"], std::string(kCreator) + ";");
        // The XMP CreatorTool item must exist, equal to kCreator, for the cases marked true and be
        // absent for the others.
        EXPECT_EQ(after.count("Xmp.xmp.CreatorTool"), c.xmpCreatorTool ? 1u : 0u);
        if (c.xmpCreatorTool) {
            EXPECT_EQ(after["Xmp.xmp.CreatorTool"], std::string(kCreator) + ";");
        }
        for (const auto& [key, value] : before) {
            if (key == "Exif.Image.Software" || key == "Xmp.xmp.CreatorTool") continue;
            // Offsets of moved directories may change; their contents are compared item by item.
            if (key == "Exif.Image.ExifTag" || key == "Exif.Image.GPSTag") continue;
            // operator[] yields an empty string for a key the saved file lacks, so a dropped item
            // fails here with its key in the message.
            EXPECT_EQ(after[key], value) << key;
        }
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

// The raw APPn segments of a JPEG with the given marker and payload prefix.
std::vector<std::vector<unsigned char>> Segments(const std::vector<unsigned char>& jpeg, int marker,
                                                 const std::string& prefix) {
    std::vector<std::vector<unsigned char>> out;
    // Starts after the two-byte start-of-image marker and stops at the start-of-scan marker or at
    // any byte that does not begin a marker.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker, so the payload runs
        // from i+4 to i+2+length and the next marker starts at i+2+length; a length of 16 gives 14
        // payload bytes.
        const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == marker && length - 2 >= prefix.size() &&
            std::memcmp(&jpeg[i + 4], prefix.data(), prefix.size()) == 0) {
            out.emplace_back(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length);
        }
        i += 2 + length;
    }
    return out;
}

TEST(SaveFile, JpegKeepsTheProfileSegmentsAndImageResources) {
    ScratchDir dir;
    sk::test::AbsentPhotoCases absent;
    for (const char* file :
         {"meta_bigicc_25xAPP2_progressive_ReaganLarge_exiv2.jpg",
          "meta_adobergb_xmp_iptc_Reagan_exiv2.jpg", "meta_adobergb_xmp_iptc_pillow.jpg"}) {
        SCOPED_TRACE(file);
        if (absent.Absent(file)) continue;
        const std::string path = CopySample(dir, file);
        const auto source = ReadBytes(path);
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg)).ok);
        const auto saved = ReadBytes(path);
        const auto icc = Segments(source, 0xE2, std::string("ICC_PROFILE\0", 12));
        EXPECT_FALSE(icc.empty());
        EXPECT_EQ(Segments(saved, 0xE2, std::string("ICC_PROFILE\0", 12)), icc);
        // The APP13 "Photoshop 3.0" segments, which hold image resources such as IPTC, must also
        // come through byte for byte.
        EXPECT_EQ(Segments(saved, 0xED, "Photoshop 3.0"), Segments(source, 0xED, "Photoshop 3.0"));
        const Decoded again = Decode(path);
        ASSERT_TRUE(again.result.profile);
        // Decoding the saved file must give back the same profile bytes as the first decode.
        EXPECT_EQ(again.result.profile->Bytes(), d.result.profile->Bytes());
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST(SaveFile, OrientedJpegsRoundTripUpright) {
    ScratchDir dir;
    sk::test::AbsentPhotoCases absent;
    for (const char* file :
         {"orient6_hopper_pillow.jpg", "orient5_transpose_progressive_vips.jpg"}) {
        SCOPED_TRACE(file);
        if (absent.Absent(file)) continue;
        const std::string path = CopySample(dir, file);
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg)).ok);
        const Decoded again = Decode(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        // Saving keeps the reported orientation and the decoded size, so a second decode lines up
        // with the first pixel for pixel.
        EXPECT_EQ(again.result.orientation, d.result.orientation);
        ASSERT_EQ(again.result.width, d.result.width);
        ASSERT_EQ(again.result.height, d.result.height);
        // Recompression changes pixels a little; a picture turned the wrong way changes them a lot.
        PixelBuffer turned;
        // Orientation 3 turns the picture by 180 degrees and keeps its size, so `turned` can share
        // the buffer dimensions.
        turned.Allocate(d.result.width, d.result.height, PixelLayout::kBgr8);
        OrientAndScale(d.pixels.View(), 3, turned.View());
        const double kept = MeanAbsDifference(again.pixels.View(), d.pixels.View());
        EXPECT_LT(kept, 6.0);
        // The round trip must stay under 6 per sample and be at least four times closer to the
        // original than to the turned picture.
        EXPECT_LT(kept * 4, MeanAbsDifference(again.pixels.View(), turned.View()));
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST(SaveFile, SixteenBitTiffRoundTripsExactly) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/rgb16.tif";
    WriteRgb16Tiff(path, 290, 442);
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    SaveOptions options = SaveOptionsFor(d, SaveFormat::kTiff);
    options.tiffCompression = 8;
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), options).ok);
    const Decoded again = Decode(path);
    ASSERT_TRUE(again.result.ok) << again.result.error;
    ASSERT_EQ(again.result.layout, PixelLayout::kRgb16);
    EXPECT_EQ(again.result.metadata->tiffCompression, 8);
    for (int y = 0; y < d.result.height; ++y) {
        ASSERT_EQ(
            std::memcmp(again.pixels.View().Row(y), d.pixels.View().Row(y), d.result.width * 6), 0);
    }
}

TEST(SaveFile, TiffKeepsMetadataAndProfile) {
    // Every check below needs this one photograph, so the whole test is skipped when it is
    // missing.
    SK_REQUIRE_PHOTOS("tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    ScratchDir dir;
    const std::string path = CopySample(dir, "tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    const auto before = MetadataItems(path);
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff)).ok);
    auto after = MetadataItems(path);
    EXPECT_EQ(after["Exif.Image.Software"], std::string(kCreator) + ";");
    EXPECT_EQ(after.count("Xmp.xmp.CreatorTool"), 0u);
    for (const char* key :
         {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.DateTime", "Exif.Image.XResolution",
          "Exif.Image.ResolutionUnit", "Exif.Image.InterColorProfile", "Exif.Image.Orientation"}) {
        // before.at throws if the source lacks one of these keys, so each listed item must exist
        // in the source as well as survive.
        EXPECT_EQ(after[key], before.at(key)) << key;
    }
    for (const auto& [key, value] : before) {
        // Every XMP item of the source must survive with its value unchanged.
        if (key.rfind("Xmp.", 0) == 0) {
            EXPECT_EQ(after[key], value) << key;
        }
    }
    const Decoded again = Decode(path);
    ASSERT_TRUE(again.result.profile);
    EXPECT_EQ(again.result.profile->Bytes(), d.result.profile->Bytes());
    // The LZW source and its saved copy must decode to identical pixels.
    EXPECT_EQ(MeanAbsDifference(again.pixels.View(), d.pixels.View()), 0.0);
}

TEST(SaveFile, FailureHalfWayLeavesTheFileUntouched) {
    ScratchDir dir;
    const std::string path = CopySample(dir, "meta_adobergb_xmp_iptc_pillow.jpg");
    const auto original = ReadBytes(path);
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    // The disk "fills up" after 64 KB: the encoder's writes fail part-way through.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to every file this process writes, so it is restored right after the save
    // and before any assertion.
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const SaveResult r = SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // A failed save must leave the original bytes in place and no other file behind: the directory
    // still holds only the one copy.
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SaveFile, KeepsPermissionsAndRefusesMultiPageTiffs) {
    ScratchDir dir;
    const std::string path = CopySample(dir, "orient6_hopper_pillow.jpg");
    ::chmod(path.c_str(), 0640);
    const Decoded d = Decode(path);
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg)).ok);
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mode is masked to its permission bits, so the file-type bits of st_mode do not affect
    // the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A two-page TIFF written here.
    const std::string pages = dir.Path() + "/pages.tif";
    TIFF* tif = TIFFOpen(pages.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // Each page is 4 x 2 RGB at 8 bits, all zero; TIFFWriteDirectory ends one page so the next set
    // of fields starts another.
    uint8_t row[3 * 4] = {};
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    // Named .jpg, it is refused for its pages too, as soon as it is opened.
    const std::string named = dir.Path() + "/pages.jpg";
    // The copy has the same bytes under a .jpg name, so the refusal must come from the content the
    // decoder opened, not from the name.
    std::filesystem::copy_file(pages, named);
    const std::string why =
        "a TIFF file of several pages is not saved: only its first page was opened";
    for (const auto& [file, format] :
         {std::pair{pages, SaveFormat::kTiff}, std::pair{named, SaveFormat::kJpeg}}) {
        SCOPED_TRACE(file);
        const auto original = ReadBytes(file);
        const Decoded multi = Decode(file);
        ASSERT_TRUE(multi.result.ok) << multi.result.error;
        // Only the first page is decoded, but the page count is recorded in the metadata.
        EXPECT_EQ(multi.result.metadata->tiffPages, 2);
        // WhyNotSavedAs gives the same text that SaveFile then returns, so the reason can be known
        // before a save is tried, and the file is left unchanged.
        EXPECT_EQ(WhyNotSavedAs(format, multi.result.metadata), why);
        const SaveResult r = SaveFile(file, multi.pixels.View(), SaveOptionsFor(multi, format));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, why);
        EXPECT_EQ(ReadBytes(file), original);
    }
}

// The project's photographs are exactly those its licence list names: none without its origin
// and licence, none listed but missing (a test would skip as if it were a GPL one).
TEST(SamplePhotographs, FolderHoldsExactlyTheListedFiles) {
    const std::string dir = SK_SOURCE_DIR "/tests/data/photos";
    std::ifstream readme(dir + "/README.md");
    ASSERT_TRUE(readme) << dir << "/README.md";
    std::set<std::string> listed, held;
    for (std::string line; std::getline(readme, line);) {
        // Table rows: "| file | origin | licence |".
        if (line.rfind("| ", 0) != 0 || line.find(" | ") == std::string::npos) continue;
        // The file name is the text between the leading "| " and the first " | "; the header row,
        // whose first cell is "file", is dropped.
        const std::string file = line.substr(2, line.find(" | ") - 2);
        if (file != "file") listed.insert(file);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename() != "README.md") held.insert(entry.path().filename().string());
    EXPECT_FALSE(held.empty());
    EXPECT_EQ(held, listed);
}

// Tests run as parallel processes: two copies of one photograph never share a file, so one
// test's clean-up cannot truncate or remove the copy another is decoding.
TEST(SamplePhotographs, CopiesOfOnePhotographAreIndependent) {
    const sk::test::PhotoCopy first("orient6_hopper_pillow.jpg");
    ASSERT_TRUE(first.ok()) << first.error();
    {
        // The second copy goes out of scope and is cleaned up before the first is decoded, so that
        // decode shows that removing one copy leaves the other intact.
        const sk::test::PhotoCopy second("orient6_hopper_pillow.jpg");
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_NE(second.path(), first.path());
    }
    const Decoded d = Decode(first.path());
    EXPECT_TRUE(d.result.ok) << d.result.error;
    const sk::test::PhotoCopy absent("no_such_photograph.jpg");
    EXPECT_FALSE(absent.ok());
    // A copy of a photograph that does not exist fails with an error that names the requested
    // file.
    EXPECT_NE(absent.error().find("no_such_photograph.jpg"), std::string::npos);
}

}  // namespace
}  // namespace platform::imaging
