// Nothing of a photograph's metadata is lost on save: the profile of a JPEG-compressed TIFF, the
// tags that describe a TIFF's picture, the IPTC a TIFF holds in its IPTC tag and image
// resources, and the Exif, IPTC and XMP of a file whose name asks for the other format. A save that
// the file-size limit stops, or a photograph changed on disk without a change of size or time,
// leaves everything as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/tiff_options.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tiff_fields.h"

namespace platform::imaging {
namespace {

using Bytes = std::vector<unsigned char>;
using imaging_test::Decoded;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;

using imaging_test::kCreator;
// Saves check that the photograph has not changed since it was decoded, as the program's do.
using imaging_test::SaveOptionsFor;

using imaging_test::DecodeForSave;

using imaging_test::HaveExiftool;
using imaging_test::SavedXmp;
using imaging_test::TiffTagBytes;
using imaging_test::WriteWithXmp;
using imaging_test::XmpPacket;

// What exiftool prints for `arguments` on the file (one "tag: value" line each, -s -s).
std::string Exiftool(const std::string& arguments, const std::string& path) {
    return imaging_test::Exiftool("-s -s " + arguments, path);
}

// An RGB profile with wide primaries and gamma 2.2, as an Adobe RGB photograph carries.
Bytes WideGamutProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return imaging_test::ProfileBytes(profile);
}

// The first error libtiff meets reading each directory of the TIFF file at `path` and the
// sub-picture directories each one names, as tiffinfo reads them; empty when there is none.
std::string LibtiffError(const std::string& path) {
    std::string message;
    TIFFOpenOptions* opts = detail::QuietTiffOptions(&message);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return message.empty() ? "not opened" : message;
    for (tdir_t dir = 0; message.empty(); ++dir) {
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        const std::vector<uint64_t> subs =
            TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && offsets
                ? std::vector<uint64_t>(offsets, offsets + count)
                : std::vector<uint64_t>();
        for (uint64_t sub : subs) TIFFSetSubDirectory(tif, sub);
        if (!subs.empty()) TIFFSetDirectory(tif, dir);
        if (!TIFFReadDirectory(tif)) break;  // the last one, or one that cannot be read
    }
    TIFFClose(tif);
    return message;
}

// The TIFF file at `path` is one that libtiff reads whole, and that opens as one to be saved
// again.
void ExpectReadableTiff(const std::string& path) {
    EXPECT_EQ(LibtiffError(path), "");
    const Decoded again = DecodeForSave(path);
    ASSERT_TRUE(again.result.ok) << again.result.error;
    EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, again.result.metadata), "");
}

TEST(SaveFile, ATiffKeepsItsProfileHoweverItsPixelsAreStored) {
    const Bytes icc = WideGamutProfile();
    ASSERT_FALSE(icc.empty());
    struct Case {
        const char* name;
        uint16_t compression;
    } cases[] = {{"JPEG-compressed YCbCr", COMPRESSION_JPEG}, {"LZW RGB", COMPRESSION_LZW}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/photo.tif";
        ASSERT_TRUE(imaging_test::WriteColourTiff(path, 64, 48,
                                                  {.compression = c.compression, .icc = icc}));
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(d.result.profile);
        EXPECT_EQ(d.result.profile->Bytes(), icc);
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(TiffTagBytes(path, TIFFTAG_ICCPROFILE), icc);
        const Decoded again = DecodeForSave(path);
        ASSERT_TRUE(again.result.profile);
        EXPECT_EQ(again.result.profile->Bytes(), icc);
    }
}

// ---- the tags that describe a TIFF's picture ----

// A clipping path around part of the picture, as a layout program writes it.
Bytes ClipPath() {
    Bytes path = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
    for (int i = 0; i < 40; ++i) path.push_back(static_cast<unsigned char>(i * 7));
    return path;
}

// A TIFF whose first directory carries the tags that describe its picture and document, as
// scanners and colour-managed workflows write them.
void WriteDescribedTiff(const std::string& path, int bits, bool bigEndian) {
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB, bits);
    float white[2] = {0.3457f, 0.3585f};
    float primaries[6] = {0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f};
    float blackWhite[6] = {0, 255, 0, 255, 0, 255};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, blackWhite);
    std::vector<uint16_t> curve(size_t{1} << bits);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = uint16_t(65535.0 * std::pow(double(i) / double(curve.size() - 1), 1.8));
    TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve.data(), curve.data(), curve.data());
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(0), uint16_t(1));
    TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "Studio archive");
    TIFFSetField(tif, TIFFTAG_PAGENAME, "Portrait 12");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "A portrait in the studio");
    TIFFSetField(tif, TIFFTAG_ARTIST, "A. Photographer");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "(c) A. Photographer");
    TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "Scanner station");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2024:01:31 10:15:00");
    TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, uint16_t(16), uint16_t(240));
    const Bytes clip = ClipPath();
    TIFFSetField(tif, TIFFTAG_CLIPPATH, uint32_t(clip.size()), clip.data());
    TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, uint32_t(4000));
    TIFFSetField(tif, TIFFTAG_YCLIPPATHUNITS, uint32_t(3000));
    std::vector<uint8_t> row(40 * 3 * bits / 8, 0x5A);
    for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
}

// The transfer function's first curve, or empty.
std::vector<uint16_t> TransferCurve(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return {};
    uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    std::vector<uint16_t> curve;
    if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b) && r)
        curve.assign(r, r + (size_t{1} << bits));
    TIFFClose(tif);
    return curve;
}

// Saved as TIFF, a TIFF keeps every tag the save does not rewrite: the white point, primaries,
// black and white levels and transfer function its colours are given in, and the document's
// page and names, as it keeps them saved as JPEG; in the byte order of the source.
TEST(SaveFile, ATiffKeepsTheTagsThatDescribeItsPicture) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const char* const tags[] = {
        "WhitePoint",          "PrimaryChromaticities",
        "ReferenceBlackWhite", "PageNumber",
        "DocumentName",        "PageName",
        "ImageDescription",    "Artist",
        "Copyright",           "HostComputer",
        "ModifyDate",          "HalftoneHints",
        "XClipPathUnits",      "YClipPathUnits",
    };
    ScratchDir dir;
    for (const auto& [bits, bigEndian] : {std::pair{8, false}, {16, false}, {8, true}}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit" + (bigEndian ? ", big-endian" : ""));
        const std::string path = dir.Path() + "/described.tif";
        WriteDescribedTiff(path, bits, bigEndian);
        std::string arguments = "-n";
        for (const char* tag : tags) arguments += std::string(" -") + tag;
        const std::string before = Exiftool(arguments, path);
        const std::vector<uint16_t> curve = TransferCurve(path);
        ASSERT_EQ(curve.size(), size_t{1} << bits);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(ReadBytes(path).at(0), bigEndian ? 'M' : 'I');
        const std::string after = Exiftool(arguments, path);
        for (const char* tag : tags) {
            SCOPED_TRACE(tag);
            const size_t at = before.find(std::string(tag) + ": ");
            ASSERT_NE(at, std::string::npos) << before;
            const std::string line = before.substr(at, before.find('\n', at) - at);
            EXPECT_NE(after.find(line), std::string::npos) << after;
        }
        EXPECT_EQ(TransferCurve(path), curve);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t count = 0;
        void* clip = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_CLIPPATH, &count, &clip) && clip);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(clip), static_cast<uint8_t*>(clip) + count),
                  ClipPath());
        TIFFClose(tif);
    }
}

