// A save builds its file in the new file through checked writes, and the check made when a
// photograph is opened builds its trial file in memory: a disk that runs out of room, wherever
// in the file, fails the save as such and leaves the photograph as it was, the save's temporary
// file is opened once (at its creation), and the check writes nothing into the temporary folder,
// whatever it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/tiff_tags_writer.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/file_calls.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tiff_fields.h"

namespace platform::imaging {
namespace {

using Bytes = std::vector<unsigned char>;
using imaging_test::Decoded;
using imaging_test::ReadBytes;
using imaging_test::ScratchDir;

using imaging_test::DecodeForSave;

// An uncompressed 8-bit RGB TIFF of `width` x `height` with noisy samples, a maker and an
// artist, and `packet` as its XMP when not empty.
void WriteTiff(const std::string& path, int width, int height, const std::string& packet = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    sk::test::SetRgbTiffFields(tif, uint32_t(width), uint32_t(height), COMPRESSION_NONE,
                               PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_MAKE, "Camera maker");
    TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Roe");
    if (!packet.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + size_t(y) * 13) ^ i);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

// An XMP packet of about `size` bytes: a description and a long caption.
std::string PacketOfSize(size_t size) {
    return imaging_test::XmpPacket(
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
        std::string(size, 'w') + "</rdf:li></rdf:Alt></dc:description></rdf:Description>");
}

// A JPEG named .tif whose Exif first directory has 256 entries (a camera's make, then private
// tags): written as a TIFF, its own tags would make that directory longer than exiv2 reads back.
void WriteTooManyEntriesForTiff(const std::string& path) {
    ASSERT_TRUE(
        imaging_test::WriteJpeg(path, 32, 32, 3, [](int x, int y, int) { return uint8_t(x + y); }));
    std::vector<imaging_test::CraftedEntry> entries = {{271, 2, 4, 0x006D6143}};  // Make "Cam"
    for (uint32_t tag = 0xC800; entries.size() < 256; ++tag) entries.push_back({tag, 3, 1, 7});
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = imaging_test::CraftedTiff({entries}, 0);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    imaging_test::InsertSegment(path, 0xE1, payload);
}

size_t Pages(size_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}

// Runs `body` in a child process with a private tmpfs of `bytes` mounted on `folder` (seen by
// the child alone); what the child found wrong (empty: nothing) comes back. False in `permitted`
// when the machine permits no private mount.
struct ChildRun {
    bool permitted = true;
    std::string wrong;
};
ChildRun InPrivateTmpfs(const std::string& folder, size_t bytes,
                        const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {true, "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
        const std::string size = "size=" + std::to_string(bytes);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
            ::_exit(77);
        std::string wrong;
        try {
            wrong = body();
        } catch (const std::exception& e) {
            wrong = std::string("threw: ") + e.what();
        }
        [[maybe_unused]] const ssize_t n = ::write(fds[1], wrong.data(), wrong.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {false, {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {true, "the child did not end"};
    return {true, said};
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// ---- a full disk ----

// The photograph `bytes` is put into a tmpfs with `room` bytes to spare beside it, opened and
// saved as `format`: a save that runs out of room, wherever in the file it does, fails saying
// that the disk is full, leaves the photograph byte for byte and no temporary file; with room
// enough the save succeeds and the new file reads whole.
TEST(CheckedSave, AFullDiskFailsTheSaveAndLeavesThePhotographAsItWas) {
    ScratchDir dir;
    const std::string tif = dir.Path() + "/source.tif";
    WriteTiff(tif, 1200, 1000);
    const std::string xmpTif = dir.Path() + "/xmp.tif";
    WriteTiff(xmpTif, 1200, 1000, PacketOfSize(300 * 1000));
    // A packet that exiv2 cannot parse is put back as its bytes after exiv2 wrote the file, in
    // a new first directory at the file's end.
    const std::string unparsed = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><a>" +
                                 std::string(300 * 1000, 'w') + "</b></x:xmpmeta>";
    const std::string unparsedTif = dir.Path() + "/unparsed.tif";
    WriteTiff(unparsedTif, 1200, 1000, unparsed);
    const std::string jpg = dir.Path() + "/source.jpg";
    ASSERT_TRUE(imaging_test::WriteJpeg(
        jpg, 1200, 1000, 3,
        [](int x, int y, int k) { return uint8_t((x * 7 + y * 13 + k * 101) ^ (x * y)); }, 2, 2, {},
        100));
    const size_t pixels = size_t(1200) * 1000 * 3;
    const size_t xmpSize = ReadBytes(xmpTif).size();
    struct Case {
        const char* name;
        std::string source;
        SaveFormat format;
        size_t room;  // beside the photograph
        bool fits;
    } cases[] = {
        {"TIFF, at its header", tif, SaveFormat::kTiff, 0, false},
        {"TIFF, within the pixels", tif, SaveFormat::kTiff, pixels / 2, false},
        // The pixels fit, the XMP packet does not.
        {"TIFF, within the metadata", xmpTif, SaveFormat::kTiff, pixels + 64 * 1024, false},
        {"TIFF with XMP, room enough", xmpTif, SaveFormat::kTiff, xmpSize + 64 * 1024, true},
        // exiv2's file fits, the packet put back after it does not.
        {"TIFF, within the packet put back", unparsedTif, SaveFormat::kTiff,
         pixels + unparsed.size() / 2, false},
        {"TIFF with a packet put back, room enough", unparsedTif, SaveFormat::kTiff,
         pixels + unparsed.size() + 64 * 1024, true},
        {"JPEG, within the picture", jpg, SaveFormat::kJpeg, ReadBytes(jpg).size() / 3, false},
        {"JPEG, room enough", jpg, SaveFormat::kJpeg, ReadBytes(jpg).size() * 2, true},
    };
    const std::string mounted = dir.Path() + "/disk";
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = ReadBytes(c.source);
        const std::string name = c.format == SaveFormat::kTiff ? "photo.tif" : "photo.jpg";
        const ChildRun run = InPrivateTmpfs(mounted, Pages(before.size()) + c.room, [&] {
            const std::string path = mounted + "/" + name;
            imaging_test::WriteBytes(path, before);
            if (ReadBytes(path) != before) return std::string("the photograph did not fit");
            const Decoded d = DecodeForSave(path);
            if (!d.result.ok) return "not opened: " + d.result.error;
            const SaveResult r =
                SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, c.format, true));
            std::string wrong;
            if (Names(mounted) != std::vector<std::string>{name}) wrong += "a file was left; ";
            if (c.fits) {
                if (!r.ok) return wrong + "not saved: " + r.error;
                // A TIFF comes back with the same pixels; a JPEG decodes without damage.
                const Decoded again = DecodeForSave(path);
                if (!again.result.ok ||
                    (c.format == SaveFormat::kTiff && !imaging_test::SamePixels(d, again)))
                    wrong += "the saved file does not read whole: " + again.result.error + "; ";
                return wrong;
            }
            if (r.ok) return wrong + "saved without room";
            if (r.error != "the new file could not be written: the disk is full")
                wrong += "said: " + r.error + "; ";
            if (r.refusedForContent) wrong += "refused for what it holds; ";
            if (ReadBytes(path) != before) wrong += "the photograph changed; ";
            return wrong;
        });
        if (!run.permitted) GTEST_SKIP() << "no private mount permitted (unshare)";
        EXPECT_EQ(run.wrong, "");
    }
}

// ---- the temporary file ----

// A 64 x 48 TIFF with a small XMP packet written at `path`, opened for a save.
Decoded SmallTiffForSave(const std::string& path) {
    WriteTiff(path, 64, 48, PacketOfSize(2000));
    return DecodeForSave(path);
}

// The save's temporary file is opened once, when it is made; everything after goes through
// that descriptor (this binary's open and fopen count every open of its name, one made while
// another descriptor of it is open too).
TEST(CheckedSave, TheTemporaryFileIsOpenedOnceAtItsCreation) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/photo.tif";
    const Decoded d = SmallTiffForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    int opens = 0;
    {
        const sk::test::OpenCount count("photo.tif.sk-");
        const SaveResult r =
            SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, SaveFormat::kTiff));
        ASSERT_TRUE(r.ok) << r.error;
        opens = count.Opens();
    }
    EXPECT_EQ(opens, 1);
}

// A shortage of memory at the first write of a TIFF (libtiff's header, as it opens the file) is
// one like any other: the check at open, which writes into a file in memory, meets it as such,
// and a save says so and leaves the photograph as it was.
TEST(CheckedSave, AShortageAtTheHeaderIsAShortageOfMemory) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/photo.tif";
    const Decoded d = SmallTiffForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    {
        const sk::test::FailingWrite fail(ENOMEM);
        EXPECT_THROW(WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata, d.result.profile),
                     std::bad_alloc);
        EXPECT_TRUE(fail.Failed());
    }
    const Bytes before = ReadBytes(path);
    const sk::test::FailingWrite fail(ENOMEM);
    const SaveResult r =
        SaveFile(path, d.pixels.View(), imaging_test::SaveOptionsFor(d, SaveFormat::kTiff));
    EXPECT_TRUE(fail.Failed());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "not enough memory");
    EXPECT_EQ(ReadBytes(path), before);
}

