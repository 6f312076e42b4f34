// Metadata that cannot be read whole is never taken for none: a photograph whose TIFF tags or
// colour profile would be lost on save, or that holds an item the TIFF writer cannot carry, is
// known as one that is not saved as soon as it is opened, and a save leaves it byte for byte; a
// BigTIFF is refused when it is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/header_probe.h"
#include "platform/imaging/metadata.h"
#include "platform/imaging/tiff_directory_walk.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/tiff_fields.h"

namespace platform::imaging {
namespace {

using Bytes = std::vector<unsigned char>;
using imaging_test::CraftedEntry;
using imaging_test::Decoded;
using imaging_test::DirectoryAt;
using imaging_test::kPixelsAt;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;
using imaging_test::WriteBytes;

using imaging_test::DecodeForSave;

// A photographer's tagged portrait: an 8-bit LZW RGB TIFF with its artist, orientation,
// page number, white point and primaries, and whatever `more` sets; BigTIFF with `big`.
void WriteTaggedTiff(const std::string& path, bool big = false,
                     const std::function<void(TIFF*)>& more = nullptr) {
    TIFF* tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB);
    sk::test::SetPortraitTags(tif);
    if (more) {
        more(tif);
    }
    std::vector<uint8_t> row(40 * 3);
    for (uint32_t y = 0; y < 30; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 5 + y * 3);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// Where the entry of `tag` lies in the directory at `dir` of a little-endian classic TIFF; 0
// when it has none.
size_t EntryOf(const Bytes& b, size_t dir, uint16_t tag) {
    const auto u16 = [&b](size_t at) { return size_t(b[at] | b[at + 1] << 8); };
    for (size_t i = 0, n = u16(dir); i < n; ++i) {
        if (u16(dir + 2 + 12 * i) == tag) {
            return dir + 2 + 12 * i;
        }
    }
    return 0;
}
uint32_t U32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Points the value of the entry of `tag` in directory `dir` past the end of the file.
void PointPastTheEnd(const std::string& path, size_t dir, uint16_t tag) {
    Bytes b = ReadBytes(path);
    const size_t entry = EntryOf(b, dir, tag);
    ASSERT_NE(entry, 0u) << "tag " << tag;
    const uint32_t past = uint32_t(b.size() + 4000);
    std::memcpy(&b[entry + 8], &past, 4);  // the test machine is little-endian, as the file
    WriteBytes(path, b);
}
size_t FirstDirectory(const std::string& path) {
    return U32At(ReadBytes(path), 4);
}

// Exif and GPS items of a photo manager, set through exiv2.
void AddExifAndGps(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = "2024:01:31 10:15:00";
    exif["Exif.Photo.ImageUniqueID"] = "0123456789abcdef0123456789abcdef";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 1234/100";
    image->writeMetadata();
}

// The sRGB profile as lcms writes it.
Bytes RgbProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    Bytes icc(size);
    cmsSaveProfileToMem(srgb, icc.data(), &size);
    cmsCloseProfile(srgb);
    return icc;
}

// A JPEG whose profile is said to come in two parts while it holds one.
void WriteJpegMissingAProfilePart(const std::string& path) {
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 40, 30, 3, [](int x, int y, int c) { return uint8_t(x * 5 + y * 3 + c); }, 2, 2,
        RgbProfile()));
    Bytes b = ReadBytes(path);
    const char kIcc[] = "ICC_PROFILE";
    const auto at = std::search(b.begin(), b.end(), kIcc, kIcc + sizeof kIcc);
    ASSERT_NE(at, b.end());
    ASSERT_EQ(at[13], 1);  // one part of one
    at[13] = 2;
    WriteBytes(path, b);
}

// The entries of a crafted TIFF's first directory that describe its picture: kSide x kSide grey
// samples of 8 bits, uncompressed, in one strip of the bytes after its directories.
constexpr uint32_t kSide = 16;
std::vector<CraftedEntry> PictureEntries() {
    return {{256, 3, 1, kSide}, {257, 3, 1, kSide}, {258, 3, 1, 8},
            {259, 3, 1, 1},     {262, 3, 1, 1},     {273, 4, 1, kPixelsAt},
            {277, 3, 1, 1},     {278, 3, 1, kSide}, {279, 4, 1, kSide * kSide}};
}