// ---- tags that exiv2 takes from the written file ----

// An item of the file's first directory as exiv2 reads it: its type and its values' bytes in one
// byte order, whichever the file has; no bytes when it is absent.
struct Item {
    int type = 0;
    Bytes bytes;
    bool operator==(const Item&) const = default;
};
Item ReadItem(const std::string& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    Item item;
    if (it == exif.end()) return item;
    item.type = it->typeId();
    item.bytes.resize(static_cast<size_t>(it->size()));
    it->copy(item.bytes.data(), Exiv2::bigEndian);
    return item;
}

using sk::test::TiffBytes;

// The bytes of the value of the entry `tag` of the first directory as the file holds them (libtiff
// gives a block typed LONG in the machine's byte order); empty when it has none.
Bytes EntryBytes(const std::string& path, uint16_t tag) {
    const TiffBytes t(ReadBytes(path));
    const size_t e = t.Entry(tag);
    if (e == 0) return {};
    const uint32_t type = t.Get(e + 2, 2);
    const size_t size = t.Get(e + 4, 4) * (type == 3 ? 2 : type == 4 ? 4 : 1);
    const size_t at = size <= 4 ? e + 8 : t.Get(e + 8, 4);
    return Bytes(t.b.begin() + std::ptrdiff_t(at), t.b.begin() + std::ptrdiff_t(at + size));
}

// Sets the value of the rational entry `tag` of the first directory to num/den in the file's
// bytes: libtiff writes a rational as the nearest it finds to a float, never a chosen pair.
void SetRationalBytes(const std::string& path, uint16_t tag, uint32_t num, uint32_t den) {
    TiffBytes t(ReadBytes(path));
    const size_t e = t.Entry(tag);
    ASSERT_NE(e, 0u) << "no entry " << tag;
    ASSERT_EQ(t.Get(e + 2, 2), 5u);
    t.Put(t.Get(e + 8, 4), num, 4);
    t.Put(t.Get(e + 8, 4) + 4, den, 4);
    imaging_test::WriteBytes(path, t.b);
}

// A TIFF of 8-bit grey samples or RGB (of either byte order), with what `more` sets.
void WriteSmallTiff(const std::string& path, bool grey, bool bigEndian,
                    const std::function<void(TIFF*)>& more) {
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB);
    if (grey) {
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    sk::test::SetPortraitTags(tif);
    more(tif);
    std::vector<uint8_t> row(40 * (grey ? 1 : 3));
    for (uint32_t y = 0; y < 30; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 5 + y * 3);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// Opens the TIFF at `path`, which nothing refuses to save as TIFF, and saves it back as TIFF.
void ResaveTiff(const std::string& path) {
    const Decoded d = DecodeForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), "");
    const SaveResult saved =
        SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
    ASSERT_TRUE(saved.ok) << saved.error;
}

// Items that exiv2 takes from the written file rather than from those it is given (a unit of
// resolution without a resolution, as netpbm writes it; a camera's TIFF/EP tags) are written by
// the save itself, each with the source's type and bytes, in either byte order: a compressed bits
// per pixel of 10/4 stays 10/4. The photograph is known as one that is saved when it is opened.
TEST(SaveFile, TagsTakenFromTheWrittenFileKeepTheirTypeAndBytes) {
    const std::vector<const char*> ep = {"Exif.Image.SpectralSensitivity", "Exif.Image.OECF",
                                         "Exif.Image.CompressedBitsPerPixel",
                                         "Exif.Image.SensingMethod", "Exif.Image.Artist"};
    const struct Case {
        const char* name;
        bool bigEndian;
        bool ep;
        std::vector<const char*> keys;
    } cases[] = {
        {"a unit of resolution alone",
         false,
         false,
         {"Exif.Image.ResolutionUnit", "Exif.Image.XResolution", "Exif.Image.YResolution",
          "Exif.Image.Artist"}},
        {"TIFF/EP tags, little-endian", false, true, ep},
        {"TIFF/EP tags, big-endian", true, true, ep},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/camera.tif";
        WriteSmallTiff(path, false, c.bigEndian, [&c](TIFF* tif) {
            if (c.ep) {
                ASSERT_TRUE(sk::test::SetEpTags(tif));
            } else {
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            }
        });
        if (c.ep) SetRationalBytes(path, 0x9102, 10, 4);
        if (testing::Test::HasFatalFailure()) return;
        std::vector<Item> before;
        for (const char* key : c.keys) before.push_back(ReadItem(path, key));
        ASSERT_FALSE(before[0].bytes.empty());
        if (c.ep) {
            ASSERT_EQ(before[2].bytes, (Bytes{0, 0, 0, 10, 0, 0, 0, 4}));
        }
        ResaveTiff(path);
        if (testing::Test::HasFatalFailure()) return;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            SCOPED_TRACE(c.keys[i]);
            EXPECT_EQ(ReadItem(path, c.keys[i]), before[i]);  // absent ones stay absent
        }
    }
}

// ---- a resolution of one half ----

// Removes the entry of `tag` from the first directory of the TIFF at `path`, as a writer leaves
// a resolution of one half.
void RemoveEntry(const std::string& path, uint16_t tag) {
    TiffBytes t(ReadBytes(path));
    ASSERT_TRUE(t.RemoveEntry(tag)) << "no entry " << tag;
    imaging_test::WriteBytes(path, t.b);
}

// The resolution items of a TIFF's first directory as exiv2 reads them; -1 for one it lacks.
struct Resolution {
    double x = -1, y = -1, unit = -1;
};
Resolution ReadResolution(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto value = [&exif](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? -1.0 : double(it->toFloat());
    };
    return {value("Exif.Image.XResolution"), value("Exif.Image.YResolution"),
            value("Exif.Image.ResolutionUnit")};
}

// What libtiff said, through its process-wide handlers, while the tests read a file with it.
std::string g_libtiffSaid;
void KeepLibtiffWords(const char* module, const char* format, va_list args) {
    char words[512];
    std::vsnprintf(words, sizeof words, format, args);
    g_libtiffSaid += std::string(module ? module : "") + ": " + words + "\n";
}

