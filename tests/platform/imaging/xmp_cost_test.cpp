// What a photograph's metadata costs a save: a JPEG's XMP is rewritten with the creator tool
// when it is opened, so that its save parses nothing; only the first XMP segment is rewritten,
// copies and other segments are written as they are; and the memory a save's work on the
// metadata takes is counted when the picture is opened.

#include <gtest/gtest.h>
#include <malloc.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/xmp_packet.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/allocations.h"
#include "tests/support/proc_status.h"
#include "tests/support/tiff_fields.h"
#include "tests/support/write_failures.h"

namespace platform::imaging::detail {
namespace {

using imaging_test::Decoded;
using imaging_test::XmpPacket;

const std::string kXmpName("http://ns.adobe.com/xap/1.0/\0", 29);

// A packet naming `tool` as its creator, with `attributes` attributes in a namespace whose URI
// is `uriLength` characters long (the shape exiv2 parses slowly, in much memory).
std::string AttributePacket(const std::string& tool, int attributes, size_t uriLength) {
    std::string d =
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:e=\"http://example.com/" +
        std::string(uriLength, 'e') + "/\" xmp:CreatorTool=\"" + tool + "\"";
    for (int i = 0; i < attributes; ++i)
        d += " e:a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return XmpPacket(d + "/>");
}

std::vector<unsigned char> XmpPayload(const std::string& packet) {
    std::vector<unsigned char> p(kXmpName.begin(), kXmpName.end());
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
}

// A 40 x 30 JPEG with these APP1 payloads after its JFIF segment, in this order.
void WriteJpegWithApp1(const std::string& path,
                       const std::vector<std::vector<unsigned char>>& app1) {
    ASSERT_TRUE(imaging_test::WriteJpeg(
        path, 40, 30, 3, [](int x, int y, int k) { return uint8_t(x * 3 + y * 2 + k * 50); }));
    for (auto it = app1.rbegin(); it != app1.rend(); ++it)
        imaging_test::InsertSegment(path, 0xE1, *it);
}

// The payloads of a JPEG file's XMP segments, in file order.
std::vector<std::string> XmpPayloads(const std::string& path) {
    const std::vector<unsigned char> b = imaging_test::ReadBytes(path);
    std::vector<std::string> out;
    size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA) {
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        const std::string payload(b.begin() + std::ptrdiff_t(at + 4),
                                  b.begin() + std::ptrdiff_t(at + 2 + length));
        if (b[at + 1] == 0xE1 && payload.compare(0, kXmpName.size(), kXmpName) == 0)
            out.push_back(payload);
        at += 2 + length;
    }
    return out;
}

Decoded OpenForSave(const std::string& path, bool withCreatorTool) {
    DecodeOptions options;
    options.readMetadata = true;
    if (withCreatorTool) options.creatorTool = imaging_test::kCreator;
    return imaging_test::DecodeToBuffer(path, options);
}

// Only the first XMP segment, the file's packet, gets the creator tool (as readers take that one
// alone); copies of it and another packet after it are written byte for byte, whatever their
// number, and read neither when the file is opened nor when it is saved. Opened with the creator
// tool, the packet is rewritten then and the save reads none; opened without, the save rewrites it.
TEST(XmpCost, OnlyTheFirstXmpSegmentIsRewrittenAndOnce) {
    const std::string first = AttributePacket("Camera 1.0", 40, 20);
    const std::string other = AttributePacket("Editor 2.0", 10, 20);
    const struct Case {
        int copies;
        bool withCreatorTool;
        uint64_t readAtOpen, readAtSave;
    } cases[] = {
        {1, true, 2, 0},
        {160, true, 2, 0},
        {160, false, 1, 1},
    };
    imaging_test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + (c.withCreatorTool ? " rewritten at open" : ""));
        const std::string path = dir.Path() + "/copies.jpg";
        std::vector<std::vector<unsigned char>> app1(size_t(c.copies), XmpPayload(first));
        app1.push_back(XmpPayload(other));
        WriteJpegWithApp1(path, app1);
        const uint64_t before = XmpPacketsRead();
        const Decoded d = OpenForSave(path, c.withCreatorTool);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const uint64_t opened = XmpPacketsRead();
        const SaveResult saved =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, SaveFormat::kJpeg));
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(opened - before, c.readAtOpen);
        EXPECT_EQ(XmpPacketsRead() - opened, c.readAtSave);

        const std::vector<std::string> after = XmpPayloads(path);
        ASSERT_EQ(after.size(), app1.size());
        EXPECT_NE(after[0].find(imaging_test::kCreator), std::string::npos);
        EXPECT_EQ(after[0].find("Camera 1.0"), std::string::npos);
        for (size_t i = 1; i < app1.size(); ++i)
            EXPECT_TRUE(after[i] == std::string(app1[i].begin(), app1[i].end())) << i;
    }
}