// A crafted TIFF whose first directory holds its picture's entries and `pointers`, and whose
// further directories are `more` (the first of them is DirectoryAt(1)).
std::function<void(const std::string&)> Crafted(std::vector<CraftedEntry> pointers,
                                                std::vector<std::vector<CraftedEntry>> more) {
    return [pointers, more](const std::string& path) {
        std::vector<std::vector<CraftedEntry>> directories = {PictureEntries()};
        directories[0].insert(directories[0].end(), pointers.begin(), pointers.end());
        directories.insert(directories.end(), more.begin(), more.end());
        WriteBytes(path, imaging_test::CraftedTiff(directories, kSide * kSide));
    };
}

// A first directory that points at `exif` Exif directories, each of which points at
// `interoperability` interoperability directories of their own, each of one item; each Exif
// directory also holds an item of its own.
std::function<void(const std::string&)> ExifDirectories(uint32_t exif, uint32_t interoperability) {
    std::vector<CraftedEntry> pointers;
    std::vector<std::vector<CraftedEntry>> more;
    for (uint32_t i = 0; i < exif; ++i) {
        pointers.push_back({0x8769, 4, 1, DirectoryAt(uint32_t(more.size() + 1))});
        more.push_back({{0x8822, 3, 1, 1 + i % 8}});  // ExposureProgram
        const size_t at = more.size() - 1;
        for (uint32_t k = 0; k < interoperability; ++k) {
            more[at].push_back({0xA005, 4, 1, DirectoryAt(uint32_t(more.size() + 1))});
            more.push_back({{1, 2, 4, 0x00383952}});  // InteroperabilityIndex "R98"
        }
    }
    return Crafted(pointers, more);
}

std::vector<uint8_t> Junk(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 37 + 5);
    return bytes;
}

struct UnreadCase {
    const char* name;
    const char* file;  // its name: the format it is saved as
    std::function<void(const std::string&)> write;
    std::string refusal;    // why it is not saved; empty when it is
    bool tiffOnly = false;  // refused as TIFF only: a JPEG's Exif holds the item
};