// A resolution of one half (as some writers leave it), with its unit or without, is saved as the
// half it is: the written file holds that half with its value, the unit when the source has one,
// and no other half; libtiff reads it without a word, and it opens again as a photograph that is
// saved. So is the one half of a JPEG named .tif, in its Exif or a JFIF density whose other half
// is 0. Both halves with a unit are the control; without one, none is added.
TEST(SaveFile, AResolutionOfOneHalfIsSavedAsTheHalfItIs) {
    enum class Source { kTiff, kBigEndianTiff, kExif, kJfif };
    const struct Case {
        const char* name;
        Source source;
        float x, y;     // 0: the half is not there
        uint16_t unit;  // 0: none
    } cases[] = {
        {"X only", Source::kTiff, 300, 0, 0},
        {"X only, with a unit", Source::kTiff, 118.11f, 0, RESUNIT_CENTIMETER},
        {"Y only, big-endian", Source::kBigEndianTiff, 0, 72.5f, 0},
        {"Y only, with a unit", Source::kTiff, 0, 600, RESUNIT_INCH},
        {"both halves, with a unit", Source::kTiff, 300, 118.11f, RESUNIT_CENTIMETER},
        {"both halves, without a unit", Source::kTiff, 300, 300, 0},
        {"X only in the Exif of a JPEG named .tif, with a unit", Source::kExif, 300, 0,
         RESUNIT_INCH},
        {"Y only in the Exif of a JPEG named .tif", Source::kExif, 0, 72.5f, 0},
        {"a JFIF density whose Y is 0, in a JPEG named .tif", Source::kJfif, 200, 0, RESUNIT_INCH},
        {"a unit alone in the Exif of a JPEG named .tif", Source::kExif, 0, 0, RESUNIT_CENTIMETER},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/photo.tif";
        const bool tiff = c.source == Source::kTiff || c.source == Source::kBigEndianTiff;
        if (tiff) {
            WriteSmallTiff(path, false, c.source == Source::kBigEndianTiff, [&c](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, c.x);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, c.y);
                if (c.unit != 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.unit);
            });
            if (c.x == 0) RemoveEntry(path, TIFFTAG_XRESOLUTION);
            if (c.y == 0) RemoveEntry(path, TIFFTAG_YRESOLUTION);
        } else {
            ASSERT_TRUE(imaging_test::WriteJpeg(path, 40, 30, 3,
                                                [](int x, int y, int) { return uint8_t(x + y); }));
        }
        if (c.source == Source::kExif) {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            Exiv2::ExifData& exif = image->exifData();
            const auto rational = [](float v) { return Exiv2::URational(int(v * 100), 100); };
            if (c.x != 0) exif["Exif.Image.XResolution"] = rational(c.x);
            if (c.y != 0) exif["Exif.Image.YResolution"] = rational(c.y);
            if (c.unit != 0) exif["Exif.Image.ResolutionUnit"] = c.unit;
            image->writeMetadata();
        }
        if (c.source == Source::kJfif) {
            Bytes b = ReadBytes(path);
            ASSERT_TRUE(b.size() > 18 && b[3] == 0xE0 && std::memcmp(&b[6], "JFIF", 5) == 0);
            b[13] = uint8_t(c.unit - 1);  // dots an inch or a centimetre
            b[14] = uint8_t(int(c.x) >> 8), b[15] = uint8_t(int(c.x));
            b[16] = uint8_t(int(c.y) >> 8), b[17] = uint8_t(int(c.y));
            imaging_test::WriteBytes(path, b);
        }
        if (testing::Test::HasFatalFailure()) return;
        // What the saved file must hold, as exiv2 reads it: -1 for a half or unit it lacks.
        const auto expect = [&c](const Resolution& r) {
            const auto want = [](float v) { return v == 0 ? -1.0 : double(v); };
            EXPECT_NEAR(r.x, want(c.x), c.x * 1e-6);
            EXPECT_NEAR(r.y, want(c.y), c.y * 1e-6);
            EXPECT_EQ(r.unit, want(c.unit));
        };
        if (tiff) {
            SCOPED_TRACE("the source");
            expect(ReadResolution(path));
        }
        ResaveTiff(path);
        if (testing::Test::HasFatalFailure()) return;
        expect(ReadResolution(path));
        // libtiff reads the file, its only directory, without a word.
        g_libtiffSaid.clear();
        const TIFFErrorHandler errors = TIFFSetErrorHandler(KeepLibtiffWords);
        const TIFFErrorHandler warnings = TIFFSetWarningHandler(KeepLibtiffWords);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        float half = 0;
        int got = 0, next = -1;
        if (tif) {
            got = TIFFGetField(tif, c.x != 0 ? TIFFTAG_XRESOLUTION : TIFFTAG_YRESOLUTION, &half);
            next = TIFFReadDirectory(tif);
            TIFFClose(tif);
        }
        TIFFSetErrorHandler(errors);
        TIFFSetWarningHandler(warnings);
        EXPECT_NE(tif, nullptr);
        EXPECT_EQ(got, c.x != 0 || c.y != 0 ? 1 : 0);
        EXPECT_NEAR(half, c.x != 0 ? c.x : c.y, 1e-3);
        EXPECT_EQ(next, 0);
        EXPECT_EQ(g_libtiffSaid, "");
        const Decoded again = DecodeForSave(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, again.result.metadata), "");
    }
}

// A grey 8-bit TIFF is written as 16-bit RGB: its transfer function of 256 entries is carried
// over to 65536, each 8-bit value k keeping its entry at k * 257 and the entries between
// interpolated linearly.
TEST(SaveFile, AGreyTiffsTransferFunctionIsCarriedOverToTheWrittenSamples) {
    std::vector<uint16_t> curve(256);
    for (size_t k = 0; k < curve.size(); ++k) curve[k] = uint16_t(k * k);
    ScratchDir dir;
    const std::string path = dir.Path() + "/grey.tif";
    WriteSmallTiff(path, true, false, [&curve](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve.data());
    });
    ASSERT_EQ(TransferCurve(path), curve);
    ResaveTiff(path);
    if (testing::Test::HasFatalFailure()) return;
    const std::vector<uint16_t> written = TransferCurve(path);
    ASSERT_EQ(written.size(), 65536u);
    for (size_t k = 0; k < curve.size(); ++k) ASSERT_EQ(written[k * 257], curve[k]) << k;
    EXPECT_EQ(written[128], 0);  // 128/257 of the way from 0 to 1
    EXPECT_EQ(written[129], 1);
    EXPECT_EQ(written[200 * 257 + 100], 40156);  // 40000 + 401 * 100/257
}

// ---- IPTC in a TIFF's image resources ----

void AppendRecord(Bytes* iptc, int record, int dataset, const std::string& value) {
    const unsigned char head[] = {
        0x1C, static_cast<unsigned char>(record), static_cast<unsigned char>(dataset),
        static_cast<unsigned char>(value.size() >> 8), static_cast<unsigned char>(value.size())};
    iptc->insert(iptc->end(), head, head + 5);
    iptc->insert(iptc->end(), value.begin(), value.end());
}

// Records as a photo agency's software writes them; the times without a zone, as some do.
Bytes AgencyIptc() {
    Bytes iptc;
    AppendRecord(&iptc, 1, 90, "\x1B%G");
    AppendRecord(&iptc, 2, 0, std::string("\x00\x04", 2));
    AppendRecord(&iptc, 2, 5, "Portrait session");
    AppendRecord(&iptc, 2, 25, "portrait");
    AppendRecord(&iptc, 2, 25, "studio");
    AppendRecord(&iptc, 2, 55, "20240131");
    AppendRecord(&iptc, 2, 60, "101500");
    AppendRecord(&iptc, 2, 62, "20240130");
    AppendRecord(&iptc, 2, 63, "091000+0100");
    AppendRecord(&iptc, 2, 80, "A. Photographer");
    AppendRecord(&iptc, 2, 120, "A portrait in the studio");
    return iptc;
}

