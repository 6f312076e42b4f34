#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "compute/device.h"
#include "compute/host_memory.h"
#include "compute/ximage.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/xmp_packet.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/photos.h"

namespace {

using imaging_test::CopySample;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;

class ImageFileTest : public testing::Test {
  protected:
    void SetUp() override { SetImageDevice(device_.get()); }
    void TearDown() override {
        SetImageDevice(nullptr);
        SetImageSaveSettingsSource(nullptr);
    }

    std::unique_ptr<CFileStandaloneImage> Open(const std::string& path) {
        auto image = std::make_unique<CFileStandaloneImage>();
        image->SetPath(platform::Utf8ToUtf16(path).c_str());
        return image;
    }

    std::unique_ptr<parallel_sdk::xcpu_device> device_{parallel_sdk::CreateCpuDevice("SKLR")};
    ScratchDir dir_;
};

uint16_t TiffCompressionOf(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    uint16_t compression = 0;
    if (tif) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
    }
    return compression;
}

// The first value of the first quantisation table of a JPEG file.
int FirstQuantValue(const std::vector<unsigned char>& jpeg) {
    for (size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
    }
    return -1;
}

TEST(ImageFileNames, FileNameAndExtensions) {
    std::u16string name;
    EXPECT_FALSE(FindFileName(u"", &name));
    ASSERT_TRUE(FindFileName(u"/home/me/photo.jpg", &name));
    EXPECT_EQ(name, u"photo.jpg");
    ASSERT_TRUE(FindFileName(u"photo.jpg", &name));
    EXPECT_EQ(name, u"photo.jpg");
    CFileStandaloneImage image;
    EXPECT_FALSE(image.SetPath(u""));
    EXPECT_TRUE(image.path.empty());
    ASSERT_TRUE(image.SetPath(u"/a/b.c/PHOTO.JPG"));
    EXPECT_EQ(image.name, u"PHOTO.JPG");
    EXPECT_EQ(image.pathText, image.path.c_str());

    struct Case {
        const char16_t* path;
        bool jpeg, tiff;
    };
    for (const Case& c : {Case{u"PHOTO.JPG", true, false}, Case{u"a.JfIf", true, false},
                          Case{u"x.jpe", true, false}, Case{u"x.jpeg", true, false},
                          Case{u"scan.TIFF", false, true}, Case{u"scan.tif", false, true},
                          Case{u"image.png", false, false}, Case{u"photo.jpeg.bak", false, false},
                          Case{u"/my.dir/photo", false, false}, Case{u"photo", false, false},
                          Case{u"", false, false}}) {
        EXPECT_EQ(IsJpegFileName(c.path), c.jpeg) << platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(IsTiffFileName(c.path), c.tiff) << platform::Utf16ToUtf8(c.path);
    }
    EXPECT_EQ(MakeCreatorToolText(), u"Kestrivane Silkenshade (build 4501)");
    EXPECT_EQ(MakeCreatorToolTextNarrow(), "Kestrivane Silkenshade (build 4501)");
}