// Each photograph that a save would write without an item of its metadata is named when it is
// opened, for either format its name could ask for (for TIFF alone where only the TIFF writer
// cannot write the item), and its save is refused, leaving it byte for
// byte; the same portrait with its tags whole is saved with every one of them.
TEST(UnreadMetadata, APhotographThatWouldLoseAnItemIsRefusedWhenOpened) {
    const auto withTags = [](std::function<void(TIFF*)> more) {
        return [more](const std::string& path) { WriteTaggedTiff(path, false, more); };
    };
    const std::vector<uint8_t> junk = Junk(40);
    const UnreadCase cases[] = {
        {"tags whole", "whole.tif", withTags(nullptr), ""},
        {"Exif and GPS whole", "gps.tif",
         [](const std::string& path) {
             WriteTaggedTiff(path);
             AddExifAndGps(path);
         },
         ""},
        {"a tag whose value lies past the end", "artist.tif",
         [](const std::string& path) {
             WriteTaggedTiff(path);
             PointPastTheEnd(path, FirstDirectory(path), TIFFTAG_ARTIST);
         },
         "the artist (Artist) of its first directory cannot be read"},
        {"an Exif item whose value lies past the end", "exif.tif",
         [](const std::string& path) {
             WriteTaggedTiff(path);
             AddExifAndGps(path);
             const Bytes b = ReadBytes(path);
             const size_t exif = EntryOf(b, FirstDirectory(path), 34665);
             ASSERT_NE(exif, 0u);
             PointPastTheEnd(path, U32At(b, exif + 8), 0xA420);  // ImageUniqueID
         },
         "the image unique ID (ImageUniqueID) of its Exif directory cannot be read"},
        {"a GPS directory past the end", "gpsgone.tif",
         [](const std::string& path) {
             WriteTaggedTiff(path);
             AddExifAndGps(path);
             PointPastTheEnd(path, FirstDirectory(path), 34853);
         },
         "its GPS directory cannot be read"},
        // Items that exiv2 takes from the written file, of a shape the TIFF writer cannot write.
        {"a unit of resolution outside the three", "unit.tif",
         [](const std::string& path) {
             WriteTaggedTiff(path, false, [](TIFF* tif) {
                 TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
             });
             Bytes b = ReadBytes(path);
             const size_t entry = EntryOf(b, FirstDirectory(path), TIFFTAG_RESOLUTIONUNIT);
             ASSERT_NE(entry, 0u);
             b[entry + 8] = 4;
             WriteBytes(path, b);
         },
         "the resolution unit (ResolutionUnit) of its first directory cannot be written back",
         true},
        {"a clipping path without its units", "clip.tif", withTags([&junk](TIFF* tif) {
             TIFFSetField(tif, TIFFTAG_CLIPPATH, uint32_t(junk.size()), junk.data());
         }),
         "the clip path (ClipPath) of its first directory cannot be written back", true},
        {"a profile cut short", "short.tif", withTags([&junk](TIFF* tif) {
             TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(junk.size()), junk.data());
         }),
         "its colour profile cannot be read"},
        {"a grey profile the colour library cannot read", "grey.tif",
         [](const std::string& path) {
             std::vector<uint8_t> icc = Junk(200);
             std::memcpy(&icc[16], "GRAY", 4);
             TIFF* tif = TIFFOpen(path.c_str(), "w");
             ASSERT_NE(tif, nullptr);
             TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
             TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
             TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
             TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
             std::vector<uint8_t> row(40, 0x60);
             for (uint32_t y = 0; y < 30; ++y) {
                 ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
             }
             TIFFClose(tif);
         },
         "its colour profile cannot be read"},
        {"a sub-picture", "sub.tif",
         [](const std::string& path) {
             TIFF* tif = TIFFOpen(path.c_str(), "w");
             ASSERT_NE(tif, nullptr);
             uint64_t offsets[1] = {0};
             uint8_t row[3 * 4] = {};
             for (int page = 0; page < 2; ++page) {
                 sk::test::SetRgbTiffFields(tif, 4, 2, COMPRESSION_NONE, PHOTOMETRIC_RGB);
                 if (page == 0) {
                     TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(1), offsets);
                 }
                 for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
                 TIFFWriteDirectory(tif);
             }
             TIFFClose(tif);
         },
         "a TIFF file with sub-pictures is not saved: only its main picture was opened"},
        {"a JPEG profile with a part missing", "parts.jpg", WriteJpegMissingAProfilePart,
         "its colour profile cannot be read"},
        // exiv2 writes one directory of each kind, with the items of all it read of that kind.
        {"32 Exif directories of 32 interoperability directories each", "many.tif",
         ExifDirectories(32, 32), "its first directory points at more than one Exif directory"},
        {"two Exif directories", "exif2.tif", ExifDirectories(2, 0),
         "its first directory points at more than one Exif directory"},
        {"an Exif directory that points at two interoperability directories", "iop2.tif",
         ExifDirectories(1, 2),
         "its Exif directory points at more than one interoperability directory"},
        {"two GPS directories", "gps2.tif",
         Crafted({{0x8825, 4, 1, DirectoryAt(1)}, {0x8825, 4, 1, DirectoryAt(2)}},
                 {{{0, 1, 4, 0x00000202}}, {{0, 1, 4, 0x00000302}}}),  // GPSVersionID
         "its first directory points at more than one GPS directory"},
    };
    ScratchDir dir;
    for (const UnreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/" + c.file;
        c.write(path);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        const Bytes before = ReadBytes(path);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const bool tiff = path.back() == 'f';
        const SaveFormat format = tiff ? SaveFormat::kTiff : SaveFormat::kJpeg;
        for (SaveFormat either : {SaveFormat::kTiff, SaveFormat::kJpeg}) {
            const bool jpeg = either == SaveFormat::kJpeg;
            EXPECT_EQ(WhyNotSavedAs(either, d.result.metadata),
                      jpeg && c.tiffOnly ? "" : c.refusal);
        }
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, format, true));
        if (!c.refusal.empty()) {
            EXPECT_FALSE(saved.ok);
            EXPECT_TRUE(saved.refusedForContent);
            EXPECT_EQ(saved.error, c.refusal);
            EXPECT_EQ(ReadBytes(path), before);
            continue;
        }
        ASSERT_TRUE(saved.ok) << saved.error;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        char* artist = nullptr;
        uint16_t orientation = 0, page = 9, pages = 9;
        float *white = nullptr, *primaries = nullptr;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &artist) && artist &&
                    std::string(artist) == "Jane Roe");
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation == 1);
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages) && page == 0 &&
                    pages == 1);
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white &&
                    std::abs(white[0] - 0.3127f) < 1e-6f);
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) && primaries &&
                    std::abs(primaries[5] - 0.06f) < 1e-6f);
        TIFFClose(tif);
        const Decoded again = DecodeForSave(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        EXPECT_EQ(again.result.metadata->metadataRefusal, "");
    }
}

// The portrait with its profile and `fillers` private tags of one number each in its first
// directory.
void WriteProfiledTiff(const std::string& path, uint32_t fillers) {
    const Bytes icc = RgbProfile();
    WriteTaggedTiff(path, false, [&icc](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    });
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    for (uint32_t i = 0; i < fillers; ++i)
        image->exifData()[Exiv2::ExifKey(uint16_t(0xC800 + i), "Image").key()] = uint16_t(7);
    image->writeMetadata();
}

