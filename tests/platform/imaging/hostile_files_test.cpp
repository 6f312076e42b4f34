// Hostile and unusual files: memory estimates before decoding, BMP files, damaged JPEG-compressed
// TIFFs, temporary names and leftovers of killed saves, extended attributes, alpha channels and
// chroma resolution kept.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/system/system.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/jpeg_padding.h"
#include "tests/support/tiff_fields.h"

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>

namespace platform::imaging {
namespace {

using imaging_test::Decoded;
using imaging_test::ReadBytes;
using imaging_test::SamePixels;
using imaging_test::ScratchDir;
using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutBe32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

Decoded Decode(const std::string& path, int64_t memoryLimit = 0, int bound = 0) {
    DecodeOptions options;
    options.bound = bound;
    options.readMetadata = bound == 0;
    options.memoryLimit = memoryLimit;
    return imaging_test::DecodeToBuffer(path, options);
}

// The bytes of a colour JPEG of `w` x `h` (chroma halved both ways) with sample value
// value(x, y, component), written at `quality` in `dir`; empty when it cannot be written.
Bytes ColourJpeg(const ScratchDir& dir, int w, int h, int quality,
                 const std::function<uint8_t(int x, int y, int c)>& value) {
    const std::string path = dir.Path() + "/source.jpg";
    if (!imaging_test::WriteJpeg(path, w, h, 3, value, 2, 2, {}, quality)) return {};
    return ReadBytes(path);
}

// A BMP of `w` x `h` pixels: 24-bit colour, or 8-bit through a palette, rows stored bottom-up
// or top-down. Pixel (x, y) has the colour Colour(x, y) (palette: index (x + y) % 4).
uint8_t kPalette[4][3] = {{200, 10, 30}, {5, 180, 90}, {20, 40, 250}, {128, 128, 128}};  // RGB
void Colour(int x, int y, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(x * 13);
    rgb[1] = static_cast<uint8_t>(y * 7);
    rgb[2] = static_cast<uint8_t>(x * y);
}
Bytes Bmp(int w, int h, int bpp, bool topDown) {
    const uint32_t stride = ((w * bpp + 31) / 32) * 4;
    const uint32_t paletteBytes = bpp == 8 ? 256 * 4 : 0;
    const uint32_t offset = 14 + 40 + paletteBytes;
    Bytes b = {'B', 'M'};
    Put32(b, offset + stride * h);
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(w));
    Put32(b, static_cast<uint32_t>(topDown ? -h : h));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bpp));
    Put32(b, 0);
    Put32(b, stride * h);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, bpp == 8 ? 4 : 0);  // colours used: the rest of the table is unused
    Put32(b, 0);
    for (uint32_t i = 0; i < paletteBytes / 4; ++i) {
        const uint8_t* c = kPalette[i % 4];
        b.insert(b.end(), {c[2], c[1], c[0], 0});
    }
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        Bytes line(stride, 0);
        for (int x = 0; x < w; ++x) {
            if (bpp == 8) {
                line[x] = static_cast<unsigned char>((x + y) % 4);
            } else {
                uint8_t rgb[3];
                Colour(x, y, rgb);
                line[3 * x] = rgb[2];
                line[3 * x + 1] = rgb[1];
                line[3 * x + 2] = rgb[0];
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// The PNG twin of Bmp(): the same pixels as 8-bit RGB, or through the same palette.
void WritePng(const std::string& path, int w, int h, bool palette) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[4];
    for (int i = 0; i < 4; ++i) colours[i] = {kPalette[i][0], kPalette[i][1], kPalette[i][2]};
    if (palette) png_set_PLTE(png, info, colours, 4);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (palette) {
                row[x] = static_cast<uint8_t>((x + y) % 4);
            } else {
                Colour(x, y, &row[3 * x]);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(BmpFiles, DecodeToTheSamePixelsAsTheirPngTwin) {
    ScratchDir dir;
    struct Case {
        int bpp;
        bool topDown;
        int width;  // odd widths need row padding
    } cases[] = {{24, false, 37}, {24, true, 37}, {8, false, 33}, {8, true, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.topDown ? " top-down" : " bottom-up"));
        const std::string bmp = dir.Path() + "/twin.bmp", png = dir.Path() + "/twin.png";
        imaging_test::WriteBytes(bmp, Bmp(c.width, 21, c.bpp, c.topDown));
        WritePng(png, c.width, 21, c.bpp == 8);
        const Decoded fromBmp = Decode(bmp), fromPng = Decode(png);
        ASSERT_TRUE(fromBmp.result.ok) << fromBmp.result.error;
        ASSERT_TRUE(fromPng.result.ok) << fromPng.result.error;
        EXPECT_EQ(fromBmp.result.format, FileFormat::kBmp);
        // 24-bit colour is 8-bit BGR, a palette is 16-bit RGB, as for every other format.
        EXPECT_EQ(fromBmp.result.layout, c.bpp == 24 ? PixelLayout::kBgr8 : PixelLayout::kRgb16);
        EXPECT_TRUE(SamePixels(fromBmp, fromPng));
        EXPECT_TRUE(SamePixels(Decode(bmp, 0, 16), Decode(png, 0, 16)));  // previews too
    }
}

TEST(BmpFiles, DamagedOrCompressedFilesFailWithAReason) {
    ScratchDir dir;
    const Bytes good = Bmp(8, 8, 24, false);
    Bytes rle = Bmp(8, 8, 8, false);
    rle[30] = 1;  // run-length compression
    Bytes zeroWidth = good;
    zeroWidth[18] = 0;
    const std::vector<std::pair<Bytes, std::string>> files = {
        {Bytes(good.begin(), good.end() - 10), "the BMP file is truncated"},
        {rle, "compressed BMP files are not read"},
        {zeroWidth, "BMP file without a usable picture size"},
    };
    for (const auto& [bytes, reason] : files) {
        SCOPED_TRACE(reason);
        imaging_test::WriteBytes(dir.Path() + "/bad.bmp", bytes);
        const Decoded d = Decode(dir.Path() + "/bad.bmp");
        EXPECT_FALSE(d.result.ok);
        EXPECT_EQ(d.result.error, reason);
    }
}

// Small files declaring 16384 x 16384 pixels (2^28, inside the pixel limit).
Bytes BombTiff() {
    Bytes t = {'I', 'I', 42, 0};
    Put32(t, 8);
    Put16(t, 9);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        Put16(t, tag);
        Put16(t, type);
        Put32(t, 1);
        if (type == 3) {
            Put16(t, value);
            Put16(t, 0);
        } else {
            Put32(t, value);
        }
    };
    entry(256, 4, 16384);
    entry(257, 4, 16384);
    entry(258, 3, 8);
    entry(259, 3, 8);  // Deflate
    entry(262, 3, 1);
    entry(273, 4, 200);
    entry(277, 3, 1);
    entry(278, 4, 16384);
    entry(279, 4, 9000);
    Put32(t, 0);
    t.resize(9200, 0);
    return t;
}
void PutChunk(Bytes& p, const char* type, const Bytes& data) {
    Bytes chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    PutBe32(p, static_cast<uint32_t>(data.size()));
    p.insert(p.end(), chunk.begin(), chunk.end());
    PutBe32(p, static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
}
Bytes BombPng() {
    Bytes p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, 16384);
    PutBe32(ihdr, 16384);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    PutChunk(p, "IHDR", ihdr);
    PutChunk(p, "IDAT", Bytes(9000, 0));
    return p;
}
void WriteColourJpeg(const std::string& path, int h, int v);
Bytes BombJpeg(const std::string& scratch) {
    WriteColourJpeg(scratch, 2, 2);
    return sk::test::DeclaredSize(ReadBytes(scratch), 16384, 16384);
}
Bytes BombBmp() {
    Bytes b = Bmp(1, 1, 24, false);
    b[18] = 0x00, b[19] = 0x40, b[22] = 0x00, b[23] = 0x40;  // 16384 x 16384
    b.resize(9000, 0);
    return b;
}

// The machine's memory, in bytes, as the decoder sees it while one lives.
class MachineWithMemory {
  public:
    explicit MachineWithMemory(uint64_t bytes) {
        platform::SystemInfoProvider fake;
        fake.totalMemory = [bytes] { return bytes; };
        previous_ = platform::SetSystemInfoProvider(fake);
    }
    ~MachineWithMemory() { platform::SetSystemInfoProvider(previous_); }

  private:
    platform::SystemInfoProvider previous_;
};

// A full picture needs 12 bytes a pixel for its decode and the caller's work beside it (more
// for a 16-bit picture); one that needs more than the machine's memory is refused from its
// declared size, before any pixel memory. With the retouch's 6 bytes a pixel, a 100-megapixel
// 8-bit picture fits into 2 GB.
TEST(DecodeFile, PicturesNeedingMoreMemoryThanTheMachineHasAreRefusedFromTheirSize) {
    ScratchDir dir;
    constexpr int64_t kMiB = 1 << 20;
    const MachineWithMemory machine(4096 * kMiB);
    // (The JPEG bomb is refused earlier, by its data: see below.) The grey TIFF is a 16-bit
    // picture in full, the RGB PNG and BMP 8-bit ones: 2^28 pixels x (12 + 18) or (12 + 6) bytes.
    const struct {
        const char* name;
        Bytes bytes;
        int megabytes;
    } bombs[] = {{"bomb.tif", BombTiff(), 7680},
                 {"bomb.png", BombPng(), 4608},
                 {"bomb.bmp", BombBmp(), 4608}};
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const std::string path = dir.Path() + "/" + bomb.name;
        imaging_test::WriteBytes(path, bomb.bytes);
        int64_t asked = 0;
        DecodeOptions options;
        options.workBytesPerPixel = 6;
        options.wideWorkBytesPerPixel = 18;
        const DecodeResult r = imaging_test::DecodeToBuffer(path, options, &asked).result;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(r.error, "the picture (16384 x 16384 pixels) needs about " +
                               std::to_string(bomb.megabytes) +
                               " MB of memory, more than the machine's 4096 MB");
    }
    // The stages below are only asked what they could afford.
    const PixelAllocator none = [](int, int, PixelLayout) { return PixelView(); };
    struct Case {
        int64_t memory;
        PixelLayout layout;
        int bound;  // previews count the decode alone
        bool affordable;
    } cases[] = {
        {2048 * kMiB, PixelLayout::kBgr8, 0, true},   {1700 * kMiB, PixelLayout::kBgr8, 0, false},
        {2900 * kMiB, PixelLayout::kRgb16, 0, true},  {2800 * kMiB, PixelLayout::kRgb16, 0, false},
        {1700 * kMiB, PixelLayout::kBgr8, 480, true}, {1100 * kMiB, PixelLayout::kBgr8, 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.memory / kMiB) + " MB, bound " + std::to_string(c.bound));
        const MachineWithMemory small(static_cast<uint64_t>(c.memory));
        DecodeOptions options;
        options.bound = c.bound;
        options.workBytesPerPixel = 6;
        options.wideWorkBytesPerPixel = 18;
        const detail::OutputStage stage(none, options, 1);
        std::string error;
        EXPECT_EQ(stage.Affordable(10000, 10000, c.layout, &error), c.affordable) << error;
    }
    // The retouch's memory of its own counts beside the pixels' for a full picture only.
    {
        const MachineWithMemory small(2048 * kMiB);
        DecodeOptions options;
        options.workBytesPerPixel = 6;
        options.workBytes = 400 * kMiB;
        std::string error;
        EXPECT_FALSE(detail::OutputStage(none, options, 1)
                         .Affordable(10000, 10000, PixelLayout::kBgr8, &error));
        EXPECT_EQ(error,
                  "the picture (10000 x 10000 pixels) needs about 2117 MB of memory, "
                  "more than the machine's 2048 MB");
        options.bound = 480;
        EXPECT_TRUE(detail::OutputStage(none, options, 1)
                        .Affordable(10000, 10000, PixelLayout::kBgr8, &error));
    }
    // A bound given by the caller stands in for the machine's memory.
    const std::string small = dir.Path() + "/small.bmp";
    imaging_test::WriteBytes(small, Bmp(64, 64, 24, false));
    EXPECT_TRUE(Decode(small, 64 * 64 * 12).result.ok);
    EXPECT_FALSE(Decode(small, 64 * 64 * 12 - 1).result.ok);
    EXPECT_GT(MachineMemory(), 0);
}

