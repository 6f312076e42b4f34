// The header check against the decoder: for every format read, the size the header declares is
// the size the full decode delivers (a JPEG's EXIF orientation applied), and a file the decoder
// refuses for its status or kind is refused for the same reason without decoding.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/header_probe.h"
#include "tests/platform/imaging/test_files.h"

namespace platform::imaging {
namespace {

// Writes an 8-bit RGB, non-interlaced PNG in which every byte of every row is 70.
void WritePng(const std::string& path, int w, int h) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 70);
    for (int y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A screen larger than its first picture, after a comment extension: the picture's size counts.
void WriteGif(const std::string& path, int w, int h) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    const GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // The logical screen is 5 columns and 7 rows larger than the picture. A check that reported
    // the screen size would fail here: 14 x 9 would come out as 19 x 16.
    EGifPutScreenDesc(gif, w + 5, h + 7, 1, 0, map);
    EGifPutComment(gif, "made for the header check");
    // The picture sits at offset (2, 3) inside the screen. With w = 14 and h = 9 it ends at column
    // 16 and row 12, still inside the screen.
    EGifPutImageDesc(gif, 2, 3, w, h, false, nullptr);
    std::vector<GifPixelType> row(static_cast<size_t>(w), 1);
    // Every pixel takes colour index 1 of the two-entry map.
    for (int y = 0; y < h; ++y) EGifPutLine(gif, row.data(), w);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

void WriteWebp(const std::string& path, int w, int h, bool lossless) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 120);
    uint8_t* encoded = nullptr;
    // The row stride is w * 3, for packed RGB. The lossy encode uses quality 80. The lossless case
    // is 21 x 13 and the lossy case 22 x 14, so both odd and even sizes are covered.
    const size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &encoded)
                                 : WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &encoded);
    // A size of 0 means the encoder produced nothing, and `encoded` holds no picture.
    ASSERT_GT(size, 0u);
    // The vector copies the encoder's bytes, so the buffer can be freed right after the write.
    imaging_test::WriteBytes(path, std::vector<unsigned char>(encoded, encoded + size));
    WebPFree(encoded);
}

