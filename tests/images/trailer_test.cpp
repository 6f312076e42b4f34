// What follows a JPEG's picture (a motion photo's video, a multi-picture file's later pictures,
// other data) is written back unchanged after the new picture, with a multi-picture index made
// right for the new file; a file whose trailing data cannot be kept exactly is left as it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "compute/device.h"
#include "compute/ximage.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "platform/imaging/metadata.h"
#include "platform/text/utf.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/photos.h"

namespace {

using Bytes = std::vector<unsigned char>;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;
using imaging_test::WriteBytes;

void Append(Bytes* to, const Bytes& more) {
    to->insert(to->end(), more.begin(), more.end());
}

void AppendText(Bytes* to, const std::string& text) {
    to->insert(to->end(), text.begin(), text.end());
}

void AppendU16(Bytes* to, uint32_t v) {
    to->push_back(static_cast<unsigned char>(v));
    to->push_back(static_cast<unsigned char>(v >> 8));
}

void AppendU32(Bytes* to, uint32_t v) {
    AppendU16(to, v & 0xFFFF);
    AppendU16(to, v >> 16);
}

Bytes Segment(int marker, const Bytes& payload) {
    const size_t length = payload.size() + 2;
    Bytes s(2 + length);
    s[0] = 0xFF;
    s[1] = static_cast<unsigned char>(marker);
    s[2] = static_cast<unsigned char>(length >> 8);
    s[3] = static_cast<unsigned char>(length);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

// A small picture encoded by libjpeg (start of image and JFIF segment first).
Bytes Picture(const ScratchDir& dir, int width, int height, int seed) {
    const std::string path = dir.Path() + "/picture.jpg";
    EXPECT_TRUE(imaging_test::WriteJpeg(path, width, height, 3, [&](int x, int y, int c) {
        return static_cast<uint8_t>(x * 5 + y * 3 + c * 60 + seed * 40);
    }));
    return ReadBytes(path);
}

// `segments` inserted after the picture's JFIF segment, where a camera puts its own.
Bytes WithSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    size_t at = 2;
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xE0) at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    for (const Bytes& s : segments) Append(&out, s);
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

// An Exif block with the orientation only: a save adds the software tag, so the segments
// after it move.
Bytes ExifSegment() {
    Bytes p;
    AppendText(&p, std::string("Exif\0\0II*\0", 10));
    AppendU32(&p, 8);
    AppendU16(&p, 1);
    AppendU16(&p, 274);
    AppendU16(&p, 3);
    AppendU32(&p, 1);
    AppendU32(&p, 1);
    AppendU32(&p, 0);
    return Segment(0xE1, p);
}

// A motion photo's XMP: the video is the last `videoBytes` bytes of the file.
Bytes MotionPhotoXmp(size_t videoBytes) {
    Bytes p;
    AppendText(&p, std::string("http://ns.adobe.com/xap/1.0/\0", 29));
    AppendText(&p,
               "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/"
               "camera/\" GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" "
               "GCamera:MicroVideoOffset=\"" +
                   std::to_string(videoBytes) +
                   "\" GCamera:MicroVideoPresentationTimestampUs=\"0\"/>"
                   "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    return Segment(0xE1, p);
}

// Bytes shaped like an MP4 file, with markers of a JPEG among them that nothing must follow.
Bytes FakeVideo(size_t bytes) {
    Bytes v = {0, 0, 0, 0x18};
    AppendText(&v, std::string("ftypmp42\0\0\0\0mp42isom", 20));
    AppendU32(&v, 0);
    AppendText(&v, "mdat");
    uint32_t state = 12345;
    while (v.size() < bytes) {
        state = state * 1103515245u + 12345u;
        v.push_back(static_cast<unsigned char>(state >> 16));
        if (v.size() % 997 == 0) Append(&v, {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xE2});
    }
    v.resize(bytes);
    return v;
}

// A multi-picture index of two pictures: this one (`firstLength` bytes) and one of
// `secondLength` bytes at `secondOffset` from the index's TIFF header.
Bytes MpfSegment(uint32_t firstLength, uint32_t secondLength, uint32_t secondOffset,
                 const char* byteOrder = "II") {
    const bool big = std::string(byteOrder) == "MM";
    Bytes p;
    const auto u16 = [&](uint32_t v) {
        p.push_back(static_cast<unsigned char>(big ? v >> 8 : v));
        p.push_back(static_cast<unsigned char>(big ? v : v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(big ? v >> 16 : v & 0xFFFF);
        u16(big ? v & 0xFFFF : v >> 16);
    };
    AppendText(&p, std::string("MPF\0", 4));
    AppendText(&p, std::string(byteOrder, 2));
    u16(42);
    u32(8);
    u16(3);
    const uint32_t list = 8 + 2 + 3 * 12 + 4;
    u16(0xB000);  // version "0100"
    u16(7);
    u32(4);
    AppendText(&p, "0100");
    u16(0xB001);  // number of pictures
    u16(4);
    u32(1);
    u32(2);
    u16(0xB002);  // the picture list
    u16(7);
    u32(32);
    u32(list);
    u32(0);  // no further directory
    // Attributes, length, offset, then the two dependent-picture numbers of each picture.
    for (const uint32_t field :
         {0x20030000u, firstLength, 0u, 0u, 0x00020002u, secondLength, secondOffset, 0u})
        u32(field);
    return Segment(0xE2, p);
}

// Where the offsets of the file's multi-picture index count from.
size_t MpfBase(const Bytes& file) {
    const std::vector<size_t> at = platform::imaging::FindMpfPayloads(file.data(), file.size());
    return at.size() == 1 ? at[0] + 4 : 0;
}

struct MultiPicture {
    Bytes file;
    Bytes second;
};

// A primary picture with Exif and a multi-picture index, then a second picture after it. The
// second offset is moved by `offsetError` from where the second picture lies.
MultiPicture MakeMultiPicture(const ScratchDir& dir, int64_t offsetError = 0,
                              const char* byteOrder = "II") {
    const Bytes primary = Picture(dir, 96, 64, 1);
    MultiPicture m;
    m.second = Picture(dir, 48, 32, 2);
    const Bytes draft = WithSegments(primary, {ExifSegment(), MpfSegment(0, 0, 0)});
    const size_t base = MpfBase(draft);
    const auto offset =
        static_cast<uint32_t>(static_cast<int64_t>(draft.size() - base) + offsetError);
    m.file = WithSegments(
        primary,
        {ExifSegment(), MpfSegment(static_cast<uint32_t>(draft.size()),
                                   static_cast<uint32_t>(m.second.size()), offset, byteOrder)});
    Append(&m.file, m.second);
    return m;
}

bool EndsWith(const Bytes& file, const Bytes& tail) {
    return file.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      file.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

using imaging_test::HaveExiftool;

// What exiftool extracts as the binary value of `tag` (empty when none); `options` go before.
Bytes ExiftoolValue(const std::string& tag, const std::string& path,
                    const std::string& options = "") {
    const std::string out = imaging_test::Exiftool(options + " -b -" + tag, path);
    return Bytes(out.begin(), out.end());
}

class TrailerTest : public testing::Test {
  protected:
    void SetUp() override { SetImageDevice(device_.get()); }
    void TearDown() override { SetImageDevice(nullptr); }

    std::unique_ptr<CFileStandaloneImage> Open(const std::string& path) {
        auto image = std::make_unique<CFileStandaloneImage>();
        image->SetPath(platform::Utf8ToUtf16(path).c_str());
        return image;
    }

    // Opens and saves the file; false with the reason on failure.
    testing::AssertionResult LoadAndSave(const std::string& path) {
        auto image = Open(path);
        if (!image->Load()) return testing::AssertionFailure() << image->LastLoadError();
        if (!image->WhyRefused().empty()) return testing::AssertionFailure() << image->WhyRefused();
        if (!image->Save()) return testing::AssertionFailure() << image->LastSaveError();
        return testing::AssertionSuccess();
    }

    std::unique_ptr<parallel_sdk::xcpu_device> device_{parallel_sdk::CreateCpuDevice("SKLR")};
    ScratchDir dir_;
};

// Saved twice: the trailing bytes stay the file's last bytes, right after the new picture's end
// of image, and a multi-picture index names the new picture's length and the second picture's
// new place.
TEST_F(TrailerTest, WhatFollowsThePictureIsKeptAfterTheNewPicture) {
    const Bytes video = FakeVideo(6000);
    const Bytes motion = [&] {
        Bytes file =
            WithSegments(Picture(dir_, 96, 64, 3), {ExifSegment(), MotionPhotoXmp(video.size())});
        Append(&file, video);
        return file;
    }();
    const MultiPicture multi = MakeMultiPicture(dir_);
    const Bytes other = {0x00, 0x00, 0xFF, 0xD8, 0xFF, 0xD9, 'S', 'E', 'F', 'T', 0xFF};
    struct Case {
        const char* name;
        Bytes file;
        Bytes trailer;
        bool index;
    } cases[] = {
        {"motion photo", motion, video, false},
        // A copy that lost the pictures its index lists loses nothing more: the index is left
        // out.
        {"multi-picture index without its pictures",
         Bytes(multi.file.begin(),
               multi.file.end() - static_cast<std::ptrdiff_t>(multi.second.size())),
         {},
         false},
        {"multi-picture", multi.file, multi.second, true},
        {"other data",
         [&] {
             Bytes file = Picture(dir_, 40, 40, 4);
             Append(&file, other);
             return file;
         }(),
         other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Path() + "/photo.jpg";
        WriteBytes(path, c.file);
        for (int save = 0; save < 2; ++save) {
            ASSERT_TRUE(LoadAndSave(path));
            const Bytes saved = ReadBytes(path);
            ASSERT_TRUE(EndsWith(saved, c.trailer));
            const size_t pictureEnd = saved.size() - c.trailer.size();
            ASSERT_GE(pictureEnd, 4u);
            EXPECT_EQ(saved[pictureEnd - 2], 0xFF);
            EXPECT_EQ(saved[pictureEnd - 1], 0xD9);
            EXPECT_NE(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(pictureEnd)),
                      Bytes(c.file.begin(),
                            c.file.end() - static_cast<std::ptrdiff_t>(c.trailer.size())));
            const size_t base = MpfBase(saved);
            EXPECT_EQ(base != 0, c.index);
            if (!c.index || base == 0) continue;
            std::vector<platform::imaging::MpfPicture> pictures;
            ASSERT_TRUE(platform::imaging::ReadMpfIndex(
                Bytes(saved.begin() + static_cast<std::ptrdiff_t>(base) - 4,
                      saved.begin() + static_cast<std::ptrdiff_t>(base) + 200),
                &pictures));
            ASSERT_EQ(pictures.size(), 2u);
            EXPECT_EQ(pictures[0].length, pictureEnd);
            EXPECT_EQ(pictures[0].offset, 0u);
            EXPECT_EQ(base + pictures[1].offset, pictureEnd);
            EXPECT_EQ(pictures[1].length, c.trailer.size());
        }
    }
}

// A standard reader finds the second picture of a multi-picture file, and a motion photo's
// video, before and after the save.
TEST_F(TrailerTest, AStandardReaderFindsTheSecondPictureAndTheVideoAfterTheSave) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const MultiPicture multi = MakeMultiPicture(dir_);
    const std::string path = dir_.Path() + "/multi.jpg";
    WriteBytes(path, multi.file);
    EXPECT_EQ(ExiftoolValue("MPImage2", path), multi.second);
    ASSERT_TRUE(LoadAndSave(path));
    EXPECT_NE(ReadBytes(path), multi.file);
    EXPECT_EQ(ExiftoolValue("MPImage2", path), multi.second);

    const Bytes video = FakeVideo(5000);
    Bytes motion = WithSegments(Picture(dir_, 96, 64, 3), {MotionPhotoXmp(video.size())});
    Append(&motion, video);
    const std::string moving = dir_.Path() + "/motion.jpg";
    WriteBytes(moving, motion);
    EXPECT_EQ(ExiftoolValue("EmbeddedVideo", moving, "-ee"), video);
    ASSERT_TRUE(LoadAndSave(moving));
    EXPECT_EQ(ExiftoolValue("MicroVideoOffset", moving), Bytes({'5', '0', '0', '0'}));
    EXPECT_EQ(ExiftoolValue("EmbeddedVideo", moving, "-ee"), video);
}

// A camera's photograph with a preview (which the reader names so) and a large thumbnail after
// its picture keeps both, where its index says they are.
TEST_F(TrailerTest, ACameraPhotographKeepsThePicturesAfterItsOwn) {
    SK_REQUIRE_PHOTOS("large_24mp_nikon_xmp_iptc_exiv2.jpg");
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    const std::string path = imaging_test::CopySample(dir_, "large_24mp_nikon_xmp_iptc_exiv2.jpg");
    const Bytes preview = ExiftoolValue("MPImage2:PreviewImage", path);
    const Bytes thumbnail = ExiftoolValue("MPImage3", path);
    ASSERT_GT(preview.size(), 1000u);
    ASSERT_GT(thumbnail.size(), 1000u);
    ASSERT_TRUE(LoadAndSave(path));
    EXPECT_EQ(ExiftoolValue("MPImage2:PreviewImage", path), preview);
    EXPECT_EQ(ExiftoolValue("MPImage3", path), thumbnail);
    EXPECT_TRUE(EndsWith(ReadBytes(path), thumbnail));
}

// A multi-picture index that cannot be kept exactly leaves the photograph byte for byte as it
// is, with the reason; so does data after the picture of a JPEG file that is written as TIFF.
TEST_F(TrailerTest, TrailingDataThatCannotBeKeptLeavesThePhotographAsItIs) {
    const MultiPicture unreadable = MakeMultiPicture(dir_, 0, "XX");
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"index pointing past the end", MakeMultiPicture(dir_, 100).file,
         "its multi-picture index points past the end of the file"},
        {"index pointing into the picture", MakeMultiPicture(dir_, -100).file,
         "its multi-picture index points inside its own picture"},
        {"index that cannot be read", unreadable.file, "its multi-picture index cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Path() + "/refused.jpg";
        WriteBytes(path, c.file);
        auto image = Open(path);
        ASSERT_TRUE(image->Load()) << image->LastLoadError();
        EXPECT_EQ(image->WhyRefused(), c.reason);
        EXPECT_FALSE(image->Save());
        EXPECT_TRUE(image->LastSaveRefused());
        EXPECT_EQ(image->LastSaveError(), c.reason);
        // Below the image's own check, the save itself refuses too.
        std::string why;
        bool refused = false;
        EXPECT_FALSE(EncodeImageFile(path, image->info, image->full, &why, &refused));
        EXPECT_TRUE(refused);
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(ReadBytes(path), c.file);
    }

    const std::string tiff = dir_.Path() + "/jpeg-inside.tif";
    WriteBytes(tiff, MakeMultiPicture(dir_).file);
    auto image = Open(tiff);
    ASSERT_TRUE(image->Load()) << image->LastLoadError();
    // Known as soon as it is opened, before any work on the picture.
    EXPECT_EQ(image->WhyRefused(), "what follows its picture cannot be written into a TIFF file");
    EXPECT_FALSE(image->Save());
    EXPECT_TRUE(image->LastSaveRefused());
    EXPECT_EQ(image->LastSaveError(),
              "what follows its picture cannot be written into a TIFF file");
    EXPECT_EQ(ReadBytes(tiff), MakeMultiPicture(dir_).file);
}

// The index is rewritten field by field: the first picture's length, the later pictures'
// offsets; an offset that would leave 32 bits is refused.
TEST(MpfIndex, MovesThePicturesOfEitherByteOrder) {
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        const Bytes segment = MpfSegment(1000, 300, 900, order);
        Bytes payload(segment.begin() + 4, segment.end());
        std::vector<platform::imaging::MpfPicture> pictures;
        ASSERT_TRUE(platform::imaging::ReadMpfIndex(payload, &pictures));
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].length, 1000u);
        EXPECT_EQ(pictures[1].length, 300u);
        EXPECT_EQ(pictures[1].offset, 900u);
        const Bytes before = payload;
        ASSERT_TRUE(platform::imaging::MoveMpfIndex(&payload, 1200, 150));
        std::vector<platform::imaging::MpfPicture> moved;
        ASSERT_TRUE(platform::imaging::ReadMpfIndex(payload, &moved));
        EXPECT_EQ(moved[0].length, 1200u);
        EXPECT_EQ(moved[1].offset, pictures[1].offset + 150u);
        EXPECT_EQ(moved[1].length, pictures[1].length);
        EXPECT_FALSE(platform::imaging::MoveMpfIndex(&payload, 1200, -int64_t{moved[1].offset}));
        EXPECT_FALSE(platform::imaging::MoveMpfIndex(&payload, uint64_t{1} << 32, 0));
    }
}

}  // namespace