// A JPEG whose data lost part of its picture is decoded in full for viewing, with what was lost
// as its damage, whether the library warns of it or not: its fast Huffman path reads a bad code
// as zero, its arithmetic decoder reads zeros where a scan's data ends early, a scan out of step
// finishes before its data does (bits other than padding after its last block or before a
// restart marker), blocks decoded out of step come out brighter or darker than 8-bit samples
// can be, and a Huffman table holding a value no encoder writes decodes its codes into
// another picture. The same picture recoded, and zero bytes padding its scan, are no damage.
TEST(DecodeFile, DamagedJpegDataIsDecodedAndReportedAsDamaged) {
    ScratchDir dir;
    using sk::test::Recode;
    const Bytes good = ReadBytes(imaging_test::TestDataPath("group_face-api_sample1.jpg"));
    ASSERT_FALSE(good.empty());
    const Bytes arithmetic = Recode(good, {.arithmetic = true});
    const Bytes progressive = Recode(good, {.progressive = true});
    const Bytes restarts = Recode(good, {.restartRows = 1});
    const sk::test::ScanSpan scan = sk::test::ScanSpans(good).front();
    const auto end = static_cast<std::ptrdiff_t>(scan.end);
    Bytes ones = good;  // 64 one bits: no Huffman code is all ones
    for (size_t i = (scan.begin + scan.end) / 2 & ~size_t{1}, n = 0; n < 8; i += 2, ++n)
        ones[i] = 0xFF, ones[i + 1] = 0x00;
    Bytes padded = good, leftover = good;
    padded.insert(padded.begin() + end, 64, 0x00);
    leftover.insert(leftover.begin() + end, 24, 0x5A);
    const std::string afterLastBlock = "the scan data goes on after the last block of a scan";
    const std::string outside = "a block is brighter or darker than 8-bit samples can be";
    Bytes strayBeforeRestart = restarts;  // a byte before the second restart marker
    strayBeforeRestart.insert(
        strayBeforeRestart.begin() +
            static_cast<std::ptrdiff_t>(sk::test::RestartMarkers(restarts).at(1)),
        0x5A);
    struct Case {
        const char* name;
        Bytes bytes;
        std::string damage;
    } cases[] = {
        {"good", good, ""},
        {"arithmetic", arithmetic, ""},
        {"progressive", progressive, ""},
        {"restarts", restarts, ""},
        {"padded", padded, ""},
        {"cut", sk::test::ScanCut(good, 0.6, true),
         "Corrupt JPEG data: premature end of data segment"},
        {"ones", ones, "Corrupt JPEG data: bad Huffman code"},
        {"table", sk::test::HuffmanValueSetToFF(good), outside},
        {"table, rarest value", sk::test::HuffmanValueSetToFF(good, true),
         "a Huffman table is corrupt"},
        {"random", sk::test::RandomBytesMidScan(good, 400, false), outside},
        {"inserted", sk::test::RandomBytesMidScan(good, 400, true), outside},
        {"leftover", leftover, afterLastBlock},
        {"restarts, a byte before a marker", strayBeforeRestart,
         "the scan data goes on after the last block before a restart marker"},
        {"arithmetic cut", sk::test::ScanCut(arithmetic, 0.6, true), outside},
        {"restarts swapped", sk::test::RestartMarkersSwapped(restarts),
         "Corrupt JPEG data: found marker 0xd2 instead of RST1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/" + c.name + ".jpg";
        imaging_test::WriteBytes(path, c.bytes);
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        EXPECT_EQ(d.result.width, 1920);
        EXPECT_EQ(d.result.damage, c.damage);
        EXPECT_TRUE(d.result.stamp.valid);
        EXPECT_EQ(ReadBytes(path), c.bytes);
    }
    // Cut without an end of image, the file does not decode at all.
    imaging_test::WriteBytes(dir.Path() + "/open.jpg", sk::test::ScanCut(arithmetic, 0.6, false));
    EXPECT_EQ(Decode(dir.Path() + "/open.jpg").result.error, "the JPEG file is truncated");
}

// The end of a picture's data as files are found: complete without its end of image, or with
// any number of zero bytes before it, every block comes from the file's own data and the file
// decodes as the intact one does; so does data padded with 0 bits, with zero bytes after it or
// not, its last block ending in a byte that is not zero. Data that ends before the last block is
// cut short, and bytes other than padding left over after the last block are damage.
TEST(DecodeFile, CompleteJpegDataIsAcceptedHoweverItsEndIsWritten) {
    ScratchDir dir;
    using sk::test::Recode;
    const Bytes baseline = ColourJpeg(dir, 160, 96, 90, [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 7 + y * 13) % 29 * 8 + c * 40);
    });
    ASSERT_FALSE(baseline.empty());
    const std::pair<const char*, Bytes> codings[] = {
        {"baseline", baseline},
        {"optimized", Recode(baseline, {.optimize = true})},
        {"progressive", Recode(baseline, {.progressive = true})},
        {"arithmetic", Recode(baseline, {.arithmetic = true})},
        {"restart markers", Recode(baseline, {.restartRows = 1})},
    };
    // The file's own bytes before its end of image, and `tail` in place of the end of image.
    auto ended = [](const Bytes& jpeg, const Bytes& before, const Bytes& tail) {
        Bytes out(jpeg.begin(), jpeg.end() - 2);
        out.insert(out.end(), before.begin(), before.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const Bytes eoi = {0xFF, 0xD9};
    enum Outcome { kAccepted, kDamaged, kTruncated };
    struct Case {
        const char* name;
        Bytes bytes;
        Outcome outcome;
    };
    for (const auto& [coding, jpeg] : codings) {
        ASSERT_FALSE(jpeg.empty()) << coding;
        const bool arithmetic = std::string(coding) == "arithmetic";
        const sk::test::ScanSpan last = sk::test::ScanSpans(jpeg).back();
        const Bytes cut(jpeg.begin(),
                        jpeg.begin() + static_cast<std::ptrdiff_t>(
                                           last.begin + (last.end - last.begin) * 4 / 5));
        std::vector<Case> cases = {
            {"intact", jpeg, kAccepted},
            {"no end of image", ended(jpeg, {}, {}), kAccepted},
            {"16 zero bytes", ended(jpeg, Bytes(16, 0), eoi), kAccepted},
            {"17 zero bytes", ended(jpeg, Bytes(17, 0), eoi), kAccepted},
            {"64 zero bytes", ended(jpeg, Bytes(64, 0), eoi), kAccepted},
            {"1000 zero bytes", ended(jpeg, Bytes(1000, 0), eoi), kAccepted},
            {"1000 zero bytes, no end of image", ended(jpeg, Bytes(1000, 0), {}), kAccepted},
            // The arithmetic decoder takes a byte or two after the last block's data into its
            // code register, where encoders leave out trailing zero bytes.
            {"a non-zero byte", ended(jpeg, {0x5A}, eoi), arithmetic ? kAccepted : kDamaged},
            {"zero bytes, then a non-zero one", ended(jpeg, {0, 0, 0, 0, 0, 0, 0, 0, 0x21}, eoi),
             kDamaged},
            {"cut before the last block", cut, kTruncated},
        };
        if (!arithmetic) {
            const Bytes zeroPadded = sk::test::Repadded(jpeg, {true, true, 0x00});
            ASSERT_FALSE(zeroPadded.empty()) << coding;
            cases.push_back({"0-padded", zeroPadded, kAccepted});
            cases.push_back({"0-padded, no end of image", ended(zeroPadded, {}, {}), kAccepted});
            cases.push_back(
                {"0-padded, then zero bytes", ended(zeroPadded, Bytes(16, 0), eoi), kAccepted});
        }
        const std::string intactPath = dir.Path() + "/intact.jpg";
        imaging_test::WriteBytes(intactPath, jpeg);
        const Decoded intact = Decode(intactPath);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(coding) + ", " + c.name);
            const std::string path = dir.Path() + "/case.jpg";
            imaging_test::WriteBytes(path, c.bytes);
            const Decoded d = Decode(path);
            switch (c.outcome) {
                case kAccepted:
                    ASSERT_TRUE(d.result.ok) << d.result.error;
                    EXPECT_EQ(d.result.damage, "");
                    EXPECT_TRUE(SamePixels(d, intact));
                    break;
                case kDamaged:
                    ASSERT_TRUE(d.result.ok) << d.result.error;
                    EXPECT_NE(d.result.damage, "");
                    break;
                case kTruncated:
                    EXPECT_FALSE(d.result.ok);
                    EXPECT_EQ(d.result.error, "the JPEG file is truncated");
                    break;
            }
        }
    }
}