TEST_F(ImageFileTest, LoadsFullPicturesAsDeviceImages) {
    sk::test::AbsentPhotoCases absent;
    struct Case {
        const char* file;
        int32_t format;
        size_t width, height, bits;
        DecodedFormat decoded;
        int orientation;
        bool profile;
    };
    for (const Case& c : {
             Case{"portrait_grace_hopper_matplotlib.jpg", 1, 512, 600, 24, DecodedFormat::kBgr24, 1,
                  false},
             Case{"tiff16_rgb_figure_vips.tif", 5, 290, 442, 48, DecodedFormat::kRgb48, 1, false},
             Case{"grey_hopper_pillow.jpg", 5, 128, 128, 48, DecodedFormat::kRgb48, 1, false},
             Case{"orient5_transpose_progressive_vips.jpg", 1, 231, 308, 24, DecodedFormat::kBgr24,
                  5, true},
             Case{"orient6_hopper_pillow.jpg", 1, 128, 128, 24, DecodedFormat::kBgr24, 6, false},
             Case{"tiff_lzw_face_xmp_cameraicc_exiv2.tiff", 1, 282, 212, 24, DecodedFormat::kBgr24,
                  1, true},
         }) {
        SCOPED_TRACE(c.file);
        if (absent.Absent(c.file)) continue;
        auto image = Open(CopySample(dir_, c.file));
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        ASSERT_TRUE(image->fullLoaded);
        const xImage* full = image->full;
        EXPECT_EQ(full->format, c.format);
        EXPECT_EQ(full->width, c.width);
        EXPECT_EQ(full->height, c.height);
        EXPECT_EQ(full->bitsPerPixel, c.bits);
        EXPECT_EQ(full->stride, xImage::ComputedStride(c.width, c.format));
        EXPECT_EQ(full->buffer->RowPointer(static_cast<int64_t>(c.height) - 1),
                  full->buffer->Data() + (c.height - 1) * full->stride);
        EXPECT_EQ(image->info.decodedFormat, c.decoded);
        EXPECT_EQ(image->info.orientation, c.orientation);
        EXPECT_EQ(image->HasColorContexts(), c.profile);
        EXPECT_NE(image->info.metadata, nullptr);

        // A second Load keeps the picture; releasing twice is harmless.
        EXPECT_TRUE(image->Load());
        EXPECT_EQ(image->full, full);
        image->ReleaseFull();
        image->ReleaseFull();
        EXPECT_EQ(image->full, nullptr);
        EXPECT_FALSE(image->fullLoaded);
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST_F(ImageFileTest, PreviewsAreSingleBandEightBitPictures) {
    SK_REQUIRE_PHOTOS("large_24mp_nikon_xmp_iptc_exiv2.jpg", "tiff16_rgb_figure_vips.tif");
    auto image = Open(CopySample(dir_, "large_24mp_nikon_xmp_iptc_exiv2.jpg"));
    image->LoadPreview();
    ASSERT_TRUE(image->previewLoaded);
    EXPECT_EQ(image->preview->width, 480u);
    EXPECT_EQ(image->preview->height, 320u);
    EXPECT_EQ(image->preview->format, 1);
    EXPECT_EQ(image->preview->buffer->BandsConst().size(), 1u);
    EXPECT_EQ(image->info.metadata, nullptr);  // a preview collects no metadata

    auto withProfile = Open(CopySample(dir_, "meta_adobergb_xmp_iptc_pillow.jpg"));
    withProfile->LoadPreview();
    EXPECT_TRUE(withProfile->HasColorContexts());
    auto sixteen = Open(CopySample(dir_, "tiff16_rgb_figure_vips.tif"));
    sixteen->LoadPreview();
    ASSERT_TRUE(sixteen->previewLoaded);
    EXPECT_EQ(sixteen->preview->format, 1);
    EXPECT_EQ(sixteen->preview->height, 480u);
}

TEST_F(ImageFileTest, UnopenableFilesDoNotLoad) {
    const std::string readOnly = CopySample(dir_, "orient6_hopper_pillow.jpg");
    ::chmod(readOnly.c_str(), 0444);
    EXPECT_FALSE(Open(readOnly)->Load());
    EXPECT_FALSE(Open(dir_.Path() + "/missing.jpg")->Load());
    SetImageDevice(nullptr);
    EXPECT_FALSE(Open(CopySample(dir_, "portrait_grace_hopper_matplotlib.jpg"))->Load());
}

// The memory counted before decoding holds the worker threads the retouch starts, one for each
// processor the program may run on and at least two, and the rows of their bands along the
// picture's longer side: a picture that fits the machine's memory with 2 (or 8) of them is
// refused on 3 (or 9 and 64) processors, with the amount it needs there.
TEST_F(ImageFileTest, TheMemoryCountHoldsAWorkerThreadForEachProcessor) {
    const std::string path = CopySample(dir_, "portrait_grace_hopper_matplotlib.jpg");
    const int64_t pixels = 512 * 600;
    const int64_t perPixel = platform::imaging::kDecodeBytesPerPixel + kRetouchBytesPerPixel;
    // 36 bytes a pixel of the longer side for each row of a band: 32 rows a thread, for at
    // least 8 threads, and 16 rows more.
    const auto rows = [](int64_t threads) {
        return 36 * 600 * (32 * std::max<int64_t>(8, threads) + 16);
    };
    constexpr int64_t kMiB = 1 << 20;
    // Its JFIF segment and comment, 82 bytes, which a save writes back.
    const int64_t metadata = platform::imaging::MetadataSaveBytes(82, 0);
    struct Case {
        int64_t threadsThatFit;  // the machine's memory is what the picture needs with as many
        unsigned processors;     // 0: the system does not say
        bool loads;
    } cases[] = {{2, 0, true}, {2, 1, true},  {2, 2, true},  {2, 3, false},
                 {8, 8, true}, {8, 9, false}, {8, 64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threadsThatFit) + " threads fit, " +
                     std::to_string(c.processors) + " processors");
        const int64_t memory = pixels * perPixel + kRetouchBytes +
                               c.threadsThatFit * kRetouchBytesPerThread + rows(c.threadsThatFit) +
                               metadata;
        platform::SystemInfoProvider machine;
        machine.totalMemory = [memory] { return uint64_t(memory); };
        machine.hardwareThreads = [&c] { return c.processors; };
        const platform::SystemInfoProvider previous = platform::SetSystemInfoProvider(machine);
        auto image = Open(path);
        const bool loaded = image->Load();
        platform::SetSystemInfoProvider(previous);
        EXPECT_EQ(loaded, c.loads);
        if (c.loads) continue;
        const int64_t need = pixels * perPixel + kRetouchBytes +
                             c.processors * kRetouchBytesPerThread + rows(c.processors) + metadata;
        EXPECT_EQ(image->LastLoadError(), "the picture (512 x 600 pixels) needs about " +
                                              std::to_string((need + kMiB - 1) / kMiB) +
                                              " MB of memory, more than the machine's " +
                                              std::to_string(memory / kMiB) + " MB");
    }
}

// A wide picture needs more memory than a square one of as many pixels, and so does a tall one
// (the longer side is counted, whichever way the picture is turned): with the memory the square
// one needs, both are refused, and the square one opens.
TEST_F(ImageFileTest, TheMemoryCountHoldsTheRowsAlongTheLongerSide) {
    const std::string square = dir_.Path() + "/square.jpg", wide = dir_.Path() + "/wide.jpg",
                      tall = dir_.Path() + "/tall.jpg";
    const auto grey = [](int x, int y, int) { return uint8_t((x + y) & 255); };
    ASSERT_TRUE(imaging_test::WriteJpeg(square, 1024, 1024, 3, grey));
    ASSERT_TRUE(imaging_test::WriteJpeg(wide, 16384, 64, 3, grey));
    ASSERT_TRUE(imaging_test::WriteJpeg(tall, 64, 16384, 3, grey));
    // With its JFIF segment (14 bytes), which a save writes back.
    const int64_t memory =
        RetouchBytesNeeded(1024, 1024, false, 4) + platform::imaging::MetadataSaveBytes(14, 0);
    platform::SystemInfoProvider machine;
    machine.totalMemory = [memory] { return uint64_t(memory); };
    machine.hardwareThreads = [] { return 4u; };
    const platform::SystemInfoProvider previous = platform::SetSystemInfoProvider(machine);
    const bool squareLoaded = Open(square)->Load();
    auto wideImage = Open(wide), tallImage = Open(tall);
    const bool wideLoaded = wideImage->Load(), tallLoaded = tallImage->Load();
    platform::SetSystemInfoProvider(previous);
    EXPECT_TRUE(squareLoaded);
    EXPECT_FALSE(wideLoaded);
    EXPECT_FALSE(tallLoaded);
    // The 15,360 pixels more a row hold 36 bytes for each of 272 rows: 143 MB more.
    const int64_t need = memory + int64_t{16384 - 1024} * 36 * 272;
    const std::string amount = std::to_string((need + (1 << 20) - 1) >> 20) + " MB of memory";
    EXPECT_NE(wideImage->LastLoadError().find(amount), std::string::npos)
        << wideImage->LastLoadError();
    EXPECT_NE(tallImage->LastLoadError().find(amount), std::string::npos)
        << tallImage->LastLoadError();
}

// The freed blocks that earlier pictures left kept for reuse stay for a full decode within half
// of what may be kept, or a third of its count when that is more (beyond that the oldest go
// back), and all go back when its count would not fit beside them into the machine's memory;
// the picture opens in each case.
TEST_F(ImageFileTest, KeptBlocksStayWithinAThirdOfTheCountAndGoBackWhenItWouldNotFit) {
    const std::string path = CopySample(dir_, "portrait_grace_hopper_matplotlib.jpg");
    const size_t bound = parallel_sdk::KeptBlocksBound();
    const size_t block = bound / 8;  // each a mapping of its own, never touched: no memory taken
    // On 4 processors the count is some 390 MB, a third of which is less than half the bound
    // on any machine of 2 GB or more. With more processors (28 MB for each worker thread) a third
    // of it is three quarters of the bound or a little more.
    const int64_t small = RetouchBytesNeeded(512, 600, false, 4);
    ASSERT_LT(size_t(small / 3), bound / 2);
    unsigned many = 4;
    while (size_t(RetouchBytesNeeded(512, 600, false, many) / 3) < bound / 4 * 3) ++many;
    const int64_t large = RetouchBytesNeeded(512, 600, false, many);
    enum class Kept { kAll, kHalfTheBound, kAThirdOfTheCount, kNone };
    struct Case {
        const char* what;
        unsigned processors;
        int blocks;      // of `block` bytes, freed before the decode
        int64_t memory;  // the machine's
        Kept kept;
    };
    const int64_t plenty = int64_t{1} << 40;
    const Case cases[] = {
        {"a quarter of the bound: all stay", 4, 2, plenty, Kept::kAll},
        {"beyond half the bound: the oldest go back", 4, 6, plenty, Kept::kHalfTheBound},
        {"beyond a third of a larger count", many, 7, plenty, Kept::kAThirdOfTheCount},
        {"the count does not fit beside them", 4, 2, small + int64_t(block), Kept::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parallel_sdk::ReturnKeptMemory();
        std::vector<uint8_t*> blocks;
        for (int i = 0; i < c.blocks; ++i)
            blocks.push_back(parallel_sdk::AllocateHostBlock(block - 4096, false));
        for (uint8_t* b : blocks) {
            ASSERT_NE(b, nullptr);
            parallel_sdk::FreeHostBlock(b);
        }
        const size_t before = parallel_sdk::KeptBlockBytes();
        const size_t mapping = before / size_t(c.blocks);
        platform::SystemInfoProvider machine;
        machine.totalMemory = [&c] { return uint64_t(c.memory); };
        machine.hardwareThreads = [&c] { return c.processors; };
        const platform::SystemInfoProvider previous = platform::SetSystemInfoProvider(machine);
        const bool loaded = Open(path)->Load();
        platform::SetSystemInfoProvider(previous);
        EXPECT_TRUE(loaded);
        const size_t after = parallel_sdk::KeptBlockBytes();
        const size_t share = c.kept == Kept::kHalfTheBound       ? bound / 2
                             : c.kept == Kept::kAThirdOfTheCount ? size_t(large / 3)
                                                                 : 0;
        if (c.kept == Kept::kAll) {
            EXPECT_EQ(after, before);
        } else if (c.kept == Kept::kNone) {
            EXPECT_EQ(after, 0u);
        } else {
            ASSERT_GT(before, share);
            EXPECT_LE(after, share);
            EXPECT_GT(after + mapping, share);  // no more went back than had to
        }
    }
    parallel_sdk::ReturnKeptMemory();
}

// A PNG is not written back, whatever its name: named .jpg or .tif, it opens and its save is
// refused with what it is, leaving it as it was.
TEST_F(ImageFileTest, FileThatCannotBeSavedIsReportedNotSaved) {
    const std::string png = CopySample(dir_, "portrait_astronaut_skimage.png");
    const auto before = ReadBytes(png);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"a.png", "only JPEG and TIFF files are written back"},
        {"a.jpg", "it is a PNG file whatever its name: only JPEG and TIFF files are written back"},
        {"a.tif", "it is a PNG file whatever its name: only JPEG and TIFF files are written back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Path() + "/" + c.name;
        std::filesystem::copy_file(png, path);
        auto image = Open(path);
        EXPECT_FALSE(image->Save());  // nothing loaded
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        EXPECT_FALSE(image->Save());
        EXPECT_EQ(image->LastSaveError(), c.why);
        EXPECT_EQ(WhyNotWrittenBack(path), c.why);
        EXPECT_EQ(ReadBytes(path), before);
    }
}

// A TIFF's first directory alone, little- or big-endian, declaring the items the decoder's
// reading of its samples depends on (0 leaves an item out); BitsPerSample holds one value a
// sample, kept after the directory when they do not fit its entry.
std::vector<unsigned char> TiffDirectory(bool little, int spp, int bits, int photometric,
                                         int sampleFormat = 0, int compression = 0) {
    std::vector<unsigned char> b = {static_cast<unsigned char>(little ? 'I' : 'M'),
                                    static_cast<unsigned char>(little ? 'I' : 'M')};
    const auto put = [&](size_t at, uint32_t v, int n) {
        if (b.size() < at + n) b.resize(at + n);
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<unsigned char>(v >> 8 * (little ? i : n - 1 - i));
    };
    put(2, 42, 2);
    put(4, 8, 4);
    struct Entry {
        int tag, value;
    };
    std::vector<Entry> entries = {{256, 320},         {257, 320},         {258, bits},
                                  {259, compression}, {262, photometric}, {277, spp},
                                  {339, sampleFormat}};
    std::erase_if(entries, [](const Entry& e) { return e.value == 0; });
    const size_t after = 8 + 2 + 12 * entries.size() + 4;
    put(8, static_cast<uint32_t>(entries.size()), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 10 + 12 * i;
        const Entry& entry = entries[i];
        const int count = entry.tag == 258 ? spp : 1;
        put(e, entry.tag, 2);
        put(e + 2, 3, 2);  // SHORT
        put(e + 4, count, 4);
        if (count <= 2) {
            for (int k = 0; k < count; ++k) put(e + 8 + 2 * k, entry.value, 2);
        } else {
            put(e + 8, static_cast<uint32_t>(after), 4);
            for (int k = 0; k < count; ++k) put(after + 2 * k, entry.value, 2);
        }
    }
    put(10 + 12 * entries.size(), 0, 4);  // no next directory
    return b;
}

// What a file named .jpg or .tif holds decides whether it is written back, from its first
// bytes: a PNG, GIF, BMP or WebP file never is, and is named for what it is; a JPEG named .tif
// and a TIFF named .jpg are (converted). A file whose bytes tell nothing (not there, of no known
// format, a pipe, which is never opened) is left to the decode, which says what is wrong. A TIFF
// whose first directory declares an alpha channel beside 8- or 16-bit RGB (the one a decode
// keeps) is refused as its save refuses it when its name asks for a JPEG, from that directory.
TEST(ImageFileNames, WhatAFileHoldsDecidesWhetherItIsWrittenBack) {
    using Bytes = std::vector<unsigned char>;
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    const Bytes webp = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    const Bytes text = {'n', 'o', 't', 'e', 's'};
    const std::string whatever =
        " file whatever its name: only JPEG and TIFF files are written back";
    const std::string alpha = "its alpha channel cannot be written into a JPEG file";
    const struct {
        const char* name;
        Bytes bytes;
        std::string why;      // WhyNotWrittenBack
        std::string refused;  // WhyHeaderRefusesSave
    } cases[] = {
        {"png.jpg", png, "it is a PNG" + whatever, ""},
        {"png.TIF", png, "it is a PNG" + whatever, ""},
        {"gif.jpeg", gif, "it is a GIF" + whatever, ""},
        {"bmp.tiff", bmp, "it is a BMP" + whatever, ""},
        {"webp.jpg", webp, "it is a WebP" + whatever, ""},
        {"webp.webp", webp, "only JPEG and TIFF files are written back", ""},
        {"jpeg.png", jpeg, "only JPEG and TIFF files are written back", ""},
        {"jpeg.tif", jpeg, "", ""},
        {"tiff.jpg", tiff, "", ""},
        {"notes.jpg", text, "", ""},
        {"empty.tif", {}, "", ""},
        {"rgba.jpg", TiffDirectory(true, 4, 8, 2), "", alpha},
        {"rgba16.JPEG", TiffDirectory(false, 4, 16, 2, 1), "", alpha},
        {"rgba_unnamed_photometric.jpg", TiffDirectory(true, 4, 8, 0), "", alpha},
        {"rgba_jpeg_coded.jpg", TiffDirectory(true, 4, 8, 2, 0, 7), "", alpha},
        {"rgba.tif", TiffDirectory(true, 4, 8, 2), "", ""},
        {"rgba.png", TiffDirectory(true, 4, 8, 2), "only JPEG and TIFF files are written back", ""},
        {"rgb.jpg", TiffDirectory(true, 3, 8, 2), "", ""},
        {"rgb_two_extra.jpg", TiffDirectory(true, 5, 8, 2), "", ""},  // refused once decoded
        {"rgba_float.jpg", TiffDirectory(true, 4, 32, 2, 3), "", ""},
        {"rgba_4bit.jpg", TiffDirectory(true, 4, 4, 2), "", ""},
        {"rgba16_jpeg_coded.jpg", TiffDirectory(true, 4, 16, 2, 0, 7), "", ""},
        {"rgba_old_jpeg.jpg", TiffDirectory(true, 4, 8, 2, 0, 6), "", ""},
        {"cmyk.jpg", TiffDirectory(true, 4, 8, 5), "", ""},
        {"grey_alpha.jpg", TiffDirectory(true, 2, 8, 1), "", ""},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/" + c.name;
        imaging_test::WriteBytes(path, c.bytes);
        EXPECT_EQ(WhyNotWrittenBack(path), c.why);
        EXPECT_EQ(WhyHeaderRefusesSave(path), c.refused);
    }
    // Cut off inside its directory: nothing learnt.
    Bytes cut = TiffDirectory(true, 4, 8, 2);
    cut.resize(30);
    imaging_test::WriteBytes(dir.Path() + "/cut.jpg", cut);
    EXPECT_EQ(WhyHeaderRefusesSave(dir.Path() + "/cut.jpg"), "");
    EXPECT_EQ(WhyNotWrittenBack(dir.Path() + "/missing.jpg"), "");
    EXPECT_EQ(WhyHeaderRefusesSave(dir.Path() + "/missing.jpg"), "");
    const std::string pipe = dir.Path() + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(WhyNotWrittenBack(pipe), "");  // returns: no writer is awaited
    EXPECT_EQ(WhyHeaderRefusesSave(pipe), "");
}

// A photograph that another one replaced while this one was worked on is not overwritten; one
// saved is the file the next save expects.
TEST_F(ImageFileTest, APhotographReplacedAfterDecodingIsNotOverwritten) {
    const std::string path = CopySample(dir_, "orient6_hopper_pillow.jpg");
    auto image = Open(path);
    ASSERT_TRUE(image->Load());
    ASSERT_TRUE(image->Save()) << image->LastSaveError();
    ASSERT_TRUE(image->Save()) << image->LastSaveError();
    const std::vector<unsigned char> newer = {'n', 'e', 'w', 'e', 'r'};
    platform::imaging::SetBeforeReplaceHook([&](const std::string&) {
        imaging_test::WriteBytes(dir_.Path() + "/newer", newer);
        std::rename((dir_.Path() + "/newer").c_str(), path.c_str());
    });
    EXPECT_FALSE(image->Save());
    platform::imaging::SetBeforeReplaceHook(nullptr);
    EXPECT_TRUE(image->LastSaveRefused());
    EXPECT_EQ(image->LastSaveError(), "changed on disk since it was opened");
    EXPECT_EQ(ReadBytes(path), newer);
}

// A JPEG whose scan data is damaged opens for viewing but is never written back.
TEST_F(ImageFileTest, ADamagedJpegOpensButIsNotSaved) {
    const std::string path = dir_.Path() + "/damaged.jpg";
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 400, 400, 3, [](int x, int y, int c) { return static_cast<uint8_t>(x * y + c); }));
    std::vector<unsigned char> bytes = ReadBytes(path);
    bytes.resize(bytes.size() * 2 / 3);
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    imaging_test::WriteBytes(path, bytes);
    auto image = Open(path);
    ASSERT_TRUE(image->Load()) << image->LastLoadError();
    EXPECT_EQ(image->WhyRefused(),
              "damaged JPEG data (Corrupt JPEG data: premature end of data segment)");
    EXPECT_FALSE(image->Save());
    EXPECT_TRUE(image->LastSaveRefused());
    EXPECT_EQ(image->LastSaveError(), image->WhyRefused());
    EXPECT_EQ(ReadBytes(path), bytes);
}