void AppendResource(Bytes* irb, uint16_t id, const Bytes& data) {
    const unsigned char signature[] = {'8', 'B', 'I', 'M'};
    irb->insert(irb->end(), signature, signature + 4);
    irb->push_back(static_cast<unsigned char>(id >> 8));
    irb->push_back(static_cast<unsigned char>(id));
    irb->push_back(0);  // an empty name, padded to an even size
    irb->push_back(0);
    for (int shift = 24; shift >= 0; shift -= 8)
        irb->push_back(static_cast<unsigned char>(data.size() >> shift));
    irb->insert(irb->end(), data.begin(), data.end());
    if (data.size() % 2) irb->push_back(0);
}

// The IPTC held by a TIFF's image resources (tag 34377), or empty.
Bytes ResourceIptc(const std::string& path) {
    const Bytes irb = TiffTagBytes(path, TIFFTAG_PHOTOSHOP);
    for (size_t i = 0; i + 12 <= irb.size();) {
        const int id = irb[i + 4] << 8 | irb[i + 5];
        const size_t at = i + 8;
        const size_t size =
            size_t(irb[at]) << 24 | irb[at + 1] << 16 | irb[at + 2] << 8 | irb[at + 3];
        if (id == 0x0404) return Bytes(irb.begin() + at + 4, irb.begin() + at + 4 + size);
        i = at + 4 + size + size % 2;
    }
    return {};
}

// Records of another edit than AgencyIptc's, as an IPTC tag holds them that a second program
// rewrote without touching the image resources.
Bytes EditedIptc() {
    Bytes iptc;
    AppendRecord(&iptc, 1, 90, "\x1B%G");
    AppendRecord(&iptc, 2, 0, std::string("\x00\x04", 2));
    AppendRecord(&iptc, 2, 5, "Retouched portrait");
    AppendRecord(&iptc, 2, 105, "Headline of the edit");
    AppendRecord(&iptc, 2, 116, "(c) An agency");
    return iptc;
}

enum class IptcTag { kNone, kCutShort, kOtherRecords };

// A TIFF with the IPTC in its image resources beside a resolution resource; with kCutShort, also
// in its IPTC tag cut to a quarter, as a writer leaves it that counts the tag's 4-byte units as
// its bytes; with kOtherRecords, its IPTC tag holds EditedIptc.
void WriteTiffWithResources(const std::string& path, int bits, IptcTag tag, bool bigEndian) {
    const Bytes iptc = AgencyIptc();
    Bytes irb;
    AppendResource(&irb, 0x03ED, Bytes{0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1});
    AppendResource(&irb, 0x0404, iptc);
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, uint32_t(irb.size()), irb.data());
    if (tag == IptcTag::kCutShort) {
        Bytes padded = iptc;
        padded.resize(padded.size() + 4 - padded.size() % 4, 0);
        TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(padded.size() / 4), padded.data());
    } else if (tag == IptcTag::kOtherRecords) {
        const Bytes edited = EditedIptc();
        TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(edited.size()), edited.data());
    }
    std::vector<uint8_t> row(40 * 3 * bits / 8, 0x5A);
    for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
}

// Each copy of a TIFF's IPTC, in its image resources and in its IPTC tag, is written back as it
// was read, also when the two hold different records, in either byte order.
TEST(SaveFile, IptcInATiffsImageResourcesIsKeptWhole) {
    struct Case {
        int bits;
        IptcTag tag;
        bool bigEndian = false;
    } cases[] = {{8, IptcTag::kNone},           {16, IptcTag::kNone},
                 {8, IptcTag::kCutShort},       {16, IptcTag::kCutShort},
                 {8, IptcTag::kOtherRecords},   {16, IptcTag::kOtherRecords},
                 {8, IptcTag::kCutShort, true}, {16, IptcTag::kOtherRecords, true}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit" +
                     (c.tag == IptcTag::kCutShort       ? ", IPTC tag cut short"
                      : c.tag == IptcTag::kOtherRecords ? ", IPTC tag with other records"
                                                        : "") +
                     (c.bigEndian ? ", big-endian" : ""));
        const std::string path = dir.Path() + "/agency.tif";
        WriteTiffWithResources(path, c.bits, c.tag, c.bigEndian);
        ASSERT_EQ(ResourceIptc(path), AgencyIptc());
        const Bytes tag = TiffTagBytes(path, TIFFTAG_RICHTIFFIPTC);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(ReadBytes(path).at(0), c.bigEndian ? 'M' : 'I');
        // Every record byte for byte, the dates and times as they were written.
        EXPECT_EQ(ResourceIptc(path), AgencyIptc());
        if (c.tag != IptcTag::kNone) {
            EXPECT_EQ(TiffTagBytes(path, TIFFTAG_RICHTIFFIPTC), tag);
        }
        if (HaveExiftool()) {
            const std::string dates = Exiftool(
                "-IPTC:DateCreated -IPTC:TimeCreated -IPTC:DigitalCreationDate "
                "-IPTC:DigitalCreationTime -IPTC:Keywords",
                path);
            EXPECT_NE(dates.find("DateCreated: 2024:01:31"), std::string::npos) << dates;
            EXPECT_NE(dates.find("TimeCreated: 10:15:00"), std::string::npos) << dates;
            EXPECT_NE(dates.find("DigitalCreationDate: 2024:01:30"), std::string::npos) << dates;
            EXPECT_NE(dates.find("DigitalCreationTime: 09:10:00+01:00"), std::string::npos)
                << dates;
            EXPECT_NE(dates.find("Keywords: portrait, studio"), std::string::npos) << dates;
            const std::string software = Exiftool("-Software -XResolution", path);
            EXPECT_NE(software.find(kCreator), std::string::npos) << software;
        }
    }
}

// Image resources as a JPEG's Photoshop segment holds them: the IPTC records first, then the
// resolution, slices and print settings.
Bytes SegmentResources() {
    Bytes irb;
    AppendResource(&irb, 0x0404, AgencyIptc());
    AppendResource(&irb, 0x03ED, Bytes{0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1});
    AppendResource(&irb, 0x041A, Bytes(400, 0x11));
    AppendResource(&irb, 0x2710, Bytes(200, 0x22));
    return irb;
}

// The IPTC tag as libvips writes it from a JPEG with a Photoshop segment: the segment's first
// bytes ("Photoshop 3.0", its image resources), a quarter of them (it counts the tag in 4-byte
// units), or `size` of them.
Bytes VipsIptcTag(size_t size = 0) {
    const char kHeader[] = "Photoshop 3.0";
    Bytes segment(kHeader, kHeader + sizeof kHeader);
    const Bytes irb = SegmentResources();
    segment.insert(segment.end(), irb.begin(), irb.end());
    segment.resize(size ? size : segment.size() / 4);
    return segment;
}

// Image resources of `irb` followed by `more`.
Bytes Followed(Bytes irb, const Bytes& more) {
    irb.insert(irb.end(), more.begin(), more.end());
    return irb;
}