// The JPEG with its coefficients changed by `change`, coded anew with the same tables.
template <typename Change>
Bytes WithCoefficientsChanged(const Bytes& jpeg, Change change) {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr inError{}, outError{};
    in.err = jpeg_std_error(&inError);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    change(in, coefficients);
    out.err = jpeg_std_error(&outError);
    jpeg_create_compress(&out);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The JPEG with coefficient `k` of the last block of component `comp` set to `value`.
Bytes LastBlockSet(const Bytes& jpeg, int k, int value, int comp) {
    return WithCoefficientsChanged(
        jpeg, [&](jpeg_decompress_struct& in, jvirt_barray_ptr* coefficients) {
            jpeg_component_info& ci = in.comp_info[comp];
            JBLOCKARRAY row =
                (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                              coefficients[comp], ci.height_in_blocks - 1, 1, TRUE);
            row[0][ci.width_in_blocks - 1][k] = static_cast<JCOEF>(value);
        });
}

// Data whose last byte is not zero, followed by zero bytes before its end of image, took no
// block from the zeros: it is the picture the data alone gives, however many zero bytes follow
// and wherever in its last byte the last block ends (a few 1 bits of padding, most of a byte
// of them, or none: the last block ending on the byte's edge, also with a last bit of 1 after a
// stuffed 0xFF, as where the last block's last coefficient is coded).
TEST(DecodeFile, ZeroBytesAfterALastDataByteThatIsNotZeroAreNoDamage) {
    ScratchDir dir;
    // The number of padding bits after the last block of the file's single scan, read from the
    // last data byte with its padding rewritten to 0 bits (the encoder pads with 1 bits); -1
    // where that byte is zero or 0xFF, or the padding cannot be rewritten.
    const auto paddingBits = [](const Bytes& jpeg) {
        const Bytes zeroPadded = sk::test::Repadded(jpeg, {true, false, 0x00});
        if (zeroPadded.size() != jpeg.size() || jpeg.size() < 4) return -1;
        const uint8_t ones = jpeg[jpeg.size() - 3], zeros = zeroPadded[zeroPadded.size() - 3];
        if (ones == 0x00 || ones == 0xFF || (jpeg[jpeg.size() - 4] == 0xFF)) return -1;
        const int x = ones ^ zeros;
        return (x & (x + 1)) == 0 ? std::popcount(static_cast<unsigned>(x)) : -1;
    };
    struct Kind {
        const char* name;
        int fewest, most;  // padding bits
        bool odd = false;  // the last data byte's last bit is 1
        Bytes jpeg = {};
    } kinds[] = {
        {"a byte edge", 0, 0},
        {"a byte edge, a last bit of 1", 0, 0, true},
        {"short 1-padding", 1, 3},
        {"long 1-padding", 5, 7},
    };
    const auto take = [&](const Bytes& jpeg) {
        const int bits = paddingBits(jpeg);
        const bool odd = !jpeg.empty() && (jpeg[jpeg.size() - 3] & 1) != 0;
        for (Kind& k : kinds)
            if (k.jpeg.empty() && bits >= k.fewest && bits <= k.most && (bits > 0 || odd == k.odd))
                k.jpeg = jpeg;
    };
    Bytes base;
    for (int seed = 1; seed < 200; ++seed) {
        const Bytes jpeg =
            ColourJpeg(dir, 40 + seed % 23, 32 + seed % 17, 90, [&](int x, int y, int c) {
                return static_cast<uint8_t>((x * seed + y * 13 + (x * y) % (seed + 3)) % 251 +
                                            c * 40);
            });
        if (base.empty()) base = jpeg;
        take(jpeg);
    }
    // The last block (of the last colour component) ends in its last coefficient: no end of
    // block code after it, so its last bit can be 1 on the byte's edge.
    for (int value = 1; value < 64 && kinds[1].jpeg.empty(); ++value) {
        take(LastBlockSet(base, 63, value, 2));
        take(LastBlockSet(base, 63, -value, 2));
    }
    for (const Kind& k : kinds) {
        ASSERT_FALSE(k.jpeg.empty()) << k.name;
        const std::string intactPath = dir.Path() + "/intact.jpg";
        imaging_test::WriteBytes(intactPath, k.jpeg);
        const Decoded intact = Decode(intactPath);
        ASSERT_TRUE(intact.result.ok) << intact.result.error;
        ASSERT_EQ(intact.result.damage, "");
        for (size_t zeros = 1; zeros <= 64; ++zeros) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(zeros) + " zero bytes");
            Bytes bytes = k.jpeg;
            bytes.insert(bytes.end() - 2, zeros, 0x00);
            const std::string path = dir.Path() + "/zeros.jpg";
            imaging_test::WriteBytes(path, bytes);
            const Decoded d = Decode(path);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            EXPECT_EQ(d.result.damage, "");
            EXPECT_TRUE(SamePixels(d, intact));
        }
    }
}

// A photograph whose end was lost and filled with zeros, before its end of image or with it:
// with Huffman tables made for the picture the zeros decode in step into blocks that were never
// written, and the zero bytes left after the last block are taken for what they are; with the
// standard tables the zeros run out first. Either way the file is damaged and stays as it was.
// Zeros that reach up to a restart marker are the same. (A zeroed last byte alone cannot be told
// from 0-bit padding, and zeros after a last byte that is not zero took no block.)
TEST(DecodeFile, JpegEndsLostToZerosAreDamage) {
    ScratchDir dir;
    using sk::test::Recode;
    const Bytes photo = ReadBytes(imaging_test::TestDataPath("group_face-api_sample1.jpg"));
    ASSERT_FALSE(photo.empty());
    const std::pair<const char*, Bytes> codings[] = {
        {"baseline", photo},
        {"optimized", Recode(photo, {.optimize = true})},
        {"progressive", Recode(photo, {.progressive = true})},
        {"restart markers", Recode(photo, {.restartRows = 1})},
        {"optimized, restart markers", Recode(photo, {.restartRows = 1, .optimize = true})},
    };
    // The file with the bytes [from, to) set to zero.
    auto zeroed = [](const Bytes& jpeg, size_t from, size_t to) {
        Bytes out = jpeg;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(from),
                  out.begin() + static_cast<std::ptrdiff_t>(to), 0x00);
        return out;
    };
    const std::string inStep =
        " is followed by zero bits and a zero byte or more, as where lost "
        "data is filled with zeros";
    for (const auto& [coding, jpeg] : codings) {
        ASSERT_FALSE(jpeg.empty()) << coding;
        const bool optimized = std::string(coding).starts_with("optimized");
        struct Case {
            std::string name;
            Bytes bytes;
            std::string damage;  // the reason where the zeros decode in step; empty when not
        };
        std::vector<Case> cases;
        for (const size_t n : {8, 64, 512, 4096}) {
            const std::string bytes = std::to_string(n) + " bytes";
            // Tables made for the picture decode the zeros in step to the end; the others run
            // out of zeros, or reach a restart marker that is not there, first.
            const std::string damage =
                std::string(coding) == "optimized" ? "the last block of a scan" + inStep : "";
            cases.push_back({"the last " + bytes + " before the end of image",
                             zeroed(jpeg, jpeg.size() - 2 - n, jpeg.size() - 2), damage});
            cases.push_back(
                {"the last " + bytes, zeroed(jpeg, jpeg.size() - n, jpeg.size()), damage});
        }
        if (std::string(coding).ends_with("restart markers")) {
            // From the middle of the data between two restart markers up to the second.
            const std::vector<size_t> markers = sk::test::RestartMarkers(jpeg);
            cases.push_back(
                {"the data before a restart marker",
                 zeroed(jpeg, (markers.at(0) + markers.at(1)) / 2, markers.at(1)),
                 optimized ? "the last block before a restart marker" + inStep : std::string()});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(coding) + ", " + c.name + " lost to zeros");
            const std::string path = dir.Path() + "/lost.jpg";
            imaging_test::WriteBytes(path, c.bytes);
            const Decoded d = Decode(path);
            EXPECT_TRUE(!d.result.ok || !d.result.damage.empty());
            if (!c.damage.empty()) {
                EXPECT_EQ(d.result.damage, c.damage);
            }
            EXPECT_EQ(ReadBytes(path), c.bytes);
        }
    }
}

// Encoders pad the last byte of a scan's data, and of the data before each restart marker,
// with 1 bits; some cameras and programs pad with 0 bits. Either is the same picture and no
// damage, however the picture is coded. Padding bits that are neither (1 then 0) are bits the
// encoder did not write there: damage, said where. The padding rewritten back to 1 bits gives
// the encoder's file byte for byte (0xFF bytes and their stuffed zeros come back).
TEST(DecodeFile, JpegScansPaddedWithZeroBitsAreTheSamePicture) {
    ScratchDir dir;
    using sk::test::Recode;
    const Bytes baseline = ColourJpeg(dir, 320, 240, 90, [](int x, int y, int c) {
        return static_cast<uint8_t>((x * x + y * 7 + c * 50) % 251 ^ (x * y) % 7);
    });
    ASSERT_FALSE(baseline.empty());
    const std::pair<const char*, Bytes> codings[] = {
        {"baseline", baseline},
        {"optimized", Recode(baseline, {.optimize = true})},
        {"progressive", Recode(baseline, {.progressive = true})},
        {"restart markers", Recode(baseline, {.restartRows = 1})},
        {"optimized, restart markers", Recode(baseline, {.restartRows = 1, .optimize = true})},
        {"progressive, restart markers", Recode(baseline, {.progressive = true, .restartRows = 1})},
    };
    const std::string scanEnd =
        "the padding bits after the last block of a scan are neither all 1 nor all 0";
    const std::string restart =
        "the padding bits after the last block before a restart marker are neither all 1 nor all 0";
    const struct {
        const char* name;
        bool endOfScan, beforeRestarts;
        const std::string& mixed;  // the damage that mixed padding there is
    } places[] = {
        {"end of scan", true, false, scanEnd},
        {"before restart markers", false, true, restart},
        {"both", true, true, restart},
    };
    int unstuffed = 0;
    std::set<std::string> mixedDamage;
    for (const auto& [coding, jpeg] : codings) {
        ASSERT_FALSE(jpeg.empty()) << coding;
        const std::string intactPath = dir.Path() + "/intact.jpg";
        imaging_test::WriteBytes(intactPath, jpeg);
        const Decoded intact = Decode(intactPath);
        ASSERT_EQ(intact.result.damage, "") << coding;
        const bool restarts = std::string(coding).find("restart") != std::string::npos;
        for (const auto& place : places) {
            if (place.beforeRestarts && !restarts) continue;
            SCOPED_TRACE(std::string(coding) + ", " + place.name);
            sk::test::RepadCount zeros, mixed;
            const Bytes zeroPadded =
                sk::test::Repadded(jpeg, {place.endOfScan, place.beforeRestarts, 0x00}, &zeros);
            const Bytes mixedPadded =
                sk::test::Repadded(jpeg, {place.endOfScan, place.beforeRestarts, 0xAA}, &mixed);
            ASSERT_FALSE(zeroPadded.empty());
            EXPECT_GT(zeros.rewritten, 0);
            unstuffed += zeros.unstuffed;
            EXPECT_EQ(sk::test::Repadded(zeroPadded, {place.endOfScan, place.beforeRestarts, 0xFF}),
                      jpeg);

            const std::string path = dir.Path() + "/padded.jpg";
            imaging_test::WriteBytes(path, zeroPadded);
            const Decoded d = Decode(path);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            EXPECT_EQ(d.result.damage, "");
            EXPECT_TRUE(SamePixels(d, intact));

            if (mixed.rewritten == 0) continue;  // no stretch with two padding bits or more
            imaging_test::WriteBytes(path, mixedPadded);
            EXPECT_EQ(Decode(path).result.damage, place.mixed);
            mixedDamage.insert(place.mixed);
        }
    }
    EXPECT_GT(unstuffed, 0);  // a 0xFF byte lost its stuffed zero somewhere
    EXPECT_EQ(mixedDamage.size(), 2u);
}

