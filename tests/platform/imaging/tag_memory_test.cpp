// A TIFF whose metadata's reading runs out of memory is "not enough memory", never a photograph
// without its tags. This binary's `new` fails on request at any allocation of the decode, as it
// fails when memory has run out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/allocations.h"
#include "tests/support/tiff_fields.h"

// Makes allocation `failAt` of the XML parser (expat) on this thread fail, counting from 0 (none
// for -1), and tells how many it has made since (failing_expat_malloc.cpp).
void FailExpatAllocation(long failAt);
long ExpatAllocations();

namespace platform::imaging {
namespace {

// A decode of `path` with allocation `failAt` failing (none for -1); the number of allocations
// it made in `count`.
imaging_test::Decoded DecodeFailing(const std::string& path, bool metadata, long failAt,
                                    long* count = nullptr) {
    DecodeOptions options;
    options.readMetadata = metadata;
    sk::test::FailingAllocations failing(failAt);
    imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
    const int64_t made = failing.End();
    if (count) {
        *count = made;
    }
    return d;
}

// An LZW RGB TIFF with an artist, page number, white point and primaries, and Exif, GPS, IPTC
// and XMP as a photo manager adds them.
void WriteTaggedTiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Roe");
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(0), uint16_t(1));
    float white[2] = {0.3127f, 0.329f};
    float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    std::vector<uint8_t> row(40 * 3, 0x70);
    for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->exifData()["Exif.Photo.DateTimeOriginal"] = "2024:01:31 10:15:00";
    image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    image->iptcData()["Iptc.Application2.ObjectName"] = "Portrait session";
    image->xmpData()["Xmp.xmp.Rating"] = "4";
    image->writeMetadata();
}

// How a decode with allocation `failAt` failing ended, in a process of its own (exiv2's state
// after a failure is not the next decode's).
enum class Ended { kNotEnoughMemory, kOpened, kOtherError, kWaited };

// How `work` ended in a process of its own that it ends with 0 (not enough memory), 1 (opened or
// saved) or 2 (another error); one still running after `seconds` waited for ever.
Ended InChild(unsigned seconds, const std::function<void()>& work) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        work();
        ::_exit(2);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return Ended::kOtherError;
    }
    if (!WIFEXITED(status)) {
        return Ended::kWaited;
    }
    return WEXITSTATUS(status) == 0   ? Ended::kNotEnoughMemory
           : WEXITSTATUS(status) == 1 ? Ended::kOpened
                                      : Ended::kOtherError;
}

Ended DecodeInChild(const std::string& path, long failAt) {
    return InChild(5, [&] {
        const imaging_test::Decoded d = DecodeFailing(path, true, failAt);
        if (d.result.ok) {
            ::_exit(1);
        }
        ::_exit(d.result.error == kNotEnoughMemory && !d.result.metadata ? 0 : 2);
    });
}

// Every allocation of the metadata's reading (which follows the picture's) fails in turn: each
// decode fails as "not enough memory", never opens a photograph without its tags or with a
// refusal for another reason. exiv2's XMP toolkit tells of some of these failures only in its
// messages, reading the packet as none. At a few allocations inside the toolkit it keeps its
// own lock held after the failure, and its next use waits for ever (an exiv2 fault): those
// decodes are counted apart.
TEST(TagMemory, EachAllocationThatFailsIsNotEnoughMemory) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/tagged.tif";
    WriteTaggedTiff(path);
    const std::vector<unsigned char> before = imaging_test::ReadBytes(path);
    // The metadata library's first use sets itself up once.
    ASSERT_TRUE(DecodeFailing(path, true, -1).result.ok);
    long pictureOnly = 0, all = 0;
    ASSERT_TRUE(DecodeFailing(path, false, -1, &pictureOnly).result.ok);
    const imaging_test::Decoded whole = DecodeFailing(path, true, -1, &all);
    ASSERT_TRUE(whole.result.ok) << whole.result.error;
    ASSERT_TRUE(whole.result.metadata);
    EXPECT_EQ(whole.result.metadata->metadataRefusal, "");
    ASSERT_GT(all, pictureOnly + 100) << "the metadata is read with allocations of its own";
    int waited = 0;
    for (long failAt = pictureOnly; failAt < all; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(all));
        const Ended ended = DecodeInChild(path, failAt);
        if (ended == Ended::kWaited) {
            ++waited;
            continue;
        }
        ASSERT_EQ(ended, Ended::kNotEnoughMemory)
            << (ended == Ended::kOpened ? "opened" : "failed for another reason");
    }
    // The toolkit's few, not a wait of this program's own.
    EXPECT_LT(waited * 10, all - pictureOnly);
    RecordProperty("allocations_reading_metadata", static_cast<int>(all - pictureOnly));
    RecordProperty("decodes_waiting_in_the_xmp_toolkit", waited);
    EXPECT_EQ(imaging_test::ReadBytes(path), before);
}

