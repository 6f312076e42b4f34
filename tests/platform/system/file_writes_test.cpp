// Writes through a temporary file where another user may write the folder: the temporary file is
// made only under a name nobody holds, and the write is done only once the target's name holds
// the very file written. The swaps are made by the file-faults library linked in
// (tests/support/file_faults.c), as another user would make them around the rename.
#include "platform/system/file_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/system/unfinished_writes.h"
#include "tests/platform/system/target_folder.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;

namespace {

// While above 0, the random bytes this program asks for are zeros, one request fewer each time
// (MakeTemporary's first name is then ".<name>.sk-AAAAAA").
int g_zeroRequests = 0;

}  // namespace

// This program's getrandom: the C library's call, or zeros while asked for.
extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
    if (g_zeroRequests > 0) {
        --g_zeroRequests;
        std::memset(buffer, 0, size);
        return static_cast<ssize_t>(size);
    }
    return ::syscall(SYS_getrandom, buffer, size, flags);
}

namespace {

class FileWrites : public TargetFolder {
  protected:
    void SetUp() override {
        TargetFolder::SetUp();
        other_ = dir_ + "/other";
        std::ofstream(other_) << "another's";
    }

    // What the file at `path` holds (a FIFO is never opened).
    static std::string Read(const std::string& path) {
        if (!fs::is_regular_file(path)) return "(no regular file)";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Writes "new" through a temporary file; the reason of a failure in `why`.
    bool WriteNew(bool keepNewcomer, std::string* why, bool* targetGiven) const {
        return platform::WriteThroughTemporary(
            target_, 0600, keepNewcomer,
            [](int fd) { return platform::WriteAll(fd, "new", 3) ? std::string() : "failed"; }, why,
            targetGiven);
    }

    // Checks what a swap around a write left beside the target, and removes it: the file moved
    // aside (holding `aside`), and `others` objects of the type `planted` under temporary names.
    void TakeLeftovers(const std::string& aside, fs::file_type planted, size_t others) const {
        size_t asides = 0, planteds = 0;
        for (const fs::path& path :
             sk::test::SwapLeftovers(dir_, fs::path(target_).filename().string())) {
            if (path.filename().string().ends_with(".aside")) {
                ++asides;
                EXPECT_EQ(Read(path), aside);
            } else {
                ++planteds;
                EXPECT_EQ(fs::symlink_status(path).type(), planted) << path;
            }
            fs::remove(path);
        }
        EXPECT_EQ(asides, 1u);
        EXPECT_EQ(planteds, others);
    }

    std::string other_;
};

using sk::test::kPlanted;
using sk::test::Planted;

// Another user swaps the temporary name for an object of theirs during the rename (before it,
// or takes the target's name right after it). An existing target is put back as it was and the
// write fails as swapped; a target that was not there is named as holding another file now.
// Another's object is never removed, and the write is never done.
TEST_F(FileWrites, AWriteIsDoneOnlyWhenTheTargetsNameHoldsTheFileWritten) {
    const std::string name = fs::path(target_).filename();
    const std::string swapped =
        "the new file was replaced by another before it could take the file's place";
    for (const char* when : {"swap-before", "swap-after"}) {
        for (const int existed : {1, 0}) {
            for (const bool keepNewcomer : {false, true}) {
                for (const Planted& p : kPlanted) {
                    SCOPED_TRACE(std::string(when) + ", " + p.kind +
                                 (existed ? ", over a file" : ", a new file") +
                                 (keepNewcomer ? ", never over one made since" : ""));
                    fs::remove(target_);
                    if (existed) std::ofstream(target_) << "old";
                    std::string why;
                    bool given = !existed;
                    {
                        const sk::test::FileFault swap(when, name.c_str(), p.kind, other_.c_str());
                        EXPECT_FALSE(WriteNew(keepNewcomer, &why, &given));
                    }
                    if (existed) {
                        EXPECT_EQ(why, swapped);
                        EXPECT_FALSE(given);
                        EXPECT_EQ(fs::symlink_status(target_).type(), fs::file_type::regular);
                        EXPECT_EQ(Read(target_), "old");
                    } else {
                        EXPECT_EQ(why, swapped + ": the file's name now holds another file");
                        EXPECT_TRUE(given);
                        EXPECT_EQ(fs::symlink_status(target_).type(), p.type);
                    }
                    EXPECT_EQ(Read(other_), "another's");
                    // The file written is where it was moved aside; another's object under the
                    // temporary name (when the old file went back) stays.
                    TakeLeftovers("new", p.type, size_t(existed));
                }
            }
        }
    }
    // Untouched, the same write is done.
    fs::remove(target_);
    std::string why;
    bool given = true;
    EXPECT_TRUE(WriteNew(false, &why, &given)) << why;
    EXPECT_FALSE(given);
    EXPECT_EQ(Read(target_), "new");
}

// On a file system that can neither exchange two names nor refuse to replace one in a rename (a
// hard link stands in for the latter; where hard links are refused too, as on FAT and exFAT, a
// rename over an empty file that first took the name), nothing can be put back: a target's name
// that holds another's object after the rename is named so. Untouched, the writes are done and
// leave nothing else behind; a file made under the name meanwhile is never replaced.
TEST_F(FileWrites, WithoutRenameFlagsATargetNameThatHoldsAnotherFileIsNamed) {
    const std::string name = fs::path(target_).filename();
    sk_file_faults_plain_renames(1);
    for (const int linkRefused : {0, EPERM, ENOSYS, EOPNOTSUPP}) {
        const sk::test::RefusedCalls refuse(0, linkRefused, 0);
        for (const char* when : {"swap-before", "swap-after"}) {
            for (const int existed : {1, 0}) {
                for (const bool keepNewcomer : {false, true}) {
                    SCOPED_TRACE(std::string(when) + (existed ? ", over a file" : ", a new file") +
                                 (keepNewcomer ? ", never over one made since" : "") +
                                 ", link refused with " + std::to_string(linkRefused));
                    fs::remove(target_);
                    if (existed) std::ofstream(target_) << "old";
                    std::string why;
                    bool given = false;
                    {
                        const sk::test::FileFault swap(when, name.c_str(), "symlink",
                                                       other_.c_str());
                        EXPECT_FALSE(WriteNew(keepNewcomer, &why, &given));
                    }
                    EXPECT_EQ(why,
                              "the new file was replaced by another before it could take the "
                              "file's place: the file's name now holds another file");
                    EXPECT_TRUE(given);
                    EXPECT_EQ(fs::symlink_status(target_).type(), fs::file_type::symlink);
                    EXPECT_EQ(Read(other_), "another's");
                    // The file written is only where it was moved aside.
                    for (const fs::path& path : sk::test::SwapLeftovers(dir_, name)) {
                        if (path.filename().string().ends_with(".aside"))
                            EXPECT_EQ(Read(path), "new");
                        else
                            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::symlink);
                        fs::remove(path);
                    }
                }
            }
        }
        SCOPED_TRACE("link refused with " + std::to_string(linkRefused));
        const sk::test::FileFault armed("", name.c_str());
        for (const bool keepNewcomer : {false, true}) {
            fs::remove(target_);
            std::string why;
            EXPECT_TRUE(WriteNew(keepNewcomer, &why, nullptr)) << why;
            EXPECT_TRUE(WriteNew(keepNewcomer, &why, nullptr)) << why;
            EXPECT_EQ(Read(target_), "new");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
        }
        // A file made under the name while the new one was written stays.
        fs::remove(target_);
        std::string why;
        EXPECT_FALSE(platform::WriteThroughTemporary(
            target_, 0600, true,
            [&](int fd) {
                std::ofstream(target_) << "newcomer";
                return platform::WriteAll(fd, "new", 3) ? std::string() : "failed";
            },
            &why));
        EXPECT_EQ(why, "the new file could not replace the old one: File exists");
        EXPECT_EQ(Read(target_), "newcomer");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    }
    sk_file_faults_plain_renames(0);
}

// A temporary name left holding nothing (the file written moved away by another before the
// replace, during the rename, or right after it) is named so, not as replaced by another. An
// old file whose name is left empty goes back to it where the exchange was made.
TEST_F(FileWrites, ANewFileMovedAwayIsNamedRemoved) {
    const std::string name = fs::path(target_).filename();
    const std::string removed = "the new file was removed before it could take the file's place";
    const struct Case {
        const char* when;  // nullptr: moved away before the replace
        bool existed, keepNewcomer, plain;
        std::string why, left;  // the target after the write ("": none)
    } cases[] = {
        {nullptr, true, false, false, removed, "old"},
        {nullptr, false, true, false, removed, ""},
        {"swap-before", true, false, false, removed, "old"},
        {"swap-before", false, false, false, removed, ""},
        {"swap-before", false, true, false, removed, ""},
        {"swap-before", true, false, true, removed, "old"},
        {"swap-before", false, true, true, removed, ""},
        {"swap-after", true, false, false, removed, "old"},
        {"swap-after", false, false, false, removed + ": the file's name now holds no file", ""},
        {"swap-after", false, true, false, removed + ": the file's name now holds no file", ""},
        {"swap-after", true, false, true, removed + ": the file's name now holds no file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.when ? c.when : "before the replace") +
                     (c.existed ? ", over a file" : ", a new file") +
                     (c.keepNewcomer ? ", never over one made since" : "") +
                     (c.plain ? ", without rename flags" : ""));
        fs::remove(target_);
        if (c.existed) std::ofstream(target_) << "old";
        sk_file_faults_plain_renames(c.plain);
        std::string why;
        bool given = false;
        bool written;
        {
            const sk::test::FileFault swap(c.when ? c.when : "", name.c_str(), "none");
            written = platform::WriteThroughTemporary(
                target_, 0600, c.keepNewcomer,
                [&](int fd) {
                    if (!c.when) {
                        for (const fs::path& path : sk::test::SwapLeftovers(dir_, name))
                            sk_file_faults_swap(path.c_str(), "none", "");
                    }
                    return platform::WriteAll(fd, "new", 3) ? std::string() : "failed";
                },
                &why, &given);
        }
        sk_file_faults_plain_renames(0);
        EXPECT_FALSE(written);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(given, c.why != removed);
        if (c.left.empty())
            EXPECT_FALSE(fs::exists(fs::symlink_status(target_)));
        else
            EXPECT_EQ(Read(target_), c.left);
        // Only the file written is left, where it was moved.
        TakeLeftovers("new", fs::file_type::none, 0);
    }
}

// The name the old file is under after the exchange is removed only while it holds that file:
// another's object put there right after the exchange stays, and the write is done.
TEST_F(FileWrites, AnObjectPutUnderTheTemporaryNameAfterTheExchangeStays) {
    const std::string name = fs::path(target_).filename();
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.kind);
        std::ofstream(target_) << "old";
        std::string why;
        {
            const sk::test::FileFault swap("swap-old-after", name.c_str(), p.kind, other_.c_str());
            EXPECT_TRUE(WriteNew(false, &why, nullptr)) << why;
        }
        EXPECT_EQ(Read(target_), "new");
        EXPECT_EQ(Read(other_), "another's");
        // The old file where it was moved aside, another's object in its place.
        TakeLeftovers("old", p.type, 1);
    }
}