// A file whose scans cannot hold its declared picture is refused before any pixel memory,
// whatever the memory bound: scans that leave coefficients of the picture out (the markers tell
// which), a Huffman-coded scan takes at least a bit for every block (the
// comments and other segments around it do not count), and the arithmetic-coded data of a small
// file is decoded, without its picture, to where it ends. A real picture that compresses
// extremely well still decodes.
TEST(DecodeFile, JpegDataTooShortForItsSizeIsRefusedBeforeItsMemory) {
    ScratchDir dir;
    using sk::test::DeclaredSize;
    const Bytes small = ColourJpeg(dir, 64, 48, 75, [](int x, int y, int c) {
        return static_cast<uint8_t>(x * 3 + y + c * 90);
    });
    ASSERT_FALSE(small.empty());
    const Bytes arithmetic = sk::test::Recode(small, {.arithmetic = true});
    const Bytes arithmeticProgressive =
        sk::test::Recode(small, {.arithmetic = true, .progressive = true});
    ASSERT_LT(arithmetic.size(), 1024u);
    const Bytes progressive = sk::test::Recode(small, {.progressive = true});
    const std::string far = "damaged JPEG file: its data is far too short for a picture of ";
    const std::string ends = "damaged JPEG file: the scan data ends at row 16 of 10000";
    const std::string missing = "damaged JPEG file: scans of the picture are missing";
    const std::pair<Bytes, std::string> cases[] = {
        {sk::test::ScansDropped(progressive, 2), missing},
        {sk::test::ScanCut(progressive, 0.6, true), missing},
        {BombJpeg(dir.Path() + "/colour.jpg"), far + "16384 x 16384 pixels"},
        {sk::test::WithComment(DeclaredSize(small, 10000, 10000), 60000),
         far + "10000 x 10000 pixels"},
        {DeclaredSize(arithmetic, 10000, 10000), ends},
        {sk::test::ScanCut(DeclaredSize(arithmetic, 10000, 10000), 0.5, false), ends},
        {DeclaredSize(arithmeticProgressive, 10000, 10000), ends},
    };
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(error);
        const std::string path = dir.Path() + "/bomb.jpg";
        imaging_test::WriteBytes(path, bytes);
        int64_t asked = 0;
        DecodeOptions options;
        options.readMetadata = true;
        options.memoryLimit = int64_t{1} << 50;
        const DecodeResult r = imaging_test::DecodeToBuffer(path, options, &asked).result;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(r.error, error);
    }
    // Small and sound, each still decodes.
    for (const Bytes& bytes : {small, arithmetic, arithmeticProgressive}) {
        imaging_test::WriteBytes(dir.Path() + "/small.jpg", bytes);
        EXPECT_TRUE(Decode(dir.Path() + "/small.jpg").result.ok);
    }

    const std::string flat = dir.Path() + "/flat.jpg";
    ASSERT_TRUE(imaging_test::WriteJpeg(
        flat, 2048, 2048, 1, [](int, int, int) { return 128; }, 1, 1, {}, 75));
    const Decoded d = Decode(flat);
    EXPECT_TRUE(d.result.ok) << d.result.error;
    EXPECT_LT(ReadBytes(flat).size(), size_t{2048} * 2048 / 64);  // under a byte per block
}

// An empty file, one too large to read, and a name cut short by a NUL byte each say which.
TEST(DecodeFile, EmptyTooLargeAndNulNamedFilesSayWhich) {
    ScratchDir dir;
    const std::string empty = dir.Path() + "/empty.jpg", huge = dir.Path() + "/huge.jpg";
    imaging_test::WriteBytes(empty, {});
    imaging_test::WriteBytes(huge, {0xFF, 0xD8, 0xFF});
    std::filesystem::resize_file(huge, kMaxFileBytes + 1);  // sparse: costs nothing
    WriteColourJpeg(dir.Path() + "/photo.png", 2, 2);
    const std::string nul = dir.Path() + std::string("/photo.png\0.jpg", 15);
    const std::pair<std::string, std::string> cases[] = {
        {empty, "the file is empty"},
        {huge, "the file is larger than 2048 MB, the most this program reads"},
        {nul, "the name holds a NUL byte"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(reason);
        const Decoded d = Decode(path);
        EXPECT_FALSE(d.result.ok);
        EXPECT_EQ(d.result.error, reason);
    }
    // The save refuses such a name as well: the PNG before the NUL byte stays as it is.
    const Bytes png = ReadBytes(dir.Path() + "/photo.png");
    PixelBuffer pixels;
    ASSERT_TRUE(pixels.Allocate(8, 8, PixelLayout::kBgr8));
    const SaveResult r = SaveFile(nul, static_cast<const PixelBuffer&>(pixels).View(), {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the name holds a NUL byte");
    EXPECT_EQ(ReadBytes(dir.Path() + "/photo.png"), png);
}

// ---- JPEG-compressed TIFFs ----

// A JPEG-compressed TIFF's strips as stored, with what a rewrite of them needs.
struct JpegTiffStrips {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t subsampling[2] = {2, 2};
    Bytes tables;
    std::vector<Bytes> strips;
};

JpegTiffStrips ReadJpegTiffStrips(const std::string& path) {
    JpegTiffStrips t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &t.subsampling[0], &t.subsampling[1]);
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        t.tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        Bytes strip(static_cast<size_t>(TIFFRawStripSize(tif, s)));
        TIFFReadRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
        t.strips.push_back(std::move(strip));
    }
    TIFFClose(tif);
    return t;
}

// Writes the strips as they are into a YCbCr JPEG-compressed TIFF.
void WriteJpegTiffStrips(const std::string& path, const JpegTiffStrips& t) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, t.subsampling[0], t.subsampling[1]);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
    if (!t.tables.empty())
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, uint32_t(t.tables.size()), t.tables.data());
    for (size_t s = 0; s < t.strips.size(); ++s) {
        ASSERT_EQ(TIFFWriteRawStrip(tif, tstrip_t(s), const_cast<uint8_t*>(t.strips[s].data()),
                                    tmsize_t(t.strips[s].size())),
                  tmsize_t(t.strips[s].size()));
    }
    TIFFClose(tif);
}

// The bytes of a JPEG of `width` x `height` with the test pictures' ramps.
Bytes JpegBytes(const ScratchDir& dir, int width, int height) {
    const std::string path = dir.Path() + "/strip.jpg";
    EXPECT_TRUE(imaging_test::WriteJpeg(
        path, width, height, 3,
        [](int x, int y, int c) { return static_cast<uint8_t>(x * 3 + y * 5 + c * 40); }, 2, 2, {},
        90));
    return ReadBytes(path);
}