// exiv2 writes the file anew where its directories do not keep their places: a rewrite shorter
// than the file it was given (here the pixel writer's file with bytes after its end that no
// directory points at) leaves none of that file's bytes after it.
TEST(CheckedSave, ARewriteShorterThanTheFileLeavesNoBytesAfterIt) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/photo.tif";
    const Decoded d = SmallTiffForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    // The pixels alone, as the pixel writer leaves them.
    const std::string pixels = dir.Path() + "/pixels.tif";
    std::filesystem::copy_file(path, pixels);
    SaveOptions noMetadata = imaging_test::SaveOptionsFor(d, SaveFormat::kTiff);
    noMetadata.metadata = nullptr;
    const SaveResult r = SaveFile(pixels, d.pixels.View(), noMetadata);
    ASSERT_TRUE(r.ok) << r.error;
    Bytes whole;
    for (const size_t after : {size_t(0), size_t(64 * 1024)}) {
        SCOPED_TRACE(after);
        Bytes bytes = ReadBytes(pixels);
        bytes.resize(bytes.size() + after, 0x5A);
        const std::string file = dir.Path() + "/new.tif";
        imaging_test::WriteBytes(file, bytes);
        const detail::Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        std::string error;
        ASSERT_TRUE(detail::WriteTiffTags(fd.get(), *d.result.metadata, false, "creator", &error))
            << error;
        if (after == 0) whole = ReadBytes(file);
        EXPECT_TRUE(ReadBytes(file) == whole);
    }
    EXPECT_GT(whole.size(), ReadBytes(pixels).size());
}