// A JPEG named .tif whose Exif holds a thumbnail (which a TIFF file has no place for) is known
// as one that is not saved as soon as it is opened, and is left as it is; named .jpg, it is
// saved.
TEST_F(ImageFileTest, AJpegNamedTifThatWouldLoseAnItemIsRefusedWhenOpened) {
    SK_REQUIRE_PHOTOS("meta_adobergb_xmp_iptc_pillow.jpg");
    const std::string jpeg = CopySample(dir_, "meta_adobergb_xmp_iptc_pillow.jpg");
    const std::string tif = dir_.Path() + "/named.tif";
    std::filesystem::copy_file(jpeg, tif);
    const auto before = ReadBytes(tif);
    auto image = Open(tif);
    ASSERT_TRUE(image->Load()) << image->LastLoadError();
    EXPECT_EQ(image->WhyRefused(), "its Exif thumbnail cannot be written into a TIFF file");
    EXPECT_FALSE(image->Save());
    EXPECT_TRUE(image->LastSaveRefused());
    EXPECT_EQ(ReadBytes(tif), before);
    auto same = Open(jpeg);
    ASSERT_TRUE(same->Load()) << same->LastLoadError();
    EXPECT_EQ(same->WhyRefused(), "");
    EXPECT_TRUE(same->Save()) << same->LastSaveError();
}