// A strip or tile of a JPEG-compressed TIFF whose JPEG data was lost or damaged is decoded by
// libtiff's JPEG codec with grey blocks or an unfilled band in its place, and only a warning:
// such a TIFF is damaged, as one whose LZW or Deflate strip cannot be read. It does not open
// (full picture or preview), names what was found, and stays as it is. A last strip whose
// JPEG holds more rows than are left is no damage.
TEST(DecodeFile, DamagedJpegCompressedTiffsAreRefused) {
    ScratchDir dir;
    const std::string base = dir.Path() + "/base.tif";
    imaging_test::TiffStorage jpeg;
    jpeg.compression = COMPRESSION_JPEG;
    ASSERT_TRUE(imaging_test::WriteColourTiff(base, 96, 64, jpeg));
    const JpegTiffStrips good = ReadJpegTiffStrips(base);
    ASSERT_EQ(good.strips.size(), 4u);
    ASSERT_FALSE(good.tables.empty());
    const Bytes& strip = good.strips[1];
    const auto damaged = [&](const std::function<void(Bytes&)>& edit) {
        JpegTiffStrips t = good;
        edit(t.strips[1]);
        return t;
    };
    // Each strip its own whole JPEG (tables included), as some writers store them.
    JpegTiffStrips whole = good;
    whole.tables.clear();
    for (Bytes& s : whole.strips) s = JpegBytes(dir, 96, 16);
    JpegTiffStrips narrow = whole;
    narrow.strips[2] = JpegBytes(dir, 48, 16);
    // Some writers leave the last strip's JPEG as tall as the others.
    JpegTiffStrips tallLast = whole;
    tallLast.height = 56;
    JpegTiffStrips shortStrip = whole;
    shortStrip.strips[2] = JpegBytes(dir, 96, 8);
    const size_t scanStart = strip.size() / 4;
    struct Case {
        const char* name;
        JpegTiffStrips tiff;
        const char* reason;  // empty: a valid file
    } cases[] = {
        {"as libtiff wrote it", good, ""},
        {"strips that are whole JPEGs", whole, ""},
        {"a last strip's JPEG taller than the rows left", tallLast, ""},
        {"a strip zeroed", damaged([](Bytes& s) { std::fill(s.begin(), s.end(), 0); }),
         "damaged TIFF file: "},
        {"a strip's data zeroed from its middle",
         damaged([&](Bytes& s) { std::fill(s.begin() + scanStart * 2, s.end(), 0); }),
         "damaged TIFF file: Corrupt JPEG data: premature end of data segment (strip 2 of 4)"},
        {"a strip's data overwritten", damaged([&](Bytes& s) {
             uint32_t x = 12345;
             for (size_t i = scanStart; i < s.size() - 2; ++i) {
                 x = x * 1103515245 + 12345;
                 s[i] = static_cast<uint8_t>(x >> 16);
             }
         }),
         "damaged TIFF file: "},
        {"a strip overwritten with ones",
         damaged([&](Bytes& s) { std::fill(s.begin() + scanStart, s.end() - 2, 0xFF); }),
         "damaged TIFF file: "},
        {"a strip cut short", damaged([](Bytes& s) { s.resize(s.size() / 2); }),
         "damaged TIFF file: Corrupt JPEG data: premature end of data segment (strip 2 of 4)"},
        {"a strip's JPEG narrower than the TIFF", narrow,
         "damaged TIFF file: Improper JPEG strip/tile size"},
        {"a strip's JPEG shorter than the TIFF", shortStrip,
         "damaged TIFF file: Improper JPEG strip/tile size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/photo.tif";
        WriteJpegTiffStrips(path, c.tiff);
        const Bytes before = ReadBytes(path);
        for (int bound : {0, 480}) {
            const Decoded d = Decode(path, 0, bound);
            if (*c.reason == '\0') {
                EXPECT_TRUE(d.result.ok) << d.result.error;
                continue;
            }
            EXPECT_FALSE(d.result.ok);
            EXPECT_EQ(d.result.error.rfind(c.reason, 0), 0u) << d.result.error;
        }
        EXPECT_EQ(ReadBytes(path), before);
    }
}

// A JPEG-compressed YCbCr TIFF of 128 x 144 pixels with a busy pattern (so that its strips hold
// data enough to damage), in strips of 64 rows or in tiles of 64 x 64; with its pieces as
// stored. Empty pieces when it cannot be written.
struct JpegTiffPieces {
    Bytes tables;
    std::vector<Bytes> pieces;
    bool tiled = false;
};

JpegTiffPieces WriteBusyJpegTiff(const std::string& path, bool tiled) {
    constexpr uint32_t kW = 128, kH = 144, kTile = 64;
    JpegTiffPieces t;
    t.tiled = tiled;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return t;
    sk::test::SetRgbTiffFields(tif, kW, kH, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    Bytes rgb(size_t{kW} * kH * 3);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                rgb[(y * kW + x) * 3 + c] =
                    static_cast<uint8_t>((x * x + y * 7 + c * 50) % 251 ^ (x * y) % 7);
    bool written = true;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        Bytes tile(size_t{kTile} * kTile * 3, 0);
        for (uint32_t ty = 0; ty < kH; ty += kTile) {
            for (uint32_t tx = 0; tx < kW; tx += kTile) {
                for (uint32_t y = ty; y < std::min(kH, ty + kTile); ++y)
                    std::copy_n(&rgb[(y * kW + tx) * 3], kTile * 3, &tile[(y - ty) * kTile * 3]);
                written = written && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        for (uint32_t y = 0; y < kH; ++y)
            written = written && TIFFWriteScanline(tif, &rgb[y * kW * 3], y) >= 0;
    }
    TIFFClose(tif);
    if (!written || !(tif = TIFFOpen(path.c_str(), "r"))) return t;
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        t.tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < pieces; ++i) {
        Bytes piece(TIFFGetStrileByteCount(tif, i));
        const tmsize_t size = static_cast<tmsize_t>(piece.size());
        if ((tiled ? TIFFReadRawTile(tif, i, piece.data(), size)
                   : TIFFReadRawStrip(tif, i, piece.data(), size)) != size)
            piece.clear();
        t.pieces.push_back(std::move(piece));
    }
    TIFFClose(tif);
    return t;
}

// Rewrites the TIFF at `path` (as WriteBusyJpegTiff wrote it) with its pieces replaced.
void RewriteJpegTiffPieces(const std::string& path, const JpegTiffPieces& t) {
    TIFF* in = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    uint32_t w = 0, h = 0, tw = 0, th = 0, rows = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &th);
    TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFClose(in);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    if (t.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    }
    if (!t.tables.empty())
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, uint32_t(t.tables.size()), t.tables.data());
    for (size_t i = 0; i < t.pieces.size(); ++i) {
        auto* data = const_cast<uint8_t*>(t.pieces[i].data());
        const auto size = static_cast<tmsize_t>(t.pieces[i].size());
        ASSERT_EQ(t.tiled ? TIFFWriteRawTile(tif, uint32_t(i), data, size)
                          : TIFFWriteRawStrip(tif, uint32_t(i), data, size),
                  size);
    }
    TIFFClose(tif);
}

// The JPEG with the average (DC) of the second block of its first colour-difference component
// set beyond what 8-bit samples can have, its data coded anew and in step: only the range check
// of that component's blocks finds it.
Bytes ColourBlockOutOfRange(const Bytes& jpeg) {
    return WithCoefficientsChanged(
        jpeg, [](jpeg_decompress_struct& in, jvirt_barray_ptr* coefficients) {
            JBLOCKARRAY row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                                            coefficients[1], 0, 1, TRUE);
            row[0][1][0] = static_cast<JCOEF>(2000 / in.comp_info[1].quant_table->quantval[0] + 1);
        });
}

// A strip or tile of a JPEG-compressed TIFF gets the checks a JPEG file's data gets: its tables
// (JPEGTables) and then its own stream, read as the codec reads them, damaged in each way the
// JPEG tables above damage a file, refuse the TIFF (full picture or preview) with the JPEG
// check's reason, or the codec's where it warned first, and the file stays as it is. Each piece
// is stored as a whole JPEG of its own (no JPEGTables), and where the damage leaves the tables
// alone also after JPEGTables as the codec wrote it. The same stream recoded (tables made for
// its data, arithmetic coding, restart markers, progressive, 0-bit padding) is no damage.
TEST(DecodeFile, JpegStripsAndTilesGetTheChecksOfAJpegFile) {
    ScratchDir dir;
    using sk::test::Recode;
    const std::string outside = "a block is brighter or darker than 8-bit samples can be";
    const std::string inStep =
        " is followed by zero bits and a zero byte or more, as where lost data is filled with "
        "zeros";
    const std::string afterLastBlock = "the scan data goes on after the last block of a scan";
    const std::string mixedPadding =
        "the padding bits after the last block of a scan are neither all 1 nor all 0";
    for (const bool tiled : {false, true}) {
        const std::string path = dir.Path() + "/photo.tif";
        const JpegTiffPieces good = WriteBusyJpegTiff(path, tiled);
        ASSERT_EQ(good.pieces.size(), tiled ? 6u : 3u);
        ASSERT_GT(good.tables.size(), 4u);
        ASSERT_GT(good.pieces[1].size(), 2000u);
        // Each piece as the codec reads it: the tables without their end of image, then the
        // piece's stream after its start of image.
        const Bytes tablesPart(good.tables.begin(), good.tables.end() - 2);
        JpegTiffPieces whole = good;
        whole.tables.clear();
        for (Bytes& piece : whole.pieces) {
            Bytes stream = tablesPart;
            stream.insert(stream.end(), piece.begin() + 2, piece.end());
            piece = std::move(stream);
        }
        const Bytes& stream = whole.pieces[1];
        const Bytes optimized = Recode(stream, {.optimize = true});
        const Bytes arithmetic = Recode(stream, {.arithmetic = true});
        const Bytes restarts = Recode(stream, {.restartRows = 1});
        const Bytes optimizedRestarts = Recode(stream, {.restartRows = 1, .optimize = true});
        const sk::test::ScanSpan scan = sk::test::ScanSpans(stream).front();
        Bytes ones = stream;  // 64 one bits: no Huffman code is all ones
        for (size_t i = (scan.begin + scan.end) / 2 & ~size_t{1}, n = 0; n < 8; i += 2, ++n)
            ones[i] = 0xFF, ones[i + 1] = 0x00;
        Bytes leftover = stream;
        leftover.insert(leftover.begin() + static_cast<std::ptrdiff_t>(scan.end), 24, 0x5A);
        Bytes strayBeforeRestart = restarts;
        strayBeforeRestart.insert(
            strayBeforeRestart.begin() +
                static_cast<std::ptrdiff_t>(sk::test::RestartMarkers(restarts).at(1)),
            0x5A);
        auto zeroed = [](const Bytes& jpeg, size_t from, size_t to) {
            Bytes out = jpeg;
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(from),
                      out.begin() + static_cast<std::ptrdiff_t>(to), 0x00);
            return out;
        };
        const std::vector<size_t> markers = sk::test::RestartMarkers(optimizedRestarts);
        struct Case {
            const char* name;
            Bytes bytes;
            std::string reason;           // empty: a valid file
            std::string tileReason = {};  // where the tile's data is found out elsewhere
            // Where the strip or tile check finds it before the JPEG file's check does.
            std::string pieceReason = {};
        } cases[] = {
            {"as written, a whole JPEG", stream, ""},
            {"tables made for the data", optimized, ""},
            {"arithmetic coding", arithmetic, ""},
            {"progressive arithmetic coding with restart markers",
             Recode(stream, {.arithmetic = true, .progressive = true, .restartRows = 1}), ""},
            {"restart markers", restarts, ""},
            {"progressive", Recode(stream, {.progressive = true}), ""},
            {"0-padded", sk::test::Repadded(optimizedRestarts, {true, true, 0x00}), ""},
            {"a bad Huffman code", ones, "Corrupt JPEG data: bad Huffman code"},
            {"a colour block brighter than samples can be", ColourBlockOutOfRange(stream), outside},
            {"a Huffman table's first value changed", sk::test::HuffmanValueSetToFF(stream),
             outside},
            {"a Huffman table's last value changed", sk::test::HuffmanValueSetToFF(stream, true),
             "a Huffman table is corrupt"},
            {"16 bytes changed", sk::test::RandomBytesMidScan(stream, 16, false),
             "Corrupt JPEG data: bad Huffman code", afterLastBlock},
            {"16 bytes inserted", sk::test::RandomBytesMidScan(stream, 16, true), mixedPadding},
            {"bytes left over after the scan", leftover, afterLastBlock},
            {"a byte before a restart marker", strayBeforeRestart,
             "the scan data goes on after the last block before a restart marker"},
            {"restart markers swapped", sk::test::RestartMarkersSwapped(restarts),
             "Corrupt JPEG data: found marker 0xd2 instead of RST1"},
            {"arithmetic data cut", sk::test::ScanCut(arithmetic, 0.6, true),
             "Corrupt JPEG data: bad arithmetic code", outside,
             "the scan data ends before the last block of a scan"},
            {"the end lost to zeros",
             zeroed(optimized, optimized.size() - 66, optimized.size() - 2),
             "the last block of a scan" + inStep},
            {"the data before a restart marker lost to zeros",
             zeroed(optimizedRestarts, (markers.at(0) + markers.at(1)) / 2, markers.at(1)), outside,
             "the last block before a restart marker" + inStep},
            {"padding bits of 1 and 0",
             sk::test::Repadded(optimized,
                                {.endOfScan = true, .beforeRestarts = false, .bits = 0xAA}),
             mixedPadding},
        };
        const std::string where = tiled ? " (tile 2 of 6)" : " (strip 2 of 3)";
        for (const Case& c : cases) {
            ASSERT_FALSE(c.bytes.empty()) << c.name;
            std::vector<std::pair<const char*, JpegTiffPieces>> forms = {{"whole JPEGs", whole}};
            forms.back().second.pieces[1] = c.bytes;
            if (std::equal(tablesPart.begin(), tablesPart.end(), c.bytes.begin())) {
                JpegTiffPieces apart = good;
                apart.pieces[1] = {0xFF, 0xD8};
                apart.pieces[1].insert(
                    apart.pieces[1].end(),
                    c.bytes.begin() + static_cast<std::ptrdiff_t>(tablesPart.size()),
                    c.bytes.end());
                forms.emplace_back("tables apart", std::move(apart));
            }
            // The piece as a JPEG file is damaged for the same reason.
            const std::string& reason = tiled && !c.tileReason.empty() ? c.tileReason : c.reason;
            imaging_test::WriteBytes(dir.Path() + "/piece.jpg", c.bytes);
            const Decoded jpeg = Decode(dir.Path() + "/piece.jpg");
            EXPECT_TRUE(jpeg.result.ok) << c.name;
            EXPECT_EQ(jpeg.result.damage, reason) << c.name;
            for (const auto& [form, t] : forms) {
                SCOPED_TRACE(std::string(tiled ? "tiles, " : "strips, ") + form + ", " + c.name);
                RewriteJpegTiffPieces(path, t);
                const Bytes before = ReadBytes(path);
                for (int bound : {0, 480}) {
                    const Decoded d = Decode(path, 0, bound);
                    if (reason.empty()) {
                        EXPECT_TRUE(d.result.ok) << d.result.error;
                        continue;
                    }
                    EXPECT_FALSE(d.result.ok);
                    EXPECT_EQ(d.result.error, "damaged TIFF file: " +
                                                  (c.pieceReason.empty() ? reason : c.pieceReason) +
                                                  where);
                }
                EXPECT_EQ(ReadBytes(path), before);
            }
        }
    }
}