// The save writes the TIFF's own tags and the profile it embeds beside the source's items; exiv2
// reads back no first directory of more than 256 entries. A source that the save would make that
// long is refused when it is opened, with the profile counted (without it, one entry less would
// pass), and its save is refused for the same reason, leaving it as it was.
TEST(UnreadMetadata, AFirstDirectoryTheSaveWouldMakeTooLongIsRefusedWhenOpened) {
    const std::string tooLong =
        "the orientation (Orientation) of its first directory cannot be written back: its first "
        "directory would have more than 256 entries";
    const struct {
        uint32_t fillers;
        std::string withoutProfile, refusal;
    } cases[] = {
        {238, "", ""},
        {239, "", tooLong},
        {241, tooLong, tooLong},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fillers);
        const std::string path = dir.Path() + "/p" + std::to_string(c.fillers) + ".tif";
        WriteProfiledTiff(path, c.fillers);
        const Bytes before = ReadBytes(path);
        const Decoded d = DecodeForSave(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(d.result.profile);
        EXPECT_EQ(d.result.metadata->metadataRefusal, "");
        EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), c.withoutProfile);
        EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata, d.result.profile), c.refusal);
        const SaveResult saved = SaveFile(path, d.pixels.View(),
                                          imaging_test::SaveOptionsFor(d, SaveFormat::kTiff, true));
        EXPECT_EQ(saved.ok, c.refusal.empty()) << saved.error;
        EXPECT_EQ(saved.error, c.refusal);
        EXPECT_EQ(saved.refusedForContent, !c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(ReadBytes(path), before);
        }
    }
}

// A BigTIFF, written by libtiff or converted by tiffcp, is refused when it is opened (its header
// names it before any decode) and left byte for byte; the classic TIFF of the same picture opens.
TEST(UnreadMetadata, ABigTiffIsRefusedWhenOpened) {
    ScratchDir dir;
    const std::string classic = dir.Path() + "/m.tif";
    WriteTaggedTiff(classic);
    std::vector<std::string> bigs = {dir.Path() + "/libtiff.tif"};
    WriteTaggedTiff(bigs[0], true);
    if (std::system("command -v tiffcp >/dev/null") == 0) {
        bigs.push_back(dir.Path() + "/tiffcp.tif");
        ASSERT_EQ(std::system(("tiffcp -8 '" + classic + "' '" + bigs[1] + "'").c_str()), 0);
    }
    EXPECT_TRUE(DecodeForSave(classic).result.ok);
    for (const std::string& big : bigs) {
        SCOPED_TRACE(big);
        const Bytes before = ReadBytes(big);
        const HeaderFacts facts = ReadHeaderFacts(big, 0);
        EXPECT_EQ(facts.fault, "BigTIFF files are not supported");
        EXPECT_EQ(facts.format, FileFormat::kTiff);
        for (int bound : {0, 480}) {
            DecodeOptions options;
            options.bound = bound;
            options.readMetadata = bound == 0;
            const Decoded d = imaging_test::DecodeToBuffer(big, options);
            EXPECT_FALSE(d.result.ok);
            EXPECT_EQ(d.result.error, "BigTIFF files are not supported");
        }
        EXPECT_EQ(ReadBytes(big), before);
    }
}

// A little-endian TIFF structure whose first directory holds `first` entries and then `n` Exif
// pointers to one Exif directory of `data` entries of distinct tags that each hold a number, and
// `n` interoperability pointers to one interoperability directory of `n` empty entries of tag 2,
// as a crafted file holds them. `pixels` bytes follow; an entry whose value is kPixelsAt points
// at them.
Bytes RepeatedPointers(const std::vector<CraftedEntry>& first, uint32_t n, size_t pixels,
                       uint32_t data = 0) {
    std::vector<CraftedEntry> entries = first;
    entries.insert(entries.end(), n, {0x8769, 4, 1, DirectoryAt(1)});
    std::vector<CraftedEntry> exif;
    for (uint32_t i = 0; i < data; ++i) exif.push_back({0x1000 + i, 3, 1, i});
    exif.insert(exif.end(), n, {0xA005, 4, 1, DirectoryAt(2)});
    return imaging_test::CraftedTiff({entries, exif, std::vector<CraftedEntry>(n, {2, 7, 0, 0})},
                                     pixels);
}