// Where the exchange of two names is refused (a file system or a system-call filter without
// it), a plain rename replaces the file, with the same checks: untouched, the write is done; a
// target's name that holds another's object after the rename is named so. A failure that any
// rename there meets is named by its cause, the target left as it was.
TEST_F(FileWrites, AnExchangeRefusedIsFollowedByAPlainRename) {
    const std::string name = fs::path(target_).filename();
    for (const int refused : {EOPNOTSUPP, EPERM, EINVAL, ENOSYS, EXDEV}) {
        SCOPED_TRACE(std::strerror(refused));
        const sk::test::RefusedCalls refuse(refused, 0, 0);
        std::ofstream(target_) << "old";
        std::string why;
        EXPECT_TRUE(WriteNew(false, &why, nullptr)) << why;
        EXPECT_EQ(Read(target_), "new");
        bool given = false;
        {
            const sk::test::FileFault swap("swap-before", name.c_str(), "symlink", other_.c_str());
            EXPECT_FALSE(WriteNew(false, &why, &given));
        }
        EXPECT_EQ(why,
                  "the new file was replaced by another before it could take the file's place: "
                  "the file's name now holds another file");
        EXPECT_TRUE(given);
        EXPECT_EQ(fs::symlink_status(target_).type(), fs::file_type::symlink);
        EXPECT_EQ(Read(other_), "another's");
        for (const fs::path& path : sk::test::SwapLeftovers(dir_, name)) fs::remove(path);
        fs::remove(target_);
    }
    for (const int failure : {EACCES, EROFS, ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(std::strerror(failure));
        const sk::test::RefusedCalls refuse(failure, 0, 0);
        std::ofstream(target_) << "old";
        std::string why;
        EXPECT_FALSE(WriteNew(false, &why, nullptr));
        EXPECT_EQ(why,
                  "the new file could not replace the old one: " + platform::WriteFailure(failure));
        EXPECT_EQ(Read(target_), "old");
        EXPECT_TRUE(sk::test::SwapLeftovers(dir_, name).empty());
    }
}

// A mode that is already right is not set again, so that a file system that cannot set modes
// (FAT through FUSE) takes the write; one that must change and cannot is named by its cause.
TEST_F(FileWrites, AModeAlreadyRightIsNotSetAgain) {
    const std::string name = fs::path(target_).filename();
    const sk::test::FileFault armed("", name.c_str());
    for (const int refused : {ENOSYS, EPERM}) {
        SCOPED_TRACE(std::strerror(refused));
        const sk::test::RefusedCalls refuse(0, 0, refused);
        std::ofstream(target_) << "old";
        fs::permissions(target_, fs::perms(0600));
        std::string why;
        EXPECT_TRUE(WriteNew(false, &why, nullptr)) << why;
        EXPECT_EQ(Read(target_), "new");
        fs::permissions(target_, fs::perms(0640));
        EXPECT_FALSE(WriteNew(false, &why, nullptr));
        EXPECT_EQ(why, std::string("the permissions could not be kept: ") + std::strerror(refused));
        EXPECT_EQ(Read(target_), "new");
        EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0640));
        EXPECT_TRUE(sk::test::SwapLeftovers(dir_, name).empty());
    }
}