// Each piece of `t` recoded as a stream of its own: the tables without their end of image, then
// the piece after its start of image.
JpegTiffPieces Recoded(const JpegTiffPieces& t, const sk::test::Recoding& how) {
    JpegTiffPieces out = t;
    const Bytes tablesPart(t.tables.begin(), t.tables.end() - 2);
    for (Bytes& piece : out.pieces) {
        Bytes stream = tablesPart;
        stream.insert(stream.end(), piece.begin() + 2, piece.end());
        piece = sk::test::Recode(stream, how);
    }
    return out;
}

// The codec reads JPEGTables as a stream of their own and then each strip or tile from its own
// start of image, which resets the restart interval: a restart interval (DRI) in the tables
// applies to no strip or tile, whether its data has restart markers of its own (with its own
// restart interval) or none. Tables, strips or tiles that lack their end of image but whose
// data is complete are read as a JPEG file without it is, arithmetic-coded ones among them,
// also with their end of image replaced by two zero bytes. Each such TIFF opens (full picture
// or preview) into the pixels of the TIFF as written; a strip cut short without its end of image
// is still refused, and so is an arithmetic-coded one, cut short or with the end of its data (or
// of the data before a restart marker) lost to zeros, which its decoder reads without a word.
TEST(DecodeFile, JpegTiffTablesWithARestartIntervalAndPiecesWithoutTheirEndOpen) {
    ScratchDir dir;
    using sk::test::Recode;
    const auto withRestartInterval = [](const Bytes& tables) {
        Bytes out = tables;
        const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02};
        out.insert(out.begin() + 2, dri.begin(), dri.end());
        return out;
    };
    const auto withoutEnd = [](const Bytes& jpeg) { return Bytes(jpeg.begin(), jpeg.end() - 2); };
    for (const bool tiled : {false, true}) {
        const std::string path = dir.Path() + "/photo.tif";
        const JpegTiffPieces good = WriteBusyJpegTiff(path, tiled);
        ASSERT_GT(good.tables.size(), 4u);
        ASSERT_EQ(good.tables[good.tables.size() - 1], 0xD9);
        const Bytes tablesPart(good.tables.begin(), good.tables.end() - 2);
        const std::string asWritten = dir.Path() + "/written.tif";
        std::filesystem::copy_file(path, asWritten,
                                   std::filesystem::copy_options::overwrite_existing);
        const Decoded intact = Decode(asWritten);
        ASSERT_TRUE(intact.result.ok) << intact.result.error;
        // Each piece recoded, tables and all, with a restart marker after every row of blocks,
        // with arithmetic coding, and with both.
        const JpegTiffPieces restarts = Recoded(good, {.restartRows = 1});
        const JpegTiffPieces arithmetic = Recoded(good, {.arithmetic = true});
        const JpegTiffPieces arithmeticRestarts =
            Recoded(good, {.arithmetic = true, .restartRows = 1});
        ASSERT_FALSE(sk::test::RestartMarkers(restarts.pieces[0]).empty());
        ASSERT_GE(sk::test::RestartMarkers(arithmeticRestarts.pieces[1]).size(), 2u);
        struct Case {
            const char* name;
            JpegTiffPieces tiff;
            bool refused = false;
            std::string reason = {};  // why, where it is said
        };
        std::vector<Case> cases;
        const auto add = [&](const char* name, const std::function<void(JpegTiffPieces&)>& edit,
                             const JpegTiffPieces& from, bool refused = false,
                             const std::string& reason = {}) {
            JpegTiffPieces t = from;
            edit(t);
            cases.push_back({name, std::move(t), refused, reason});
        };
        const auto everyPiece = [](const std::function<Bytes(const Bytes&)>& change) {
            return [change](JpegTiffPieces& t) {
                for (Bytes& piece : t.pieces) piece = change(piece);
            };
        };
        const auto zeroed = [](const Bytes& jpeg, size_t from, size_t to) {
            Bytes out = jpeg;
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(from),
                      out.begin() + static_cast<std::ptrdiff_t>(to), 0x00);
            return out;
        };
        const auto driInTables = [&](JpegTiffPieces& t) {
            t.tables = withRestartInterval(t.tables);
        };
        add("a restart interval in the tables, none in the pieces", driInTables, good);
        add("a restart interval in the tables and in the pieces, with restart markers", driInTables,
            restarts);
        add(
            "tables without their end of image",
            [&](JpegTiffPieces& t) { t.tables = withoutEnd(t.tables); }, good);
        add(
            "a piece without its end of image",
            [&](JpegTiffPieces& t) { t.pieces[1] = withoutEnd(t.pieces[1]); }, good);
        add(
            "every piece and the tables without their end of image, a restart interval in the "
            "tables",
            [&](JpegTiffPieces& t) {
                t.tables = withoutEnd(withRestartInterval(t.tables));
                for (Bytes& piece : t.pieces) piece = withoutEnd(piece);
            },
            good);
        add(
            "pieces with restart markers without their end of image",
            [&](JpegTiffPieces& t) {
                for (Bytes& piece : t.pieces) piece = withoutEnd(piece);
            },
            restarts);
        add(
            "a piece cut short without its end of image",
            [&](JpegTiffPieces& t) { t.pieces[1].resize(t.pieces[1].size() * 3 / 4); }, good, true);
        add(
            "arithmetic-coded pieces", [](JpegTiffPieces&) {}, arithmetic);
        add("arithmetic-coded pieces without their end of image", everyPiece(withoutEnd),
            arithmetic);
        add("arithmetic-coded pieces whose end of image is two zero bytes",
            everyPiece([&](const Bytes& piece) {
                Bytes out = withoutEnd(piece);
                out.insert(out.end(), {0x00, 0x00});
                return out;
            }),
            arithmetic);
        add("arithmetic-coded pieces with restart markers without their end of image",
            everyPiece(withoutEnd), arithmeticRestarts);
        const std::string cut = "the scan data ends before the last block of a scan";
        add(
            "an arithmetic-coded piece cut to half its scan data",
            [](JpegTiffPieces& t) { t.pieces[1] = sk::test::ScanCut(t.pieces[1], 0.5, false); },
            arithmetic, true, cut);
        add(
            "an arithmetic-coded piece cut to 90 % of its scan data",
            [](JpegTiffPieces& t) { t.pieces[1] = sk::test::ScanCut(t.pieces[1], 0.9, false); },
            arithmetic, true, cut);
        add(
            "an arithmetic-coded piece whose last tenth of scan data is zeroed",
            [&](JpegTiffPieces& t) {
                const sk::test::ScanSpan scan = sk::test::ScanSpans(t.pieces[1]).front();
                t.pieces[1] =
                    zeroed(t.pieces[1], scan.end - (scan.end - scan.begin) / 10, scan.end);
            },
            arithmetic, true, cut);
        add(
            "an arithmetic-coded piece whose data before a restart marker is zeroed",
            [&](JpegTiffPieces& t) {
                const std::vector<size_t> markers = sk::test::RestartMarkers(t.pieces[1]);
                t.pieces[1] =
                    zeroed(t.pieces[1], (markers.at(0) + markers.at(1)) / 2, markers.at(1));
            },
            arithmeticRestarts, true,
            "the scan data ends before the last block before a restart marker");
        const std::string where = tiled ? " (tile 2 of 6)" : " (strip 2 of 3)";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tiled ? "tiles, " : "strips, ") + c.name);
            RewriteJpegTiffPieces(path, c.tiff);
            const Bytes before = ReadBytes(path);
            for (int bound : {0, 480}) {
                const Decoded d = Decode(path, 0, bound);
                if (c.refused) {
                    EXPECT_FALSE(d.result.ok);
                    EXPECT_EQ(d.result.error.rfind("damaged TIFF file: ", 0), 0u) << d.result.error;
                    if (!c.reason.empty()) {
                        EXPECT_EQ(d.result.error, "damaged TIFF file: " + c.reason + where);
                    }
                    continue;
                }
                ASSERT_TRUE(d.result.ok) << d.result.error;
                if (bound == 0) {
                    EXPECT_TRUE(SamePixels(d, intact));
                }
            }
            EXPECT_EQ(ReadBytes(path), before);
        }
    }
}