// A bottom-up 24-bit BMP with the 40-byte header.
void WriteBmp(const std::string& path, int w, int h) {
    // Each BMP row is padded to a multiple of 4 bytes. For w = 15: 45 bytes round up to (45 + 3) &
    // ~3 = 48.
    const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    // 54 is the 14-byte file header plus the 40-byte info header. The pixel bytes stay 0, so 15 x
    // 11 gives 54 + 48 * 11 = 582 bytes.
    std::vector<unsigned char> b(54 + rowBytes * h, 0);
    // Stores v little-endian, lowest byte first, at byte offset `at`.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height marks the rows as stored bottom-up. The compression field at offset 30
    // stays 0.
    put32(22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    imaging_test::WriteBytes(path, b);
}

// The JPEG with an EXIF block saying orientation 6 (turn 90 degrees) right after its start.
void AddExifOrientation6(const std::string& path) {
    std::vector<unsigned char> bytes = imaging_test::ReadBytes(path);
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,
                                  0,    'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
                                  0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00,
                                  0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Offset 2 is just after the two-byte start-of-image marker, so the EXIF segment becomes the
    // file's first segment.
    bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
    imaging_test::WriteBytes(path, bytes);
}

TEST(HeaderFacts, TheDeclaredSizeIsTheSizeTheDecoderDelivers) {
    imaging_test::ScratchDir dir;
    const std::string d = dir.Path() + "/";
    // Every sample of every component is 128, so the JPEG picture is one flat grey.
    const auto grey = [](int, int, int) { return uint8_t{128}; };
    ASSERT_TRUE(imaging_test::WriteJpeg(d + "a.jpg", 41, 29, 3, grey));
    ASSERT_TRUE(imaging_test::WriteJpeg(d + "turned.jpg", 41, 29, 3, grey));
    // Turned.jpg has the same 41 x 29 pixels as a.jpg, but the cases below expect 29 x 41 from it:
    // both the header check and the decode swap width and height for the orientation.
    AddExifOrientation6(d + "turned.jpg");
    ASSERT_TRUE(imaging_test::WriteColourTiff(d + "a.tif", 37, 23));
    WritePng(d + "a.png", 33, 17);
    WriteGif(d + "a.gif", 14, 9);
    WriteWebp(d + "lossless.webp", 21, 13, true);
    WriteWebp(d + "lossy.webp", 22, 14, false);
    WriteBmp(d + "a.bmp", 15, 11);
    const struct {
        const char* name;
        FileFormat format;
        int width, height;
    } cases[] = {
        {"a.jpg", FileFormat::kJpeg, 41, 29},      {"turned.jpg", FileFormat::kJpeg, 29, 41},
        {"a.tif", FileFormat::kTiff, 37, 23},      {"a.png", FileFormat::kPng, 33, 17},
        {"a.gif", FileFormat::kGif, 14, 9},        {"lossless.webp", FileFormat::kWebp, 21, 13},
        {"lossy.webp", FileFormat::kWebp, 22, 14}, {"a.bmp", FileFormat::kBmp, 15, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the work bytes per pixel, the same quantity the memory test
        // passes from DecodeOptions; 0 here, so only the picture's own decode counts.
        const HeaderFacts facts = ReadHeaderFacts(d + c.name, 0);
        EXPECT_EQ(facts.fault, "");
        EXPECT_EQ(facts.format, c.format);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        // The decode runs with default options, so it must agree with the header on the size after
        // orientation.
        const imaging_test::Decoded decoded = imaging_test::DecodeToBuffer(d + c.name, {});
        ASSERT_TRUE(decoded.result.ok) << decoded.result.error;
        EXPECT_EQ(decoded.result.width, facts.width);
        EXPECT_EQ(decoded.result.height, facts.height);
    }
}

TEST(HeaderFacts, WhatTheDecoderRefusesUnreadIsRefusedForTheSameReason) {
    imaging_test::ScratchDir dir;
    const std::string d = dir.Path() + "/";
    // An empty file and a five-byte text file both carry a .jpg name, so the name alone cannot
    // tell the check they are not JPEGs.
    imaging_test::WriteBytes(d + "empty.jpg", {});
    imaging_test::WriteBytes(d + "text.jpg", {'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(imaging_test::WriteJpeg(d + "locked.jpg", 8, 8, 1,
                                        [](int, int, int) { return uint8_t{1}; }));
    ::chmod((d + "locked.jpg").c_str(), 0444);
    for (const char* name : {"empty.jpg", "text.jpg", "locked.jpg"}) {
        SCOPED_TRACE(name);
        const HeaderFacts facts = ReadHeaderFacts(d + name, 0);
        EXPECT_FALSE(facts.fault.empty());
        // These files exist as regular files, so each fault must come from reading them, not from
        // their status. The text must also match the decoder's own error word for word.
        EXPECT_FALSE(facts.statusFault);
        EXPECT_EQ(facts.fault, imaging_test::DecodeToBuffer(d + name, {}).result.error);
    }
    // The directory has a .jpg name, so only its status can tell the check that it is not a
    // picture.
    std::filesystem::create_directory(d + "folder.jpg");
    const struct {
        const char* name;
        const char* fault;
    } status[] = {{"missing.jpg", "not found"},
                  {"missing/a.jpg", "not found"},
                  {"folder.jpg", "not a regular file"}};
    for (const auto& c : status) {
        SCOPED_TRACE(c.name);
        const HeaderFacts facts = ReadHeaderFacts(d + c.name, 0);
        EXPECT_EQ(facts.fault, c.fault);
        EXPECT_TRUE(facts.statusFault);
        EXPECT_EQ(WhyNotAFile(d + c.name), c.fault);
    }
    // A regular file has no status fault even when its content cannot be decoded.
    EXPECT_EQ(WhyNotAFile(d + "text.jpg"), "");
}

// A picture whose decode and work would not fit the machine is refused from its header, with
// the decoder's own words.
TEST(HeaderFacts, APictureTooLargeForTheMemoryIsRefusedFromItsHeader) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/wide.png";
    // 16000 x 2 is 32000 pixels, and the file itself is small.
    WritePng(path, 16000, 2);
    EXPECT_EQ(ReadHeaderFacts(path, 0).fault, "");
    const int64_t memory = MachineMemory();
    if (memory <= 0) GTEST_SKIP() << "the machine's memory is unknown";
    // As much work a pixel as makes its 32000 pixels need more than the machine has.
    DecodeOptions options;
    // Rounding up guarantees 32000 * bytes per pixel > memory. With 8589934592 bytes: 8589934592 /
    // 32000 = 268435, plus 1 is 268436, and 268436 * 32000 = 8589952000.
    options.workBytesPerPixel = memory / 32000 + 1;
    const HeaderFacts refused = ReadHeaderFacts(path, options.workBytesPerPixel);
    EXPECT_FALSE(refused.fault.empty());
    EXPECT_EQ(refused.fault, imaging_test::DecodeToBuffer(path, options).result.error);
    // A refused picture reports no size: width is 0.
    EXPECT_EQ(refused.width, 0);
}

}  // namespace
}  // namespace platform::imaging