// On a FUSE file system the new file (a settings file, a preset) is compared with the bytes
// written before it takes the target's place: one that the file system stored otherwise, or
// whose bytes memory ran out keeping, is refused and leaves the target as it was and nothing
// beside it; one that reads old bytes through the descriptor written, before the sync and after
// it (as fusefat 0.1a does), is written.
TEST_F(FileWrites, OnFuseANewFileIsComparedWithTheBytesWritten) {
    const std::string name = fs::path(target_).filename();
    const struct {
        const char* fault;
        const char* why;  // nullptr: written
    } cases[] = {
        {"fuse", nullptr},
        {"fuse-stale", nullptr},
        {"fuse-garbles", platform::kStoredOtherwise},
        {"fuse-short", "not enough memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::ofstream(target_) << "old";
        std::string why;
        bool written;
        {
            const sk::test::FileFault fault(c.fault, name.c_str());
            written = WriteNew(false, &why, nullptr);
        }
        EXPECT_EQ(written, !c.why) << why;
        EXPECT_EQ(why, c.why ? c.why : "");
        EXPECT_EQ(Read(target_), c.why ? "old" : "new");
        EXPECT_TRUE(sk::test::SwapLeftovers(dir_, name).empty());
    }
}

// A write that fails removes its temporary file, but not another's object put under its name.
TEST_F(FileWrites, AFailedWriteRemovesNoObjectOfAnothersUnderItsName) {
    const std::string prefix = dir_ + "/.Preferences.xml.sk-";
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.kind);
        std::string temp, why;
        EXPECT_FALSE(platform::WriteThroughTemporary(
            target_, 0600, false,
            [&](int) {
                for (const auto& e : fs::directory_iterator(dir_)) {
                    if (e.path().string().starts_with(prefix)) temp = e.path();
                }
                sk_file_faults_swap(temp.c_str(), p.kind, other_.c_str());
                return std::string("failed");
            },
            &why));
        EXPECT_EQ(why, "failed");
        EXPECT_EQ(fs::symlink_status(temp).type(), p.type);
        EXPECT_EQ(Read(target_), "old");
        EXPECT_EQ(Read(other_), "another's");
        fs::remove(temp);
        fs::remove(temp + ".aside");
    }
}