// ---- the check at open ----

// What TMPDIR is set to while a check runs, and sets it back.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (had_) {
            ::setenv("TMPDIR", old_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    std::string old_;
    bool had_ = false;
};

// The check gives the same verdict whatever the temporary folder is (missing, not writable, a
// FIFO, a full tmpfs), and leaves the folder as it was: not even a file made and removed again
// (the folder's change time stays).
TEST(CheckedSave, TheCheckAtOpenMakesNoFileAndIsTheSameWhateverTheTemporaryFolder) {
    ScratchDir dir;
    const std::string refused = dir.Path() + "/refused.tif";
    WriteTooManyEntriesForTiff(refused);
    const std::string accepted = dir.Path() + "/accepted.tif";
    WriteTiff(accepted, 40, 30, PacketOfSize(100 * 1000));
    struct Photo {
        std::string path;
        std::string verdict;
    } photos[] = {
        {refused,
         "the manufacturer (Make) of its first directory cannot be written into a TIFF file: its "
         "first directory would have more than 256 entries"},
        {accepted, ""},
    };
    std::vector<Decoded> decoded;
    for (const Photo& p : photos) {
        decoded.push_back(DecodeForSave(p.path));
        ASSERT_TRUE(decoded.back().result.ok) << decoded.back().result.error;
    }
    const auto verdicts = [&] {
        std::string wrong;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const std::string why = WhyNotSavedAs(SaveFormat::kTiff, decoded[i].result.metadata,
                                                  decoded[i].result.profile);
            if (why != photos[i].verdict) wrong += photos[i].path + " gave: " + why + "; ";
        }
        return wrong;
    };
    const std::string plain = dir.Path() + "/tmp";
    const std::string readOnly = dir.Path() + "/read-only";
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkdir(plain.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& folder : {plain, readOnly, fifo, dir.Path() + "/missing"}) {
        SCOPED_TRACE(folder);
        struct stat before {};
        ::stat(folder.c_str(), &before);
        {
            const TemporaryFolder tmp(folder);
            EXPECT_EQ(verdicts(), "");
        }
        struct stat after {};
        ::stat(folder.c_str(), &after);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        if (folder == plain) {
            EXPECT_TRUE(Names(plain).empty());
        }
    }
    // A tmpfs of two pages, filled up.
    const ChildRun run = InPrivateTmpfs(plain, 8192, [&] {
        const int fd = ::open((plain + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        const TemporaryFolder tmp(plain);
        std::string wrong = verdicts();
        if (Names(plain) != std::vector<std::string>{"filler"}) wrong += "a file was left; ";
        return wrong;
    });
    if (!run.permitted) GTEST_SKIP() << "no private mount permitted (unshare)";
    EXPECT_EQ(run.wrong, "");
}

// Under a file-size limit smaller than its metadata (and with SIGXFSZ at its default action,
// which ends a process that writes past the limit), the check's file in memory meets the limit
// as a failed write: the check says nothing of the photograph, and the program lives on.
TEST(CheckedSave, TheCheckAtOpenLivesUnderAFileSizeLimit) {
    ScratchDir dir;
    const std::string path = dir.Path() + "/photo.tif";
    WriteTiff(path, 40, 30, PacketOfSize(100 * 1000));
    const Decoded d = DecodeForSave(path);
    ASSERT_TRUE(d.result.ok) << d.result.error;
    const sk::test::LimitedRun run =
        sk::test::RunUnderFileSizeLimit(16 * 1024, [&](std::string* said) {
            *said = WhyNotSavedAs(SaveFormat::kTiff, d.result.metadata, d.result.profile);
            return 0;
        });
    ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.said, "");
}

}  // namespace
}  // namespace platform::imaging