// Retypes the entry of `tag` in the first directory of the TIFF file at `path` (which holds a
// counted block of a multiple of 4 bytes) as LONG, as some writers type the IPTC tag and image
// resources.
void TypeAsLongs(const std::string& path, uint16_t tag) {
    TiffBytes t(ReadBytes(path));
    const size_t e = t.Entry(tag);
    ASSERT_NE(e, 0u) << "no entry " << tag;
    ASSERT_EQ(t.Get(e + 4, 4) % 4, 0u);
    t.Put(e + 2, 4, 2);  // LONG
    t.Put(e + 4, t.Get(e + 4, 4) / 4, 4);
    imaging_test::WriteBytes(path, t.b);
}

// An IPTC tag or image resources that exiv2 would not write back as they are (another
// program's block in the IPTC tag, cut short before or after its records, or no records at all;
// image resources with zeros after the last, or a resource of another signature, or typed LONG in
// a little-endian file, which exiv2 would rewrite in the other byte order) are saved byte for
// byte, and the IPTC records that can be read stay readable. IPTC that is more than records has
// no place in a JPEG file: a save as JPEG is refused.
TEST(SaveFile, AnIptcTagOrImageResourcesExiv2WouldNotWriteBackAreKeptByteForByte) {
    Bytes meSa;
    AppendResource(&meSa, 0x03ED, Bytes{0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1});
    const size_t other = meSa.size();
    AppendResource(&meSa, 0x0BB7, Bytes(30, 0x33));
    std::memcpy(&meSa[other], "MeSa", 4);
    AppendResource(&meSa, 0x0404, AgencyIptc());
    Bytes junk(40);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 5);
    const std::string kNoIptcInJpeg = "its IPTC data cannot be written into a JPEG file";
    // Resources and records of a multiple of 4 bytes, as a block typed LONG holds them.
    Bytes longResources = SegmentResources();
    AppendResource(&longResources, 0x2711, Bytes(2, 0x44));
    const Bytes longRecords = Followed(AgencyIptc(), {0, 0});
    const struct Case {
        const char* name;
        Bytes tag, irb;
        size_t records;      // IPTC records exiv2 reads
        std::string asJpeg;  // why it is not saved as JPEG
        bool longs = false;  // the tag and the resources typed LONG
    } cases[] = {
        {"a libvips copy that holds the records", VipsIptcTag(), {}, 11, kNoIptcInJpeg},
        {"a libvips copy cut before the records", VipsIptcTag(27), {}, 0, kNoIptcInJpeg},
        {"an IPTC tag without records", junk, {}, 0, kNoIptcInJpeg},
        {"image resources with two zeros after them",
         {},
         Followed(SegmentResources(), {0, 0}),
         11,
         ""},
        {"image resources with four zeros after them",
         {},
         Followed(SegmentResources(), {0, 0, 0, 0}),
         11,
         ""},
        {"image resources with a MeSa resource", {}, meSa, 0, ""},
        {"image resources typed LONG", {}, longResources, 11, "", true},
        {"an IPTC tag and image resources typed LONG", longRecords, longResources, 11, "", true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            const std::string path = dir.Path() + "/copied.tif";
            WriteSmallTiff(path, false, bigEndian, [&c](TIFF* tif) {
                if (!c.tag.empty())
                    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(c.tag.size()), c.tag.data());
                if (!c.irb.empty())
                    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, uint32_t(c.irb.size()), c.irb.data());
            });
            ASSERT_EQ(TiffTagBytes(path, TIFFTAG_RICHTIFFIPTC), c.tag);
            ASSERT_EQ(TiffTagBytes(path, TIFFTAG_PHOTOSHOP), c.irb);
            if (c.longs) {
                if (!c.tag.empty()) TypeAsLongs(path, TIFFTAG_RICHTIFFIPTC);
                TypeAsLongs(path, TIFFTAG_PHOTOSHOP);
                if (testing::Test::HasFatalFailure()) return;
            }
            const Decoded d = DecodeForSave(path);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), "");
            EXPECT_EQ(WhyNotSavedAs(SaveFormat::kJpeg, d.result.metadata), c.asJpeg);
            const SaveResult saved =
                SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
            ASSERT_TRUE(saved.ok) << saved.error;
            EXPECT_EQ(ReadBytes(path).at(0), bigEndian ? 'M' : 'I');
            EXPECT_EQ(EntryBytes(path, TIFFTAG_RICHTIFFIPTC), c.tag);
            EXPECT_EQ(EntryBytes(path, TIFFTAG_PHOTOSHOP), c.irb);
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            EXPECT_EQ(image->iptcData().count(), c.records);
            EXPECT_EQ(ReadItem(path, "Exif.Image.Artist").bytes.size(), 9u);
            ExpectReadableTiff(path);
        }
    }
}

// ---- a file whose name asks for the other format ----

// Exif with GPS, IPTC and XMP, set through exiv2 as a photo manager writes them.
void AddMetadata(const std::string& path, bool thumbnail = false) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Camera Maker";
    exif["Exif.Image.Model"] = "Model 7";
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:01:31 10:15:00";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 1234/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "13/1 24/1 0/1";
    if (thumbnail) {
        ScratchDir small;
        const std::string thumb = small.Path() + "/thumb.jpg";
        imaging_test::WriteJpeg(thumb, 16, 12, 3, [](int x, int, int) { return uint8_t(x * 9); });
        const Bytes bytes = ReadBytes(thumb);
        Exiv2::ExifThumb(exif).setJpegThumbnail(bytes.data(), long(bytes.size()));
    }
    Exiv2::IptcData& iptc = image->iptcData();
    iptc["Iptc.Application2.ObjectName"] = "Portrait session";
    iptc["Iptc.Application2.DateCreated"] = "2024-01-31";
    iptc["Iptc.Application2.Byline"] = "A. Photographer";
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.dc.title"] = "lang=x-default Portrait in the studio";
    xmp["Xmp.xmp.Rating"] = "4";
    image->writeMetadata();
}

const char* const kKeptTags[] = {
    "Make: Camera Maker",
    "Model: Model 7",
    "DateTimeOriginal: 2024:01:31 10:15:00",
    "ExposureTime: 1/125",
    "GPSLatitude: 52 deg 30' 12.34\" N",
    "GPSLongitude: 13 deg 24' 0.00\" E",
    "ObjectName: Portrait session",
    "DateCreated: 2024:01:31",
    "By-line: A. Photographer",
    "Title: Portrait in the studio",
    "Rating: 4",
    "XResolution: 300",
};