// A JPEG whose packet exiv2 parses in many times its size (attributes under a long namespace)
// is parsed when it is opened with the creator tool: its save then takes no more memory than a
// few copies of the file, where a save that parses the packet takes far more.
TEST(XmpCost, AJpegsSaveParsesNoXmpWhenItWasRewrittenAtOpen) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/heavy.jpg";
    const std::string packet = AttributePacket("Camera 1.0", 300, 20000);
    WriteJpegWithApp1(path, {XmpPayload(packet)});
    const size_t fileBytes = imaging_test::ReadBytes(path).size();
    uint64_t taken[2] = {};
    for (const bool withCreatorTool : {true, false}) {
        SCOPED_TRACE(withCreatorTool ? "rewritten at open" : "rewritten at save");
        const Decoded d = OpenForSave(path, withCreatorTool);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const SaveOptions options = imaging_test::SaveOptionsFor(d, SaveFormat::kJpeg);
        sk::test::AllocationCount count;
        const SaveResult saved = SaveFile(path, d.pixels.View(), options);
        taken[withCreatorTool ? 0 : 1] = count.Taken().bytes;
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_NE(imaging_test::SavedXmp(path).find(imaging_test::kCreator), std::string::npos);
    }
    EXPECT_LT(taken[0], 8 * fileBytes);
    EXPECT_GT(taken[1], 50 * fileBytes);
}

// A 40 x 30 RGB TIFF with `description` as its description and `packet` as its XMP (each that
// is not empty).
void WriteTiffWith(const std::string& path, const std::string& description,
                   const std::string& packet) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_NONE, PHOTOMETRIC_RGB);
    if (!description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    if (!packet.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    std::vector<uint8_t> row(40 * 3, 0x70);
    for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
}

// What the save of the photograph at `path` (opened with its metadata) takes at its peak beyond
// what the process held before it, in bytes, measured in a process of its own by the highest
// resident size (reset before the save); -1 when it cannot be measured.
int64_t SavePeak(const std::string& path, SaveFormat format) {
    const sk::test::LimitedRun run = sk::test::RunInChild(
        [] { return true; },
        [&](std::string* said) {
            DecodeOptions options;
            options.readMetadata = true;
            const Decoded d = imaging_test::DecodeToBuffer(path, options);
            if (!d.result.ok) return 1;
            const SaveOptions save = imaging_test::SaveOptionsFor(d, format);
            // Memory freed by the decode goes back to the system, so the save's own shows.
            ::malloc_trim(0);
            if (!sk::test::ResetPeak()) return 2;
            const long before = sk::test::StatusKib("VmRSS");
            if (!SaveFile(path, d.pixels.View(), save).ok) return 3;
            const long peak = sk::test::StatusKib("VmHWM");
            if (before < 0 || peak < 0) return 2;
            *said = std::to_string((peak - before) * 1024);
            return 0;
        });
    return run.exited && run.code == 0 ? std::stoll(run.said) : -1;
}

// The memory a save's work on the metadata takes is counted with the picture's when it is
// opened: per byte of a TIFF's tags and JPEG's segments, and more per byte of the XMP packet
// that exiv2 parses. Under a limit just below that count the file is refused with the amount,
// metadata named; a little above it, it opens, and a preview, which keeps no metadata, opens
// under the lower limit. The count covers what the save of each file takes at its peak (measured
// by the process's resident size), and is not far above that of a TIFF.
TEST(XmpCost, TheMetadataASaveWorksOnIsCountedWhenThePictureIsOpened) {
    const int64_t picture = 40 * 30 * kDecodeBytesPerPixel;
    const std::string value(2 << 20, 'v');
    const std::string big = XmpPacket(
        "<rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:source>" +
        value + "</dc:source></rdf:Description>");
    const std::vector<unsigned char> segment = XmpPayload(
        XmpPacket("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                  "<dc:source>" +
                  std::string(60000, 'v') + "</dc:source></rdf:Description>"));
    const struct Case {
        const char* name;
        int64_t counted;  // the metadata's share of the count, at least
        SaveFormat format;
    } cases[] = {
        {"/xmp.tif", MetadataSaveBytes(int64_t(big.size()), int64_t(big.size())),
         SaveFormat::kTiff},
        {"/description.tif", MetadataSaveBytes(int64_t(value.size()), 0), SaveFormat::kTiff},
        {"/segments.jpg",
         MetadataSaveBytes(20 * int64_t(segment.size()), int64_t(segment.size() - 29)),
         SaveFormat::kJpeg},
    };
    imaging_test::ScratchDir dir;
    WriteTiffWith(dir.Path() + cases[0].name, "", big);
    WriteTiffWith(dir.Path() + cases[1].name, value, "");
    WriteJpegWithApp1(dir.Path() + cases[2].name,
                      std::vector<std::vector<unsigned char>>(20, segment));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + c.name;
        DecodeOptions options;
        options.readMetadata = true;
        options.memoryLimit = picture + c.counted;
        Decoded d = imaging_test::DecodeToBuffer(path, options);
        EXPECT_FALSE(d.result.ok);
        EXPECT_EQ(
            d.result.error.rfind("the picture (40 x 30 pixels) and its metadata need about ", 0),
            0u)
            << d.result.error;
        options.memoryLimit = picture + c.counted + (64 << 10);
        d = imaging_test::DecodeToBuffer(path, options);
        EXPECT_TRUE(d.result.ok) << d.result.error;
        DecodeOptions preview;
        preview.bound = 32;
        preview.memoryLimit = picture + c.counted;
        EXPECT_TRUE(imaging_test::DecodeToBuffer(path, preview).result.ok);
        // The count is made for a TIFF's save (a JPEG's takes less): it covers what the save
        // takes, with a margin, and is not far above.
        const int64_t taken = SavePeak(path, c.format);
        ASSERT_GT(taken, 0);
        EXPECT_LE(taken, c.counted);
        if (c.format == SaveFormat::kTiff) {
            EXPECT_LE(c.counted, 2 * taken);
        }
    }
}

}  // namespace
}  // namespace platform::imaging::detail