// A crafted TIFF points N times at one Exif directory, which points N times at one
// interoperability directory: each directory is walked once (the walk grew as N³ and held the
// open for minutes), and the file opens, or is refused because exiv2 reads no directory of more
// than 256 entries. The same holds for a JPEG's Exif block.
TEST(UnreadMetadata, ADirectoryPointedAtAgainIsWalkedOnce) {
    const std::vector<CraftedEntry> picture = PictureEntries();
    struct Case {
        uint32_t n;
        std::string refusal;
    } const cases[] = {{40, ""},
                       {240, ""},
                       {1200, "its first directory cannot be read: it has more than 256 entries"}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string path = dir.Path() + "/crafted.tif";
        WriteBytes(path, RepeatedPointers(picture, c.n, kSide * kSide));
        const HeaderFacts facts = ReadHeaderFacts(path, 0);
        EXPECT_EQ(facts.fault, "");
        EXPECT_EQ(facts.width, int(kSide));
        const uint64_t before = detail::DirectoryEntriesWalked();
        const Decoded d = DecodeForSave(path);
        const uint64_t walked = detail::DirectoryEntriesWalked() - before;
        EXPECT_LE(walked, 3 * (c.n + picture.size()));
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(d.result.metadata->metadataRefusal, c.refusal);
        if (!c.refusal.empty()) continue;
        // The pointers point at one directory: the save writes it once, and nothing is lost.
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, SaveFormat::kTiff));
        ASSERT_TRUE(saved.ok) << saved.error;
        const Decoded again = DecodeForSave(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        EXPECT_EQ(again.result.metadata->metadataRefusal, "");
    }
    // A JPEG's Exif block of more than 256 entries in a directory would lose them when it is
    // written as TIFF (exiv2 reads none), and is refused before any walk.
    const Case jpegCases[] = {
        {240, ""},
        {1500,
         "its Exif data cannot be read whole: its first directory has more than 256 entries"}};
    for (const Case& c : jpegCases) {
        SCOPED_TRACE(c.n);
        Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
        const Bytes tiff = RepeatedPointers({{274, 3, 1, 1}}, c.n, 0);
        payload.insert(payload.end(), tiff.begin(), tiff.end());
        const uint64_t before = detail::DirectoryEntriesWalked();
        EXPECT_EQ(WhyExifDirectoriesNotWhole(payload), c.refusal);
        EXPECT_LE(detail::DirectoryEntriesWalked() - before, 3 * (c.n + 1));
    }
}

// An Exif key that counts how often its item's tag, group or key is asked for.
class CountingKey : public Exiv2::ExifKey {
  public:
    CountingKey(const Exiv2::ExifKey& key, uint64_t* asked) : ExifKey(key), asked_(asked) {}
    uint16_t tag() const override {
        ++*asked_;
        return ExifKey::tag();
    }
    std::string groupName() const override {
        ++*asked_;
        return ExifKey::groupName();
    }
    std::string key() const override {
        ++*asked_;
        return ExifKey::key();
    }

  private:
    ExifKey* clone_() const override { return new CountingKey(*this); }
    uint64_t* asked_;
};

// The check at open finds each walked entry's item at once, not by a scan of all of exiv2's
// items: over 200 entries that hold values and some 2,000 items besides, each item is asked for
// its tag, group or key a few times in all, not once for each entry.
TEST(UnreadMetadata, EachEntryFindsItsItemWithoutAScanOfAllItems) {
    constexpr uint32_t kEntries = 200, kOthers = 2000;
    ScratchDir dir;
    const std::string path = dir.Path() + "/numbers.tif";
    WriteBytes(path, RepeatedPointers(PictureEntries(), 1, kSide * kSide, kEntries));
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    uint64_t asked = 0;
    TiffTags tags;
    for (const Exiv2::Exifdatum& d : image->exifData())
        tags.exif.add(CountingKey(Exiv2::ExifKey(d.key()), &asked), &d.value());
    ASSERT_GE(tags.exif.count(), long(kEntries));
    const Exiv2::ShortValue number(7);
    for (uint32_t i = 0; i < kOthers; ++i)
        tags.exif.add(CountingKey(Exiv2::ExifKey(uint16_t(0x2000 + i), "GPSInfo"), &asked),
                      &number);
    const uint64_t items = uint64_t(tags.exif.count());
    asked = 0;
    const detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(detail::WhyTagsNotWhole(fd.get(), tags), "");
    EXPECT_GT(asked, 0u);
    EXPECT_LE(asked, 4 * items);
}

}  // namespace
}  // namespace platform::imaging