TEST(SaveFile, AFileNamedForTheOtherFormatIsWrittenInItWithItsMetadata) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const Bytes icc = WideGamutProfile();
    struct Case {
        const char* name;
        bool jpegSource;
        SaveFormat target;
        const char* fileType;
    } cases[] = {
        {"JPEG named .tif", true, SaveFormat::kTiff, "FileType: TIFF"},
        {"TIFF named .jpg", false, SaveFormat::kJpeg, "FileType: JPEG"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + (c.jpegSource ? "/photo.tif" : "/photo.jpg");
        if (c.jpegSource) {
            ASSERT_TRUE(imaging_test::WriteJpeg(
                path, 64, 48, 3,
                [](int x, int y, int k) { return uint8_t(x * 3 + y * 2 + k * 50); }, 2, 2, icc));
        } else {
            ASSERT_TRUE(imaging_test::WriteColourTiff(
                path, 64, 48, {.compression = COMPRESSION_LZW, .icc = icc}));
        }
        AddMetadata(path);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult saved = SaveFile(path, d.pixels.View(), SaveOptionsFor(d, c.target, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        const std::string tags = Exiftool(
            "-FileType -Make -Model -DateTimeOriginal -ExposureTime -GPSLatitude -GPSLongitude "
            "-IPTC:ObjectName -IPTC:DateCreated -IPTC:By-line -XMP:Title -XMP:Rating -Software "
            "-XResolution",
            path);
        EXPECT_NE(tags.find(c.fileType), std::string::npos) << tags;
        for (const char* kept : kKeptTags) EXPECT_NE(tags.find(kept), std::string::npos) << kept;
        EXPECT_NE(tags.find(std::string("Software: ") + kCreator), std::string::npos) << tags;
        if (c.target == SaveFormat::kTiff) ExpectReadableTiff(path);
        const Decoded again = DecodeForSave(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        ASSERT_TRUE(again.result.profile);
        EXPECT_EQ(again.result.profile->Bytes(), icc);
    }
}

// Points the Exif segment's pointer `tag` (in its first directory) past the segment's end, as a
// program leaves it that moved the segment's directories without its pointers.
void PointPastTheSegment(const std::string& path, uint16_t tag) {
    Bytes b = ReadBytes(path);
    const Bytes name = {'E', 'x', 'i', 'f', 0, 0};
    const auto exif = std::search(b.begin(), b.end(), name.begin(), name.end());
    ASSERT_NE(exif, b.end());
    const size_t segment = size_t(exif - b.begin()) - 4;  // its length field
    const size_t length = size_t(b[segment]) << 8 | b[segment + 1];
    unsigned char* t = &b[size_t(exif - b.begin()) + 6];
    const bool little = t[0] == 'I';
    const auto u16 = [&](size_t at) {
        return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
    };
    const auto u32 = [&](size_t at) {
        return little ? u16(at) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    const size_t ifd = u32(4);
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        unsigned char* e = t + ifd + 2 + 12 * i;
        if (u16(ifd + 2 + 12 * i) != tag) continue;
        const uint32_t past = uint32_t(length + 64);
        for (int k = 0; k < 4; ++k)
            e[8 + k] = static_cast<unsigned char>(little ? past >> (8 * k) : past >> (24 - 8 * k));
        imaging_test::WriteBytes(path, b);
        return;
    }
    FAIL() << "no pointer " << tag;
}

// Puts an Exif block of the crafted `directories` (linked as `next` says) into the JPEG at `path`.
void AddCraftedExif(const std::string& path,
                    const std::vector<std::vector<imaging_test::CraftedEntry>>& directories,
                    const std::vector<uint32_t>& next = {}) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = imaging_test::CraftedTiff(directories, 0, next);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    imaging_test::InsertSegment(path, 0xE1, payload);
}

// A first directory of `entries` entries: a camera's make, model, artist and orientation, then
// private tags of one number each.
std::vector<imaging_test::CraftedEntry> ManyEntries(uint32_t entries) {
    std::vector<imaging_test::CraftedEntry> directory = {
        {271, 2, 4, 0x006D6143},  // Make "Cam"
        {272, 2, 4, 0x00003158},  // Model "X1"
        {274, 3, 1, 1},           // Orientation
        {315, 2, 4, 0x00656F4A},  // Artist "Joe"
    };
    for (uint32_t tag = 0xC800; directory.size() < entries; ++tag)
        directory.push_back({tag, 3, 1, 7});
    return directory;
}

// What has no place in a TIFF file leaves a JPEG named .tif as it is, and says what when it is
// opened; so does Exif of which part cannot be read (a directory outside its segment), which
// would arrive without that part, or that exiv2 would not write back as it is (a sub-picture or a
// directory after the thumbnail's, written as directories without a picture that no TIFF reader
// takes; two Exif directories, written as one; an XMP packet in the Exif block, which would meet
// the TIFF's own). Saved as JPEG, its Exif is kept as it is.
TEST(SaveFile, AJpegNamedTifWhoseItemsHaveNoPlaceInATiffIsLeftAsItIs) {
    using imaging_test::DirectoryAt;
    constexpr uint32_t kExif = 0x8769, kSubIfds = 330, kNewSubfileType = 254;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> add;
        const char* reason;
    } cases[] = {
        {"Exif thumbnail", [](const std::string& p) { AddMetadata(p, true); },
         "its Exif thumbnail cannot be written into a TIFF file"},
        {"comment",
         [](const std::string& p) {
             auto image = Exiv2::ImageFactory::open(p);
             image->readMetadata();
             image->setComment("a comment");
             image->writeMetadata();
         },
         "its comment cannot be written into a TIFF file"},
        {"Exif directory outside its segment",
         [](const std::string& p) {
             AddMetadata(p);
             PointPastTheSegment(p, 0x8769);
         },
         "its Exif data cannot be read"},
        {"GPS directory outside its segment",
         [](const std::string& p) {
             AddMetadata(p);
             PointPastTheSegment(p, 0x8825);
         },
         "its Exif data cannot be read"},
        {"a unit of resolution outside the three",
         [](const std::string& p) {
             AddMetadata(p);
             auto image = Exiv2::ImageFactory::open(p);
             image->readMetadata();
             image->exifData()["Exif.Image.ResolutionUnit"] = uint16_t(4);
             image->writeMetadata();
         },
         "the resolution unit (ResolutionUnit) of its first directory cannot be written into a "
         "TIFF "
         "file"},
        {"sub-picture",
         [](const std::string& p) {
             AddCraftedExif(p, {{{274, 3, 1, 1}, {kSubIfds, 4, 1, DirectoryAt(1)}},
                                {{kNewSubfileType, 4, 1, 1}}});
         },
         "its Exif sub-pictures (SubIFDs) cannot be written into a TIFF file"},
        {"directory after an empty thumbnail directory",
         [](const std::string& p) {
             AddCraftedExif(p, {{{274, 3, 1, 1}}, {}, {{kNewSubfileType, 4, 1, 1}}},
                            {DirectoryAt(1), DirectoryAt(2)});
         },
         "the new subfile type (NewSubfileType) of its third directory (after the thumbnail's) "
         "cannot be written into a TIFF file"},
        {"two Exif directories",
         [](const std::string& p) {
             AddCraftedExif(
                 p, {{{274, 3, 1, 1}, {kExif, 4, 1, DirectoryAt(1)}, {kExif, 4, 1, DirectoryAt(2)}},
                     {{0x8822, 3, 1, 1}},  // ExposureProgram
                     {{0x8822, 3, 1, 2}}});
         },
         "its first directory points at more than one Exif directory"},
        {"an XMP packet in the Exif block",
         [](const std::string& p) {
             Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
             const Bytes tiff = imaging_test::CraftedTiff(
                 {{{274, 3, 1, 1}, {700, 1, 64, imaging_test::kPixelsAt}}}, 64);
             payload.insert(payload.end(), tiff.begin(), tiff.end());
             imaging_test::InsertSegment(p, 0xE1, payload);
         },
         "the XML packet (XMLPacket) of its first directory cannot be written into a TIFF file"},
        // exiv2 reads no directory of more than 256 entries: one of the JPEG's would arrive
        // without its items, and one that the TIFF's own tags make longer would not be read back.
        {"257 entries in the first directory",
         [](const std::string& p) { AddCraftedExif(p, {ManyEntries(257)}); },
         "its Exif data cannot be read whole: its first directory has more than 256 entries"},
        {"256 entries in the first directory",
         [](const std::string& p) { AddCraftedExif(p, {ManyEntries(256)}); },
         "the manufacturer (Make) of its first directory cannot be written into a TIFF file: its "
         "first directory would have more than 256 entries"},
        {"257 entries in the thumbnail directory",
         [](const std::string& p) {
             AddCraftedExif(p, {{{274, 3, 1, 1}}, ManyEntries(257)}, {DirectoryAt(1)});
         },
         "its Exif data cannot be read whole: its thumbnail directory has more than 256 entries"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/photo.tif";
        ASSERT_TRUE(imaging_test::WriteJpeg(path, 32, 32, 3,
                                            [](int x, int y, int) { return uint8_t(x + y); }));
        c.add(path);
        const Bytes before = ReadBytes(path);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), c.reason);
        EXPECT_EQ(WhyNotSavedAs(SaveFormat::kJpeg, d.result.metadata), "");
        const SaveResult r =
            SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kTiff, true));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.refusedForContent);
        EXPECT_EQ(r.error, c.reason);
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    }
}