// A JPEG whose data is complete but ends without its end-of-image marker, or with zero bytes
// before it, opens without damage and is saved into a file that ends properly.
TEST_F(ImageFileTest, ACompleteJpegWithoutItsEndOrWithZeroPaddingIsSaved) {
    const std::string path = dir_.Path() + "/photo.jpg";
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 200, 120, 3, [](int x, int y, int c) { return static_cast<uint8_t>(x ^ y ^ c); }));
    const std::vector<unsigned char> intact = ReadBytes(path);
    const std::vector<unsigned char> end = {0xFF, 0xD9};
    std::vector<unsigned char> unended(intact.begin(), intact.end() - 2), padded = unended;
    padded.insert(padded.end(), 64, 0x00);
    padded.insert(padded.end(), end.begin(), end.end());
    for (const auto& bytes : {unended, padded}) {
        SCOPED_TRACE(bytes.size());
        imaging_test::WriteBytes(path, bytes);
        auto image = Open(path);
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        EXPECT_EQ(image->WhyRefused(), "");
        ASSERT_TRUE(image->Save()) << image->LastSaveError();
        const std::vector<unsigned char> saved = ReadBytes(path);
        ASSERT_GT(saved.size(), 2u);
        EXPECT_TRUE(std::equal(end.begin(), end.end(), saved.end() - 2));
        auto again = Open(path);
        ASSERT_TRUE(again->Load()) << again->LastLoadError();
        EXPECT_EQ(again->WhyRefused(), "");
    }
}