// An arithmetic-coded strip or tile whose lower three quarters are plain grey ends its data rows
// of blocks before its last block: its encoder leaves out the zero bytes that would code them,
// and its decoder reads zeros in their place. Such a TIFF opens into the pixels of the same
// coefficients Huffman-coded.
TEST(DecodeFile, ArithmeticCodedJpegTiffPiecesWithPlainLastRowsOpen) {
    ScratchDir dir;
    const auto plainLowerHalf = [](jpeg_decompress_struct& in, jvirt_barray_ptr* coefficients) {
        for (int c = 0; c < in.num_components; ++c) {
            const jpeg_component_info& info = in.comp_info[c];
            for (JDIMENSION y = info.height_in_blocks / 4; y < info.height_in_blocks; ++y) {
                JBLOCKARRAY row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                                                coefficients[c], y, 1, TRUE);
                for (JDIMENSION x = 0; x < info.width_in_blocks; ++x)
                    std::fill(row[0][x], row[0][x] + DCTSIZE2, JCOEF{0});
            }
        }
    };
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        const std::string path = dir.Path() + "/photo.tif";
        const JpegTiffPieces good = WriteBusyJpegTiff(path, tiled);
        ASSERT_GT(good.tables.size(), 4u);
        JpegTiffPieces plain = Recoded(good, {});
        plain.tables.clear();
        for (Bytes& piece : plain.pieces) piece = WithCoefficientsChanged(piece, plainLowerHalf);
        RewriteJpegTiffPieces(path, plain);
        const Decoded huffman = Decode(path);
        ASSERT_TRUE(huffman.result.ok) << huffman.result.error;
        JpegTiffPieces arithmetic = plain;
        for (Bytes& piece : arithmetic.pieces)
            piece = sk::test::Recode(piece, {.arithmetic = true});
        RewriteJpegTiffPieces(path, arithmetic);
        for (int bound : {0, 480}) {
            const Decoded d = Decode(path, 0, bound);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            if (bound == 0) {
                EXPECT_TRUE(SamePixels(d, huffman));
            }
        }
    }
}

// Valid JPEG-compressed TIFFs as other writers store them (strips of 8 or 16 rows or the whole
// picture, a last strip whose JPEG is taller than the rows left, tiles, pyramids, RGB or YCbCr,
// either byte order, sizes that end mid-block) are no damage: each writer that is installed
// converts a ramp of three sizes and a photograph.
TEST(DecodeFile, ValidJpegCompressedTiffsOfOtherWritersOpen) {
    const auto installed = [](const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
    };
    struct Writer {
        const char* program;
        const char* command;  // %1 the input, %2 the output
    } const writers[] = {
        {"tiffcp", "tiffcp -c jpeg -r 32 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg:50 -B -r 16 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg -r 100000 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg:r -r 16 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg:r -r 8 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg -t %1 %2"},
        {"tiffcp", "tiffcp -c jpeg -t -w 16 -l 32 %1 %2"},
        {"tiffcp", "tiffcp -c jpeg:r -t %1 %2"},
        {"gm", "gm convert %1 -compress JPEG %2"},
        {"gm", "gm convert %1 -compress JPEG -quality 40 -sampling-factor 1x1 %2"},
        {"gm", "gm convert %1 -compress JPEG -define tiff:rows-per-strip=16 %2"},
        {"vips", "vips copy %1 %2[compression=jpeg]"},
        {"vips", "vips copy %1 %2[compression=jpeg,Q=50,tile,tile-width=64,tile-height=64]"},
        {"vips", "vips copy %1 %2[compression=jpeg,tile,pyramid]"},
    };
    ScratchDir dir;
    std::vector<std::string> sources;
    for (const auto& [w, h] : {std::pair{96, 64}, std::pair{101, 67}, std::pair{17, 300}}) {
        sources.push_back(dir.Path() + "/ramp" + std::to_string(w) + ".tif");
        ASSERT_TRUE(imaging_test::WriteColourTiff(sources.back(), w, h));
    }
    if (!imaging_test::TestDataPath("tiff_lzw_face_xmp_cameraicc_exiv2.tiff").empty())
        sources.push_back(imaging_test::CopySample(dir, "tiff_lzw_face_xmp_cameraicc_exiv2.tiff"));
    int converted = 0;
    for (const Writer& writer : writers) {
        if (!installed(writer.program)) continue;
        for (const std::string& source : sources) {
            const std::string path = dir.Path() + "/photo.tif";
            std::remove(path.c_str());
            std::string command = writer.command;
            command.replace(command.find("%1"), 2, "'" + source + "'");
            command.replace(command.find("%2"), 2, "'" + path + "'");
            SCOPED_TRACE(command);
            if (std::system((command + " 2>/dev/null").c_str()) != 0) {
                ADD_FAILURE() << "the writer failed";
                continue;
            }
            ++converted;
            for (int bound : {0, 480}) {
                const Decoded d = Decode(path, 0, bound);
                EXPECT_TRUE(d.result.ok) << d.result.error;
            }
        }
    }
    if (converted == 0) GTEST_SKIP() << "none of tiffcp, gm and vips is installed";
}

// The photograph is replaced only while it is still the file that was decoded: one renamed
// over, rewritten in place or removed during the work stays as the user left it, and the
// temporary file goes.
TEST(SaveFile, APhotographChangedSinceItWasOpenedIsLeftAlone) {
    ScratchDir dir;
    const std::string photo = dir.Path() + "/photo.jpg";
    const Bytes newer(5000, 0x42);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool remains;
    } cases[] = {
        {"renamed over",
         [&](const std::string& target) {
             imaging_test::WriteBytes(dir.Path() + "/newer.jpg", newer);
             ASSERT_EQ(std::rename((dir.Path() + "/newer.jpg").c_str(), target.c_str()), 0);
         },
         true},
        {"rewritten in place",
         [&](const std::string& target) { imaging_test::WriteBytes(target, newer); }, true},
        {"removed", [](const std::string& target) { ASSERT_EQ(::unlink(target.c_str()), 0); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteColourJpeg(photo, 2, 2);
        const Decoded d = Decode(photo);
        ASSERT_TRUE(d.result.ok && d.result.stamp.valid);
        SaveOptions options;
        options.opened = d.result.stamp;
        std::string seen;
        SetBeforeReplaceHook([&](const std::string& target) {
            seen = target;
            c.change(target);
        });
        const SaveResult r = SaveFile(photo, d.pixels.View(), options);
        SetBeforeReplaceHook(nullptr);
        EXPECT_EQ(seen, photo);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.changedOnDisk);
        EXPECT_EQ(r.error, "changed on disk since it was opened");
        EXPECT_EQ(std::filesystem::exists(photo), c.remains);
        if (c.remains) {
            EXPECT_EQ(ReadBytes(photo), newer);
        }
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    }
    // Unchanged, it is replaced; the result's stamp is the new file's, which a next save of
    // the same picture expects.
    WriteColourJpeg(photo, 2, 2);
    const Decoded d = Decode(photo);
    SaveOptions options;
    options.opened = d.result.stamp;
    const SaveResult first = SaveFile(photo, d.pixels.View(), options);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.stamp, Decode(photo).result.stamp);
    EXPECT_TRUE(SaveFile(photo, d.pixels.View(), options).changedOnDisk);
    options.opened = first.stamp;
    EXPECT_TRUE(SaveFile(photo, d.pixels.View(), options).ok);
}

// An 8-bit RGB(A) TIFF whose alpha (when present) is a pattern no retouch would make.
std::string WriteRgbTiff(const std::string& path, int w, int h, int spp, uint16_t extraKind,
                         int bits = 8) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return "cannot write";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (spp > 3) {
        std::vector<uint16_t> kinds(spp - 3, extraKind);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, spp - 3, kinds.data());
    }
    const size_t sample = bits / 8;
    std::vector<uint8_t> row(static_cast<size_t>(w) * spp * sample);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < spp; ++c) {
                const uint32_t v = c < 3 ? (x * 9 + y * c * 5) & 0xFF : (x * 31 ^ y * 17) & 0xFF;
                if (sample == 1) {
                    row[(x * spp + c)] = static_cast<uint8_t>(v);
                } else {
                    reinterpret_cast<uint16_t*>(row.data())[x * spp + c] =
                        static_cast<uint16_t>(v * 257 + c);
                }
            }
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return {};
}

// The samples of channel `c` of a TIFF, row after row.
std::vector<uint8_t> Channel(const std::string& path, int c) {
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    const size_t sample = bits / 8;
    std::vector<uint8_t> row(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(tif, row.data(), y, 0);
        for (uint32_t x = 0; x < w; ++x)
            out.insert(out.end(), &row[(x * spp + c) * sample], &row[(x * spp + c + 1) * sample]);
    }
    TIFFClose(tif);
    return out;
}

SaveOptions SaveAs(const Decoded& d, SaveFormat format) {
    SaveOptions o;
    o.format = format;
    o.orientation = d.result.orientation;
    o.profile = d.result.profile;
    o.metadata = d.result.metadata;
    o.creatorTool = "creator";
    return o;
}

TEST(SaveFile, TiffAlphaIsKeptByteForByteOrTheFileIsRefused) {
    ScratchDir dir;
    struct Case {
        int spp;
        uint16_t kind;
        int bits;
        bool kept;
    } cases[] = {
        {4, EXTRASAMPLE_UNASSALPHA, 8, true},
        {4, EXTRASAMPLE_ASSOCALPHA, 16, true},
        {5, EXTRASAMPLE_UNASSALPHA, 8, false},  // two extra channels: refused, unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spp) + " samples, " + std::to_string(c.bits) + " bits");
        const std::string path = dir.Path() + "/rgba.tif";
        ASSERT_EQ(WriteRgbTiff(path, 40, 30, c.spp, c.kind, c.bits), "");
        const auto before = ReadBytes(path);
        const std::vector<uint8_t> alpha = Channel(path, 3);
        Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        // The retouch changes colour only.
        const PixelView v = d.pixels.View();
        for (int y = 0; y < v.height; ++y) v.Row(y)[0] ^= 0x55;
        // Known when it is opened: named .jpg, it is refused before the retouch.
        const std::string asJpeg = WhyNotSavedAs(SaveFormat::kJpeg, d.result.metadata);
        const SaveResult tiff = SaveFile(path, v, SaveAs(d, SaveFormat::kTiff));
        const SaveResult jpeg = SaveFile(dir.Path() + "/as.jpg", v, SaveAs(d, SaveFormat::kJpeg));
        EXPECT_FALSE(jpeg.ok);  // a JPEG has no room for it
        EXPECT_EQ(jpeg.error, asJpeg);
        EXPECT_EQ(tiff.ok, c.kept) << tiff.error;
        if (c.kept) {
            EXPECT_EQ(asJpeg, "its alpha channel cannot be written into a JPEG file");
            EXPECT_EQ(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata), "");
            EXPECT_EQ(Channel(path, 3), alpha);
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            uint16_t count = 0;
            const uint16_t* kinds = nullptr;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds));
            EXPECT_EQ(count, 1);
            EXPECT_EQ(kinds[0], c.kind);
            TIFFClose(tif);
            EXPECT_NE(Channel(path, 0), std::vector<uint8_t>());
        } else {
            EXPECT_NE(tiff.error.find("alpha or extra channels would be lost"), std::string::npos);
            EXPECT_EQ(ReadBytes(path), before);
        }
    }
}