// ---- the file-size limit ----

// In a child process with the limit set and SIGXFSZ at its default action (which ends a process
// that writes past the limit): the save fails like any failed write, and the child lives on.
TEST(SaveFile, TheFileSizeLimitFailsTheSaveAndLeavesNothingBehind) {
    ScratchDir dir;
    struct Case {
        const char* name;
        SaveFormat format;
    } cases[] = {{"photo.jpg", SaveFormat::kJpeg}, {"photo.tif", SaveFormat::kTiff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/" + c.name;
        if (c.format == SaveFormat::kJpeg) {
            ASSERT_TRUE(imaging_test::WriteJpeg(
                path, 400, 300, 3,
                [](int x, int y, int k) { return uint8_t((x * 7 + y * 13 + k * 101) ^ (x * y)); },
                2, 2, {}, 100));
        } else {
            ASSERT_TRUE(imaging_test::WriteColourTiff(path, 400, 300));
        }
        const Bytes before = ReadBytes(path);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const sk::test::LimitedRun run =
            sk::test::RunUnderFileSizeLimit(32 * 1024, [&](std::string*) {
                const SaveResult r =
                    SaveFile(path, d.pixels.View(), SaveOptionsFor(d, c.format, true));
                const bool named =
                    r.error.find("the file would be too large") != std::string::npos ||
                    r.error.find("could not be written") != std::string::npos;
                return !r.ok && named ? 0 : 3;
            });
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(ReadBytes(path), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}),
                  c.format == SaveFormat::kJpeg ? 1 : 2);
    }
}

// ---- the changed-on-disk check ----

TEST(SaveFile, AChangeThatKeepsSizeAndModificationTimeIsSeen) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/photo.jpg";
    ASSERT_TRUE(imaging_test::WriteJpeg(path, 32, 32, 3,
                                        [](int x, int y, int k) { return uint8_t(x * y + k); }));
    const Decoded d = DecodeForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    // The change time has the clock's coarse steps: the change comes a few of them later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Bytes changed = ReadBytes(path);
    changed[changed.size() / 2] ^= 0x10;
    imaging_test::WriteBytes(path, changed);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const SaveResult r =
        SaveFile(path, d.pixels.View(), SaveOptionsFor(d, SaveFormat::kJpeg, true));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.changedOnDisk);
    EXPECT_EQ(ReadBytes(path), changed);

    // A file saved by this program is still the one it knows: saving it again replaces it.
    const Decoded fresh = DecodeForSave(path);
    ASSERT_TRUE(fresh.result.ok) << fresh.result.error;
    SaveOptions options = SaveOptionsFor(fresh, SaveFormat::kJpeg, true);
    for (int i = 0; i < 2; ++i) {
        const SaveResult saved = SaveFile(path, fresh.pixels.View(), options);
        ASSERT_TRUE(saved.ok) << saved.error;
        options.opened = saved.stamp;
    }
}

// ---- XMP packets ----

// Writes a photograph holding `packet` at `path` (TIFF or JPEG by its name), opens it, nothing
// refused at open, saves it and gives the saved file's XMP packet.
std::string XmpAfterASave(const std::string& path, const std::string& packet) {
    EXPECT_TRUE(WriteWithXmp(path, packet));
    const Decoded d = DecodeForSave(path);
    EXPECT_TRUE(d.result.ok) << d.result.error;
    if (!d.result.ok) return {};
    EXPECT_EQ(d.result.metadata->metadataRefusal, "");
    const SaveFormat format = path.back() == 'f' ? SaveFormat::kTiff : SaveFormat::kJpeg;
    EXPECT_EQ(WhyNotSavedAs(format, d.result.metadata), "");
    const SaveResult saved = SaveFile(path, d.pixels.View(), SaveOptionsFor(d, format, true));
    EXPECT_TRUE(saved.ok) << saved.error;
    return SavedXmp(path);
}

// A packet that binds one prefix to two namespaces keeps both properties when it is saved, as a
// TIFF and as a JPEG, also when zero bytes pad it (exiv2 reads them as one, and its rewrite of the
// packet would hold only one): where the rewrite would lose one, the packet is kept byte for byte,
// its creator tool not set. Each file is saved twice in turn, so that exiv2's namespace registry
// has seen either binding first. A packet without that fault still gets the creator tool.
TEST(SaveFile, AnXmpPacketThatBindsAPrefixToTwoNamespacesKeepsBothProperties) {
    const std::string creator =
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreatorTool=\"Photo Organiser 2.1\"/>";
    struct Case {
        const char* name;
        std::string packet;
        std::vector<std::string> kept;  // what the saved packet holds, whatever the rewrite
    } const cases[] = {
        {"two foo namespaces",
         XmpPacket(creator +
                   "<rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/1.0/\" "
                   "foo:Plain=\"A\"/>"
                   "<rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/2.0/\" "
                   "foo:Plain=\"B\"/>"),
         {"http://example.com/foo/1.0/", "http://example.com/foo/2.0/", "\"A\"", "\"B\""}},
        {"ratings of a photo catalogue",
         XmpPacket(creator + "<rdf:Description rdf:about=\"\" "
                             "xmlns:MicrosoftPhoto_1_=\"http://ns.microsoft.com/photo/1.0/\" "
                             "MicrosoftPhoto_1_:Rating=\"63\"/>"
                             "<rdf:Description rdf:about=\"\" "
                             "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\">"
                             "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating></rdf:Description>"),
         {"\"http://ns.microsoft.com/photo/1.0/\"", "\"http://ns.microsoft.com/photo/1.0\"", "63",
          "75"}},
        // TIFF writers pad a packet with a zero byte, which exiv2 leaves out of its parse.
        {"two foo namespaces, padded with a zero byte",
         XmpPacket(creator +
                   "<rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/1.0/\" "
                   "foo:Plain=\"A\"/>"
                   "<rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/2.0/\" "
                   "foo:Plain=\"B\"/>") +
             std::string(1, '\0'),
         {"http://example.com/foo/1.0/", "http://example.com/foo/2.0/", "\"A\"", "\"B\""}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (const char* name : {"/a.tif", "/a.jpg", "/b.tif", "/b.jpg"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + name);
            const std::string path = dir.Path() + name;
            std::string after;
            ASSERT_NO_FATAL_FAILURE(after = XmpAfterASave(path, c.packet));
            for (const std::string& kept : c.kept)
                EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
            if (after.find(kCreator) == std::string::npos) {
                EXPECT_EQ(after, c.packet);
            }
        }
    }
    // The same packet without the second namespace is rewritten with the creator tool.
    const std::string plain = XmpPacket(
        creator +
        "<rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/1.0/\" "
        "foo:Plain=\"A\"><foo:List><rdf:Bag><rdf:li>x</rdf:li><rdf:li>y</rdf:li></rdf:Bag>"
        "</foo:List></rdf:Description>");
    for (const char* name : {"/plain.tif", "/plain.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path() + name;
        ASSERT_TRUE(WriteWithXmp(path, plain));
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveFormat format = path.back() == 'f' ? SaveFormat::kTiff : SaveFormat::kJpeg;
        ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveOptionsFor(d, format)).ok);
        const std::string after = SavedXmp(path);
        EXPECT_NE(after.find(std::string("CreatorTool=\"") + kCreator), std::string::npos) << after;
        for (const char* kept : {"Plain=\"A\"", ">x<", ">y<"})
            EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
    }
}

