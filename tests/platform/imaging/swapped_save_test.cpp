// A photograph's save in a folder that another user may write: the save is done only when the
// photograph's name holds the very file written. Another's object put under the temporary name
// (through the hook before the replace, or during the rename itself: the file-faults library
// linked in, tests/support/file_faults.c) is never renamed over the photograph nor removed, and
// the photograph stays as it was. On a FUSE file system (the same library) the new file is
// compared with the bytes written before it takes the photograph's place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/encoder.h"
#include "platform/system/file_writes.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/file_faults.h"

namespace platform::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using imaging_test::Decoded;
using imaging_test::ReadBytes;

constexpr char kSwapped[] =
    "the new file was replaced by another before it could take the photograph's place";

struct Photo {
    const char* name;
    SaveFormat format;
};
constexpr Photo kPhotos[] = {{"photo.tif", SaveFormat::kTiff}, {"photo.jpg", SaveFormat::kJpeg}};

using sk::test::kPlanted;
using sk::test::Planted;

class SwappedSave : public ::testing::Test {
  protected:
    void SetUp() override {
        other_ = dir_.Path() + "/other";
        std::ofstream(other_) << "another's";
    }

    // Writes the photograph and opens it for a save.
    Decoded Write(const Photo& photo) const {
        const std::string path = Path(photo);
        const bool written =
            photo.format == SaveFormat::kTiff
                ? imaging_test::WriteColourTiff(path, 48, 32)
                : imaging_test::WriteJpeg(path, 48, 32, 3,
                                          [](int x, int y, int c) { return uint8_t(x * y + c); });
        EXPECT_TRUE(written);
        return imaging_test::DecodeForSave(path);
    }

    SaveResult Save(const Photo& photo, const Decoded& d) const {
        return SaveFile(Path(photo), d.pixels.View(),
                        imaging_test::SaveOptionsFor(d, photo.format, true));
    }

    std::string Path(const Photo& photo) const { return dir_.Path() + "/" + photo.name; }

    // What a save of the photograph left beside it: its temporary names and what was moved
    // aside.
    std::vector<fs::path> TakeTheRest(const Photo& photo) const {
        return sk::test::SwapLeftovers(dir_.Path(), photo.name);
    }

    // The start of the names of the photograph's temporary files.
    static std::string TemporaryPrefix(const Photo& photo) {
        std::string prefix = ".";
        prefix.append(photo.name).append(".sk-");
        return prefix;
    }

    // A temporary file of the photograph in the folder, or empty.
    std::string Temporary(const Photo& photo) const {
        for (const auto& e : fs::directory_iterator(dir_.Path())) {
            if (e.path().filename().string().rfind(TemporaryPrefix(photo), 0) == 0)
                return e.path();
        }
        return {};
    }

    // Checks what the failed save left: the photograph as it was, another's object under the
    // temporary name (when `planted`), the file written moved aside, the other file untouched.
    void ExpectLeftAlone(const Photo& photo, const Bytes& before, const SaveResult& r,
                         const Planted* planted) const {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kSwapped);
        EXPECT_FALSE(r.changedOnDisk || r.refusedForContent);
        // (a FIFO is never opened)
        ASSERT_EQ(fs::symlink_status(Path(photo)).type(), fs::file_type::regular);
        EXPECT_EQ(ReadBytes(Path(photo)), before);
        EXPECT_EQ(ReadBytes(other_), Bytes({'a', 'n', 'o', 't', 'h', 'e', 'r', '\'', 's'}));
        size_t aside = 0, others = 0;
        for (const fs::path& path : TakeTheRest(photo)) {
            if (path.string().ends_with(".aside")) {
                ++aside;
            } else if (planted) {
                ++others;
                EXPECT_EQ(fs::symlink_status(path).type(), planted->type) << path;
            }
            fs::remove(path);
        }
        EXPECT_EQ(aside, 1u);
        EXPECT_EQ(others, planted ? 1u : 0u);
    }

    imaging_test::ScratchDir dir_;
    std::string other_;
};

// Swapped between the last write and the replace (the hook's moment): the save stops there.
TEST_F(SwappedSave, ATemporaryNameSwappedBeforeTheReplaceStopsTheSave) {
    for (const Photo& photo : kPhotos) {
        for (const Planted& p : kPlanted) {
            SCOPED_TRACE(std::string(photo.name) + ", " + p.kind);
            const Decoded d = Write(photo);
            ASSERT_TRUE(d.result.ok) << d.result.error;
            const Bytes before = ReadBytes(Path(photo));
            SetBeforeReplaceHook([&](const std::string& target) {
                const std::string name = fs::path(target).filename();
                const Photo saved{name.c_str(), photo.format};
                sk_file_faults_swap(Temporary(saved).c_str(), p.kind, other_.c_str());
            });
            SaveResult r = Save(photo, d);
            ExpectLeftAlone(photo, before, r, &p);
            // Saved under a name that holds no file yet, which stays so.
            const Photo fresh{photo.format == SaveFormat::kTiff ? "new.tif" : "new.jpg",
                              photo.format};
            r = SaveFile(Path(fresh), d.pixels.View(), imaging_test::SaveOptionsFor(d, photo.format));
            SetBeforeReplaceHook(nullptr);
            EXPECT_EQ(r.error, kSwapped);
            EXPECT_FALSE(fs::exists(fs::symlink_status(Path(fresh))));
            for (const fs::path& path : TakeTheRest(fresh)) fs::remove(path);
        }
    }
}