// A temporary file is made only under a name nobody holds: a name already taken (by a file, a
// link to another file, a FIFO) is passed over for another, and what holds it is not opened.
TEST_F(FileWrites, ATemporaryFileIsMadeOnlyUnderAFreeName) {
    const std::string taken = dir_ + "/.Preferences.xml.sk-AAAAAA";
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.kind);
        if (std::strcmp(p.kind, "symlink") == 0) {
            fs::create_symlink(other_, taken);
        } else if (std::strcmp(p.kind, "hardlink") == 0) {
            fs::create_hard_link(other_, taken);
        } else if (std::strcmp(p.kind, "fifo") == 0) {
            ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0);
        } else {
            std::ofstream(taken) << "another's";
        }
        std::string temp = platform::TemporaryPattern(target_);
        int entry = -1;
        g_zeroRequests = 1;
        const int fd = platform::MakeTemporary(temp, 0600, &entry);
        g_zeroRequests = 0;
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_NE(temp, taken);
        EXPECT_TRUE(platform::WriteAll(fd, "new", 3));
        ::close(fd);
        EXPECT_EQ(Read(temp), "new");
        EXPECT_EQ(Read(other_), "another's");
        EXPECT_EQ(fs::symlink_status(taken).type(), p.type);
        ::unlink(temp.c_str());
        platform::ForgetTemporary(entry);
        fs::remove(taken);
    }
}

}  // namespace