// How WriteRgbJpegTiff stores its picture.
struct RgbJpegLayout {
    const char* name;
    int spp;  // 3 colour samples and the rest extra
    uint16_t extraKind;
    bool tiled, separate;
};

// Writes a JPEG-compressed TIFF of 48 x 40 pixels whose JPEG data is coded as RGB (not YCbCr),
// with extra samples of their own pattern after the colour ones, as tiffcp -c jpeg:r and other
// writers store an RGBA picture. Empty when written, else why not.
std::string WriteRgbJpegTiff(const std::string& path, const RgbJpegLayout& l) {
    constexpr uint32_t kW = 48, kH = 40, kTile = 16;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return "cannot write";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    std::vector<uint16_t> kinds(static_cast<size_t>(l.spp - 3), l.extraKind);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, l.spp - 3, kinds.data());
    const auto value = [](uint32_t x, uint32_t y, int c) {
        return static_cast<uint8_t>(c < 3 ? x * 5 + y * 3 + c * 60
                                          : (x * 4 + y * 2 + c * 90) & 0xFF);
    };
    const uint16_t planes = l.separate ? static_cast<uint16_t>(l.spp) : 1;
    const int perPixel = l.separate ? 1 : l.spp;
    bool written = true;
    if (l.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        std::vector<uint8_t> tile(size_t{kTile} * kTile * perPixel);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < kH; ty += kTile)
                for (uint32_t tx = 0; tx < kW; tx += kTile) {
                    for (uint32_t y = 0; y < kTile; ++y)
                        for (uint32_t x = 0; x < kTile; ++x)
                            for (int c = 0; c < perPixel; ++c)
                                tile[(y * kTile + x) * perPixel + c] =
                                    value(tx + x, ty + y, l.separate ? p : c);
                    written = written && TIFFWriteTile(tif, tile.data(), tx, ty, 0, p) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<uint8_t> row(size_t{kW} * perPixel);
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < kH; ++y) {
                for (uint32_t x = 0; x < kW; ++x)
                    for (int c = 0; c < perPixel; ++c)
                        row[x * perPixel + c] = value(x, y, l.separate ? p : c);
                written = written && TIFFWriteScanline(tif, row.data(), y, p) >= 0;
            }
    }
    TIFFClose(tif);
    return written ? "" : "cannot write";
}

// A JPEG-compressed RGB TIFF with one alpha channel (in strips or tiles, its samples interleaved
// or in planes of their own) opens, is retouched and saved with its alpha channel as it was
// decoded, of the kind it was, in a TIFF of the save's own compression; the colour saved is the
// retouch. With two extra channels it is refused as the uncompressed one is, and stays as it is.
TEST(SaveFile, AlphaOfAJpegCompressedRgbTiffIsKept) {
    ScratchDir dir;
    const RgbJpegLayout layouts[] = {
        {"strips, unassociated alpha", 4, EXTRASAMPLE_UNASSALPHA, false, false},
        {"strips, associated alpha", 4, EXTRASAMPLE_ASSOCALPHA, false, false},
        {"strips, alpha of no stated kind", 4, EXTRASAMPLE_UNSPECIFIED, false, false},
        {"tiles", 4, EXTRASAMPLE_UNASSALPHA, true, false},
        {"planes of their own", 4, EXTRASAMPLE_UNASSALPHA, false, true},
        {"two extra channels", 5, EXTRASAMPLE_UNASSALPHA, false, true},
    };
    for (const RgbJpegLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string path = dir.Path() + "/rgba.tif";
        ASSERT_EQ(WriteRgbJpegTiff(path, l), "");
        const Bytes before = ReadBytes(path);
        Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_EQ(d.result.width, 48);
        const PixelView v = d.pixels.View();
        for (int y = 0; y < v.height; ++y) v.Row(y)[0] ^= 0x55;
        const SaveResult saved = SaveFile(path, v, SaveAs(d, SaveFormat::kTiff));
        if (l.spp != 4) {
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.error,
                      "its alpha or extra channels would be lost (only one alpha channel beside "
                      "8- or 16-bit RGB is written back)");
            EXPECT_EQ(ReadBytes(path), before);
            continue;
        }
        ASSERT_TRUE(saved.ok) << saved.error;
        const auto& extra = d.result.metadata->tiffExtra;
        ASSERT_TRUE(extra);
        EXPECT_EQ(extra->extraSampleKind, l.extraKind);
        // The decoded alpha is the stored pattern, give or take the JPEG coding's error.
        int far = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x)
                far += std::abs(extra->samples[y * 48 + x] - ((x * 4 + y * 2 + 270) & 0xFF)) > 12;
        EXPECT_LT(far, 48 * 40 / 50);
        EXPECT_EQ(Channel(path, 3), extra->samples);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t count = 0, compression = 0;
        const uint16_t* kinds = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(kinds[0], l.extraKind);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        TIFFClose(tif);
        const Decoded again = Decode(path);
        ASSERT_TRUE(again.result.ok) << again.result.error;
        EXPECT_TRUE(SamePixels(again, d));
    }
}

// A 64 x 48 colour JPEG whose luma is sampled `h` x `v` times as densely as its chroma.
void WriteColourJpeg(const std::string& path, int h, int v) {
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 64, 48, 3,
        [](int x, int y, int c) { return static_cast<uint8_t>(x * 9 + c * 3 + y); }, h, v, {}, 75));
}

std::vector<int> SamplingOf(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, in);
    jpeg_read_header(&c, TRUE);
    std::vector<int> f;
    for (int i = 0; i < c.num_components; ++i) {
        f.push_back(c.comp_info[i].h_samp_factor);
        f.push_back(c.comp_info[i].v_samp_factor);
    }
    jpeg_destroy_decompress(&c);
    std::fclose(in);
    return f;
}

TEST(SaveFile, JpegKeepsTheSourceChromaSampling) {
    ScratchDir dir;
    for (const auto& [h, v] : {std::pair{1, 1}, {2, 1}, {2, 2}, {1, 2}}) {
        SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(v));
        const std::string path = dir.Path() + "/s.jpg";
        WriteColourJpeg(path, h, v);
        const std::vector<int> source = SamplingOf(path);
        ASSERT_EQ(source, (std::vector<int>{h, v, 1, 1, 1, 1}));
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kJpeg)).ok);
        EXPECT_EQ(SamplingOf(path), source);
    }
}

TEST(SaveFile, LongNamesSaveAndLeftoversOfKilledSavesAreRemoved) {
    ScratchDir dir;
    const std::string sample = imaging_test::TestDataPath("orient6_hopper_pillow.jpg");
    ASSERT_FALSE(sample.empty()) << "orient6_hopper_pillow.jpg is missing from tests/data/photos";
    for (size_t length : {200u, 248u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".jpg";
        const std::string path = dir.Path() + "/" + name;
        imaging_test::WriteBytes(path, ReadBytes(sample));
        const Decoded d = Decode(path);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveResult r = SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kJpeg));
        EXPECT_TRUE(r.ok) << r.error;
        std::filesystem::remove(path);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }

    const std::string path = dir.Path() + "/photo.jpg";
    imaging_test::WriteBytes(path, ReadBytes(sample));
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    // What killed saves leave: a complete and a partial temporary file; a save in progress
    // (another process holds its lock) and look-alike names stay.
    const std::string killed = dir.Path() + "/.photo.jpg.sk-a1B2c3";
    const std::string partial = dir.Path() + "/.photo.jpg.sk-zzzzzz";
    const std::string running = dir.Path() + "/.photo.jpg.sk-RUNNIN";
    const std::string other = dir.Path() + "/.photo.jpg.sk-toolong";
    const std::string otherPhoto = dir.Path() + "/.other.jpg.sk-a1B2c3";
    for (const auto& p : {killed, partial, running, other, otherPhoto})
        imaging_test::WriteBytes(p, ReadBytes(sample));
    const int holder = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kJpeg)).ok);
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(otherPhoto));
    ::close(holder);
    EXPECT_TRUE(Decode(path).result.ok);
}

TEST(SaveFile, ExtendedAttributesAreKeptAndFailuresSayWhy) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/rgb.tif";
    ASSERT_EQ(WriteRgbTiff(path, 256, 256, 3, 0), "");
    const char rating[] = "5";
    if (::setxattr(path.c_str(), "user.xdg.rating", rating, 1, 0) != 0)
        GTEST_SKIP() << "no extended attributes on this file system";
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    ASSERT_TRUE(SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kTiff)).ok);
    char back[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.xdg.rating", back, sizeof back), 1);
    EXPECT_EQ(back[0], '5');

    // A file-size limit stands for a full disk: the reason is given, the file is unchanged.
    const auto original = ReadBytes(path);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const SaveResult tiff = SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kTiff));
    const SaveResult jpeg = SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kJpeg));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(tiff.error, "the new file could not be written: the file would be too large");
    EXPECT_EQ(jpeg.error, "the new file could not be written: the file would be too large");
    EXPECT_EQ(ReadBytes(path), original);
    if (::geteuid() != 0) {
        ::chmod(dir.Path().c_str(), 0500);
        const SaveResult r = SaveFile(path, d.pixels.View(), SaveAs(d, SaveFormat::kTiff));
        ::chmod(dir.Path().c_str(), 0700);
        EXPECT_EQ(r.error, "no new file could be made beside it: the folder is not writable");
    }
}

}  // namespace
}  // namespace platform::imaging