// Every JPEG photograph the tests have: cameras, phones, progressive, restart markers, CMYK,
// grey, 4:4:4.
std::vector<std::string> JpegPhotographs() {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> byName;
    for (const char* dir : sk::test::kPhotoFolders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().extension() == ".jpg")
                byName.emplace(entry.path().filename().string(), entry.path().string());
        }
    }
    std::vector<std::string> paths;
    for (const auto& [name, path] : byName) paths.push_back(path);
    return paths;
}

// The photographs held outside the project that the two tests below want besides the others.
constexpr const char* kSharedJpegs[] = {"large_24mp_nikon_xmp_iptc_exiv2.jpg",
                                        "large_12mp_iphone_displayp3_digikam.jpg",
                                        "orient5_transpose_progressive_vips.jpg",
                                        "meta_bigicc_25xAPP2_progressive_ReaganLarge_exiv2.jpg",
                                        "meta_adobergb_xmp_iptc_Reagan_exiv2.jpg"};

// The photograph's own bytes when it is sequential, else its sequential recoding.
sk::test::JpegBytes Sequential(const sk::test::JpegBytes& photo) {
    return sk::test::ScanSpans(photo).size() == 1 ? photo : sk::test::Recode(photo, {});
}

// Each photograph, as it is and recoded with arithmetic coding, progressive and with restart
// markers, opens without damage and is saved. One picture is a graphic whose last rows are a
// single plain colour: arithmetic coding leaves out their data, all zero bytes, and data that
// ends a whole row of blocks before the picture does is taken as damage.
TEST_F(ImageFileTest, EveryJpegPhotographIsSavedAsItIsAndRecoded) {
    const std::string plainBottom = "cmyk_ycck_adobe_pillow.jpg";
    using sk::test::Recode;
    sk::test::AbsentPhotoCases absent;
    for (const char* name : kSharedJpegs) absent.Absent(name);
    for (const std::string& source : JpegPhotographs()) {
        const sk::test::JpegBytes photo = ReadBytes(source);
        const std::pair<const char*, sk::test::JpegBytes> variants[] = {
            {"as it is", photo},
            {"arithmetic", Recode(photo, {.arithmetic = true})},
            {"progressive", Recode(photo, {.progressive = true})},
            {"arithmetic progressive", Recode(photo, {.arithmetic = true, .progressive = true})},
            {"restart markers", Recode(photo, {.restartRows = 1})},
        };
        for (const auto& [variant, bytes] : variants) {
            SCOPED_TRACE(source + ", " + variant);
            ASSERT_FALSE(bytes.empty());
            const std::string path = dir_.Path() + "/photo.jpg";
            imaging_test::WriteBytes(path, bytes);
            auto image = Open(path);
            ASSERT_TRUE(image->Load()) << image->LastLoadError();
            if (source.ends_with(plainBottom) && std::string(variant).starts_with("arithmetic")) {
                EXPECT_EQ(image->WhyRefused(),
                          "damaged JPEG data (the scan data ends at row 72 of 100)");
                continue;
            }
            EXPECT_EQ(image->WhyRefused(), "");
            EXPECT_TRUE(image->Save()) << image->LastSaveError();
        }
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

// Copies of each photograph damaged in the ways a decoder may pass over in silence open as
// damaged, or not at all, and are left byte for byte as they are.
TEST_F(ImageFileTest, DamagedCopiesOfEveryJpegPhotographAreLeftAsTheyAre) {
    namespace t = sk::test;
    t::AbsentPhotoCases absent;
    for (const char* name : kSharedJpegs) absent.Absent(name);
    for (const std::string& source : JpegPhotographs()) {
        const t::JpegBytes photo = ReadBytes(source);
        const t::JpegBytes sequential = Sequential(photo);
        const t::JpegBytes arithmetic = t::Recode(photo, {.arithmetic = true});
        const t::JpegBytes progressive = t::Recode(photo, {.progressive = true});
        const t::JpegBytes restarts = t::Recode(photo, {.restartRows = 1});
        const std::pair<const char*, t::JpegBytes> mutants[] = {
            {"Huffman table byte set to 0xFF", t::HuffmanValueSetToFF(sequential)},
            {"400 random bytes mid-scan", t::RandomBytesMidScan(sequential, 400, false)},
            {"400 random bytes inserted mid-scan", t::RandomBytesMidScan(sequential, 400, true)},
            {"cut short", t::ScanCut(sequential, 0.6, true)},
            {"arithmetic, cut short", t::ScanCut(arithmetic, 0.6, true)},
            {"arithmetic, cut short without an end", t::ScanCut(arithmetic, 0.6, false)},
            {"progressive, cut short", t::ScanCut(progressive, 0.6, true)},
            {"progressive, last scans dropped", t::ScansDropped(progressive, 2)},
            {"restart markers out of order", t::RestartMarkersSwapped(restarts)},
        };
        for (const auto& [mutant, bytes] : mutants) {
            SCOPED_TRACE(source + ", " + mutant);
            // A picture of one row of blocks has no restart markers to swap.
            if (bytes == restarts) continue;
            const std::string path = dir_.Path() + "/damaged.jpg";
            imaging_test::WriteBytes(path, bytes);
            auto image = Open(path);
            if (image->Load()) {
                EXPECT_NE(image->WhyRefused(), "");
                EXPECT_FALSE(image->Save());
                EXPECT_TRUE(image->LastSaveRefused());
            } else {
                EXPECT_NE(image->LastLoadError(), "");
            }
            EXPECT_EQ(ReadBytes(path), bytes);
        }
    }
    SK_SKIP_IF_CASES_ABSENT(absent);
}

TEST_F(ImageFileTest, JpegSaveUsesTheQualityPreference) {
    struct Case {
        float quality;
        int firstQuant;  // libjpeg's scaled luminance table: 16 at quality 50
    };
    for (const Case& c : {Case{11.0f / 12.0f, 3}, Case{1.0f, 1}}) {
        const std::string path = CopySample(dir_, "orient6_hopper_pillow.jpg");
        SetImageSaveSettingsSource([&] { return ImageSaveSettings{c.quality, 0}; });
        auto image = Open(path);
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        ASSERT_TRUE(image->Save()) << image->LastSaveError();
        EXPECT_FLOAT_EQ(image->info.quality, c.quality);
        EXPECT_EQ(FirstQuantValue(ReadBytes(path)), c.firstQuant);
    }
}

TEST_F(ImageFileTest, TiffCompressionFollowsThePreference) {
    SK_REQUIRE_PHOTOS("tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    const std::string path = CopySample(dir_, "tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    struct Step {
        int32_t preference;
        uint16_t written;
    };
    // LZW source kept "as the source": uncompressed; Zip: Deflate; then a Deflate source
    // "as the source": Deflate again.
    for (const Step& s : {Step{0, COMPRESSION_NONE}, Step{8, COMPRESSION_ADOBE_DEFLATE},
                          Step{0, COMPRESSION_ADOBE_DEFLATE}, Step{1, COMPRESSION_NONE}}) {
        SCOPED_TRACE(s.preference);
        SetImageSaveSettingsSource([&] { return ImageSaveSettings{0.95f, s.preference}; });
        auto image = Open(path);
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        ASSERT_TRUE(image->Save()) << image->LastSaveError();
        EXPECT_EQ(image->info.tiffCompression, s.written == COMPRESSION_NONE ? 1 : 8);
        EXPECT_EQ(TiffCompressionOf(path), s.written);
    }
}

TEST_F(ImageFileTest, SavedJpegCarriesTheCreatorToolAndStaysUpright) {
    SK_REQUIRE_PHOTOS("orient5_transpose_progressive_vips.jpg");
    const std::string path = CopySample(dir_, "orient5_transpose_progressive_vips.jpg");
    auto image = Open(path);
    ASSERT_TRUE(image->Load()) << image->LastLoadError();
    ASSERT_TRUE(image->Save()) << image->LastSaveError();
    auto exif = Exiv2::ImageFactory::open(path);
    exif->readMetadata();
    EXPECT_EQ(exif->exifData()["Exif.Image.Software"].toString(),
              "Kestrivane Silkenshade (build 4501)");
    EXPECT_EQ(exif->exifData()["Exif.Image.Orientation"].toLong(), 5);
    auto again = Open(path);
    ASSERT_TRUE(again->Load()) << again->LastLoadError();
    EXPECT_EQ(again->full->width, 231u);
    EXPECT_EQ(again->full->height, 308u);
    EXPECT_TRUE(again->HasColorContexts());
}

// A JPEG's XMP packet is rewritten with the program's creator tool when the photograph is
// opened, so that its save reads no packet (and memory the rewrite lacks fails the open, not
// the save); a JPEG named .tif, which is saved as a TIFF, is not rewritten at open, and its save
// reads the packet. Either way the saved packet names the program as its creator tool and keeps
// the other properties.
TEST_F(ImageFileTest, AJpegsXmpIsRewrittenWhenItIsOpened) {
    const std::string packet = imaging_test::XmpPacket(
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreatorTool=\"Camera 1.0\" xmp:Label=\"Portrait\"/>");
    const struct {
        const char* name;
        bool rewrittenAtOpen;
    } cases[] = {
        {"/a.jpg", true},
        {"/a.tif", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Path() + c.name;
        ASSERT_TRUE(imaging_test::WriteWithXmp(dir_.Path() + "/written.jpg", packet));
        std::filesystem::rename(dir_.Path() + "/written.jpg", path);
        auto image = Open(path);
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        ASSERT_NE(image->info.metadata, nullptr);
        EXPECT_EQ(image->info.metadata->jpegXmpRewriteTool,
                  c.rewrittenAtOpen ? imaging_test::kCreator : "");
        const uint64_t opened = platform::imaging::detail::XmpPacketsRead();
        ASSERT_TRUE(image->Save()) << image->LastSaveError();
        EXPECT_EQ(platform::imaging::detail::XmpPacketsRead() - opened,
                  c.rewrittenAtOpen ? 0u : 1u);
        const std::string saved = imaging_test::SavedXmp(path);
        EXPECT_NE(saved.find(std::string("CreatorTool=\"") + imaging_test::kCreator),
                  std::string::npos)
            << saved;
        EXPECT_NE(saved.find("Portrait"), std::string::npos) << saved;
    }
}

TEST_F(ImageFileTest, DisplayConversionGoesThroughTheEmbeddedProfile) {
    auto image = Open(CopySample(dir_, "meta_adobergb_xmp_iptc_pillow.jpg"));
    ASSERT_TRUE(image->Load()) << image->LastLoadError();
    const uint8_t saturated[6] = {0, 0, 255, 0, 255, 0};  // red, green (blue-green-red order)
    uint8_t out[6] = {};
    ASSERT_TRUE(TransformBgr24(2, 1, 6, saturated, out, image->info));
    EXPECT_EQ(out[2], 255);  // Adobe RGB red lies outside sRGB: clipped at full red
    EXPECT_EQ(out[4], 255);

    auto plain = Open(CopySample(dir_, "portrait_grace_hopper_matplotlib.jpg"));
    ASSERT_TRUE(plain->Load()) << plain->LastLoadError();
    EXPECT_FALSE(TransformBgr24(2, 1, 6, saturated, out, plain->info));
    // Without a profile the display still gets the rows, unconverted.
    uint8_t copied[6] = {9, 9, 9, 9, 9, 9};
    ConvertRowsWithProfile(plain.get(), 2, 1, 6, saturated, copied);
    EXPECT_EQ(std::vector<uint8_t>(copied, copied + 6),
              std::vector<uint8_t>(saturated, saturated + 6));
}

TEST_F(ImageFileTest, PreviewDecodesOnAnotherThreadDoNotDisturbTheFullPicture) {
    auto image = Open(CopySample(dir_, "meta_adobergb_xmp_iptc_pillow.jpg"));
    std::thread loader([&] {
        for (int i = 0; i < 20; ++i) {
            image->LoadPreview();
            image->ReleasePreview();
        }
    });
    const uint8_t row[6] = {10, 20, 30, 40, 50, 60};
    uint8_t out[6] = {};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        ConvertRowsWithProfile(image.get(), 2, 1, 6, row, out);
        EXPECT_EQ(image->info.decodedFormat, DecodedFormat::kBgr24);
        image->ReleaseFull();
    }
    loader.join();
    EXPECT_TRUE(image->HasColorContexts());
}

}  // namespace