// Swapped during the rename, before or after it: the photograph is put back as it was. A new
// photograph's name that holds another's object afterwards is named so.
TEST_F(SwappedSave, ATemporaryNameSwappedDuringTheRenameLeavesThePhotographAsItWas) {
    for (const Photo& photo : kPhotos) {
        for (const char* when : {"swap-before", "swap-after"}) {
            for (const char* kind : {"symlink", "fifo"}) {
                SCOPED_TRACE(std::string(photo.name) + ", " + when + ", " + kind);
                const Decoded d = Write(photo);
                ASSERT_TRUE(d.result.ok) << d.result.error;
                const Bytes before = ReadBytes(Path(photo));
                SaveResult r;
                {
                    const sk::test::FileFault swap(when, photo.name, kind, other_.c_str());
                    r = Save(photo, d);
                }
                const Planted planted{kind, std::string(kind) == "symlink"
                                                ? fs::file_type::symlink
                                                : fs::file_type::fifo};
                ExpectLeftAlone(photo, before, r, &planted);

                // Saved under a name that holds no file yet.
                const Photo fresh{photo.format == SaveFormat::kTiff ? "new.tif" : "new.jpg",
                                  photo.format};
                {
                    const sk::test::FileFault swap(when, fresh.name, kind, other_.c_str());
                    r = SaveFile(Path(fresh), d.pixels.View(),
                                 imaging_test::SaveOptionsFor(d, photo.format));
                }
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error,
                          std::string(kSwapped) + ": the photograph's name now holds another file");
                EXPECT_EQ(fs::symlink_status(Path(fresh)).type(), planted.type);
                fs::remove(Path(fresh));
                for (const fs::path& path : TakeTheRest(fresh)) fs::remove(path);
            }
        }
    }
    // Untouched, the save is done, and the photograph's name holds the file written.
    for (const Photo& photo : kPhotos) {
        const Decoded d = Write(photo);
        const SaveResult r = Save(photo, d);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.stamp.valid);
        EXPECT_TRUE(imaging_test::DecodeForSave(Path(photo)).result.ok);
        EXPECT_TRUE(TakeTheRest(photo).empty());
    }
}

// On a FUSE file system the new file is compared with the bytes written, a JPEG's among them
// (its encoder writes through checked writes): one that the file system stored otherwise, or
// whose bytes memory ran out keeping, is not saved, and leaves the photograph as it was and
// nothing beside it; one that reads old bytes through the descriptor written, before the sync and
// after it (as fusefat 0.1a does), is saved byte for byte as elsewhere.
TEST_F(SwappedSave, OnFuseTheNewFileIsComparedWithTheBytesWritten) {
    const struct {
        const char* fault;
        const char* error;  // nullptr: saved
    } cases[] = {
        {"fuse-stale", nullptr},
        {"fuse-garbles", platform::kStoredOtherwise},
        {"fuse-short", "not enough memory"},
    };
    for (const Photo& photo : kPhotos) {
        const Decoded d = Write(photo);
        ASSERT_TRUE(d.result.ok) << d.result.error;
        const auto save = [&] {
            return SaveFile(Path(photo), d.pixels.View(),
                            imaging_test::SaveOptionsFor(d, photo.format));
        };
        ASSERT_TRUE(save().ok);
        const Bytes saved = ReadBytes(Path(photo));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(photo.name) + ", " + c.fault);
            imaging_test::WriteBytes(Path(photo), {'o', 'l', 'd'});
            SaveResult r;
            {
                const sk::test::FileFault fault(c.fault, photo.name);
                r = save();
            }
            if (!c.error) {
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_EQ(ReadBytes(Path(photo)), saved);
            } else {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error, c.error);
                EXPECT_FALSE(r.changedOnDisk || r.refusedForContent);
                EXPECT_EQ(ReadBytes(Path(photo)), Bytes({'o', 'l', 'd'}));
            }
            EXPECT_TRUE(TakeTheRest(photo).empty());
        }
    }
}

}  // namespace
}  // namespace platform::imaging
