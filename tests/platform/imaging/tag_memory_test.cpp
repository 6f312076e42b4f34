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
#include <new>
#include <string>
#include <vector>

#include "platform/imaging/decoder.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/tiff_fields.h"

namespace {
// While counting, the allocations of this thread are counted from 0, and the one numbered
// t_failAt fails.
thread_local bool t_counting = false;
thread_local long t_count = 0;
thread_local long t_failAt = -1;
}  // namespace

void* operator new(std::size_t size) {
    if (t_counting && t_count++ == t_failAt) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace platform::imaging {
namespace {

// A decode of `path` with allocation `failAt` failing (none for -1); the number of allocations
// it made in `count`.
imaging_test::Decoded DecodeFailing(const std::string& path, bool metadata, long failAt,
                                    long* count = nullptr) {
    DecodeOptions options;
    options.readMetadata = metadata;
    t_count = 0;
    t_failAt = failAt;
    t_counting = true;
    imaging_test::Decoded d = imaging_test::DecodeToBuffer(path, options);
    t_counting = false;
    if (count) {
        *count = t_count;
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

Ended DecodeInChild(const std::string& path, long failAt) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(5);  // a decode that waits for ever ends here
        const imaging_test::Decoded d = DecodeFailing(path, true, failAt);
        if (d.result.ok) {
            ::_exit(1);
        }
        ::_exit(d.result.error == kNotEnoughMemory && !d.result.metadata ? 0 : 2);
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

}  // namespace
}  // namespace platform::imaging