// A well-formed packet that holds no property (one empty rdf:Description), and one that cannot
// be parsed, open and are saved byte for byte, as a TIFF (of either byte order), as a JPEG and as
// a JPEG named for a TIFF (written as TIFF).
TEST(SaveFile, AnXmpPacketWithoutPropertiesOrThatCannotBeParsedIsKeptByteForByte) {
    const std::string empty = XmpPacket("<rdf:Description rdf:about=\"\"/>");
    const std::string broken = XmpPacket("<rdf:Description rdf:about=\"\">");  // never closed
    const struct Case {
        const char* name;
        const std::string& packet;
        bool jpegNamedTiff;
        bool bigEndian = false;
    } cases[] = {
        {"/empty.tif", empty, false},
        {"/empty.jpg", empty, false},
        {"/broken.tif", broken, false},
        {"/broken.jpg", broken, false},
        {"/converted.tif", broken, true},
        {"/big-endian.tif", broken, false, true},
        {"/big-endian-empty.tif", empty, false, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + c.name;
        if (c.jpegNamedTiff) {
            ASSERT_TRUE(WriteWithXmp(path + ".jpg", c.packet));
            ASSERT_EQ(std::rename((path + ".jpg").c_str(), path.c_str()), 0);
        } else {
            ASSERT_TRUE(WriteWithXmp(path, c.packet, c.bigEndian));
        }
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(d.result.metadata->metadataRefusal, "");
        const SaveFormat format = path.back() == 'f' ? SaveFormat::kTiff : SaveFormat::kJpeg;
        EXPECT_EQ(WhyNotSavedAs(format, d.result.metadata), "");
        const SaveResult saved = SaveFile(path, d.pixels.View(), SaveOptionsFor(d, format, true));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(SavedXmp(path), c.packet);
        // Written in the source's byte order; a JPEG without Exif as a little-endian TIFF.
        if (format == SaveFormat::kTiff) {
            EXPECT_EQ(ReadBytes(path).at(0), c.bigEndian ? 'M' : 'I');
        }
        if (c.jpegNamedTiff || c.bigEndian) ExpectReadableTiff(path);
    }
}

// The packet without the byte-order mark that its xpacket instruction holds in UTF-8.
std::string Ascii(std::string packet) {
    const size_t mark = packet.find("\xEF\xBB\xBF");
    if (mark != std::string::npos) packet.erase(mark, 3);
    return packet;
}

// `text` (ASCII, or ISO-8859-1) in UTF-16 or UTF-32 of either byte order, each of its bytes a
// character, after a byte-order mark when `mark` is set.
std::string Wide(const std::string& text, int unit, bool littleEndian, bool mark) {
    std::string out;
    const auto put = [&](uint32_t c) {
        for (int i = 0; i < unit; ++i) {
            const int shift = 8 * (littleEndian ? i : unit - 1 - i);
            out += static_cast<char>((c >> shift) & 0xFF);
        }
    };
    if (mark) put(0xFEFF);
    for (const char c : text) put(static_cast<unsigned char>(c));
    return out;
}

// A packet in another encoding than UTF-8 (UTF-16 of either order, with or without a byte-order
// mark, UTF-32, ISO-8859-1 with a letter beyond ASCII in a value or in a property's name) opens
// and is saved byte for byte, its creator tool left as it was, as a TIFF and as a JPEG: exiv2
// writes packets back in UTF-8 and cannot parse some of these, which is no shortage of memory.
// One declared ISO-8859-1 that holds ASCII alone (no byte-order mark in its xpacket instruction
// either) is rewritten all the same, with the creator tool.
TEST(SaveFile, AnXmpPacketInAnotherEncodingIsKeptByteForByte) {
    const std::string ascii = XmpPacket(
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreatorTool=\"Photo Organiser 2.1\" xmp:Label=\"Cafe\"/>");
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    const auto withLabel = [&](const std::string& attribute) {
        std::string p = ascii;
        const std::string label = "xmp:Label=\"Cafe\"";
        p.replace(p.find(label), label.size(), attribute);
        return latin1 + p;
    };
    const struct Case {
        const char* name;
        std::string packet;
        bool byteForByte;
    } cases[] = {
        {"UTF-16LE with a byte-order mark", Wide(ascii, 2, true, true), true},
        {"UTF-16BE with a byte-order mark", Wide(ascii, 2, false, true), true},
        {"UTF-16LE", Wide(ascii, 2, true, false), true},
        {"UTF-16BE", Wide(ascii, 2, false, false), true},
        {"UTF-32LE with a byte-order mark", Wide(ascii, 4, true, true), true},
        {"ISO-8859-1 with a letter in a value", withLabel("xmp:Label=\"Caf\xE9\""), true},
        {"ISO-8859-1 with a letter in a name", withLabel("xmp:Lab\xE9l=\"Cafe\""), true},
        {"ISO-8859-1 in ASCII alone", latin1 + Ascii(ascii), false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (const char* name : {"/a.tif", "/a.jpg"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + name);
            const std::string path = dir.Path() + name;
            std::string after;
            ASSERT_NO_FATAL_FAILURE(after = XmpAfterASave(path, c.packet));
            if (c.byteForByte) {
                EXPECT_EQ(after, c.packet);
            } else {
                EXPECT_NE(after.find(std::string("CreatorTool=\"") + kCreator), std::string::npos)
                    << after;
                EXPECT_NE(after.find("Label=\"Cafe\""), std::string::npos) << after;
            }
        }
    }
}

}  // namespace
}  // namespace platform::imaging