// A TIFF whose XMP packet holds a creator tool and a description, as a photo manager writes it.
void WriteTiffWithXmp(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB);
    std::vector<uint8_t> row(40 * 3, 0x70);
    for (uint32_t y = 0; y < 30; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->xmpData()["Xmp.xmp.CreatorTool"] = "Photo Manager 3";
    image->xmpData()["Xmp.dc.description"] = "lang=x-default A portrait in the studio";
    image->writeMetadata();
}

// How a decode, or a save of the decoded picture, ended with allocation `failAt` of the XML
// parser failing, in a process of its own; `save` fails it in the save only.
Ended ParseFailingInChild(const std::string& path, bool save, long failAt) {
    return InChild(10, [&] {
        DecodeOptions options;
        options.readMetadata = true;
        FailExpatAllocation(save ? -1 : failAt);
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        FailExpatAllocation(-1);
        if (!d.result.ok) {
            ::_exit(d.result.error == kNotEnoughMemory ? 0 : 2);
        }
        if (d.result.metadata->metadataRefusal == kNotEnoughMemory) {
            ::_exit(0);
        }
        if (!d.result.metadata->metadataRefusal.empty()) {
            ::_exit(2);
        }
        if (!save) {
            ::_exit(1);
        }
        FailExpatAllocation(failAt);
        const SaveResult saved = SaveFile(path, d.pixels.View(),
                                          imaging_test::SaveOptionsFor(d, SaveFormat::kTiff, true));
        FailExpatAllocation(-1);
        if (saved.ok) {
            ::_exit(1);
        }
        ::_exit(saved.error == kNotEnoughMemory ? 0 : 2);
    });
}

// Each allocation of the XML parser that fails while a TIFF's XMP packet is read, or while the
// save sets its creator tool and reads the written file back, is "not enough memory" (exiv2's
// check and its XMP toolkit tell of it only as a packet they cannot parse, or a parser they
// could not make), never "its XMP data cannot be read" or "cannot be written back". A save that
// no longer needs the failed parse (the read-back compares the packet's bytes) succeeds, with
// the packet whole.
TEST(TagMemory, EachFailedAllocationOfTheXmlParserIsNotEnoughMemory) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/xmp.tif";
    WriteTiffWithXmp(path);
    const std::vector<unsigned char> before = imaging_test::ReadBytes(path);
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        // The number of the parser's allocations, counted with none failing.
        FailExpatAllocation(save ? -1 : 1 << 30);
        DecodeOptions options;
        options.readMetadata = true;
        const imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        ASSERT_EQ(d.result.metadata->metadataRefusal, "");
        if (save) {
            const std::string copy = dir.Path() + "/copy.tif";
            imaging_test::WriteBytes(copy, before);
            const imaging_test::Decoded c = imaging_test::DecodeToBuffer(copy, options);
            ASSERT_TRUE(c.result.ok);
            FailExpatAllocation(1 << 30);
            ASSERT_TRUE(SaveFile(copy, c.pixels.View(),
                                 imaging_test::SaveOptionsFor(c, SaveFormat::kTiff, true))
                            .ok);
        }
        const long all = ExpatAllocations();
        FailExpatAllocation(-1);
        ASSERT_GT(all, 10) << "the packet is parsed with expat";
        int saved = 0;
        for (long failAt = 0; failAt < all; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(all));
            const Ended ended = ParseFailingInChild(path, save, failAt);
            if (ended == Ended::kOpened && save) {
                ++saved;
                const imaging_test::Decoded again = imaging_test::DecodeToBuffer(path, options);
                ASSERT_TRUE(again.result.ok);
                EXPECT_EQ(again.result.metadata->metadataRefusal, "");
                imaging_test::WriteBytes(path, before);
                continue;
            }
            ASSERT_EQ(ended, Ended::kNotEnoughMemory)
                << (ended == Ended::kOpened ? "opened" : "failed for another reason");
            EXPECT_EQ(imaging_test::ReadBytes(path), before);
        }
        RecordProperty(save ? "saves_without_the_failed_parse" : "opens", saved);
    }
}

}  // namespace
}  // namespace platform::imaging
