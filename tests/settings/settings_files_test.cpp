#include "platform/system/file_writes.h"
#include "platform/system/unfinished_writes.h"
#include "settings/generic_file.h"
#include "settings_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace {

using GenericFileTest = SettingsFolderTest;

TEST_F(GenericFileTest, SetPathCreatesTheFolderChain) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"Preferences", u"xml"));
    EXPECT_EQ(N(file.GetPath()), Settings() + "/Preferences.xml");
    EXPECT_TRUE(std::filesystem::is_directory(Settings()));
    CGenericFile again;
    EXPECT_TRUE(again.SetPath(u"Settings"));
    EXPECT_EQ(N(again.GetPath()), Settings());

    CGenericFile system;
    ASSERT_TRUE(system.SetPath(u"System", u"rtdcl", u"sks"));
    EXPECT_EQ(N(system.GetPath()), root_ + "/config/Kestrivane/SK4/4.0/System/rtdcl.sks");
    CGenericFile old;
    ASSERT_TRUE(old.SetPath(u"Settings", nullptr, nullptr, u"Kestrivane", u"SK3", u"3.0"));
    EXPECT_EQ(N(old.GetPath()), root_ + "/config/Kestrivane/SK3/3.0/Settings");
}

TEST_F(GenericFileTest, SetPathFailuresLeaveThePath) {
    CGenericFile file;
    file.AssignPath(u"/keep");
    EXPECT_FALSE(file.SetPath(nullptr));
    EXPECT_FALSE(file.SetPath(u"../../etc"));
    WriteBytes(root_ + "/config/Kestrivane/SK4/4.0/Blocked", "a file, not a folder");
    EXPECT_FALSE(file.SetPath(u"Blocked"));
    EXPECT_EQ(file.GetPath(), u"/keep");
}

TEST_F(GenericFileTest, NamesAndExtensions) {
    CGenericFile file;
    file.AssignPath(u"/a/");
    file.SetName(u"b");
    file.SetExtension(u"xml");
    EXPECT_EQ(file.GetPath(), u"/a/b.xml");
    file.AssignPath(u"/a");
    file.SetName(u"b");
    EXPECT_EQ(file.GetPath(), u"/a/b");
    CGenericFile empty;
    empty.SetName(u"x");
    EXPECT_EQ(empty.GetPath(), u"x");
}

TEST_F(GenericFileTest, WriteIsUtf16WithoutBomAndReadsBack) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"T", u"xml"));
    const std::u16string text = u"<a>\u00e9\U0001F600</a>";
    ASSERT_TRUE(file.WriteText(text));
    EXPECT_EQ(ReadBytes(N(file.GetPath())), Utf16Bytes(text));
    std::u16string back;
    ASSERT_TRUE(file.ReadText16(back));
    EXPECT_EQ(back, text);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings()), {}), 1);
}

TEST_F(GenericFileTest, ReadersStopAtZeroAndDropOddByte) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"R", u"bin"));
    WriteBytes(N(file.GetPath()), std::string("a\0b\0c\0d", 7));
    std::u16string text = u"old";
    ASSERT_TRUE(file.ReadText16(text));
    EXPECT_EQ(text, u"abc");
    WriteBytes(N(file.GetPath()), std::string("a\0\0\0c\0", 6));
    ASSERT_TRUE(file.ReadText16(text));
    EXPECT_EQ(text, u"a");
    WriteBytes(N(file.GetPath()), std::string("ab\0cd\xe9", 6));
    ASSERT_TRUE(file.ReadText8(text));
    EXPECT_EQ(text, u"ab");

    CGenericFile missing;
    missing.AssignPath(U(Settings() + "/none.xml"));
    text = u"unchanged";
    EXPECT_FALSE(missing.ReadText16(text));
    EXPECT_FALSE(missing.ReadText8(text));
    EXPECT_EQ(text, u"unchanged");
    CGenericFile folder;
    folder.AssignPath(U(Settings()));
    EXPECT_FALSE(folder.ReadText16(text));
}

TEST_F(GenericFileTest, FailedWriteKeepsThePreviousFile) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"Keep", u"xml"));
    ASSERT_TRUE(file.WriteText(u"first"));
    ::chmod(N(file.GetPath()).c_str(), 0640);
    ASSERT_TRUE(file.WriteText(u"second"));
    struct stat st {};
    ::stat(N(file.GetPath()).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions kept across the replace

    if (::geteuid() != 0) {
        // A folder that cannot take the temporary file: the write fails and changes nothing.
        ::chmod(Settings().c_str(), 0500);
        EXPECT_FALSE(file.WriteText(u"third"));
        ::chmod(Settings().c_str(), 0700);
        std::u16string text;
        ASSERT_TRUE(file.ReadText16(text));
        EXPECT_EQ(text, u"second");
    }
    // A failed rename leaves no temporary file behind.
    std::filesystem::create_directory(Settings() + "/Dir.xml");
    CGenericFile blocked;
    blocked.AssignPath(U(Settings() + "/Dir.xml"));
    EXPECT_FALSE(blocked.WriteText(u"x"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings()), {}), 2);

    CGenericFile nowhere;
    nowhere.AssignPath(U(root_ + "/missing/folder/x.xml"));
    EXPECT_FALSE(nowhere.WriteText(u"x"));
}

// A write's temporary file is "." + the target's name + ".sk-" + six letters or digits. Those
// that a write killed half-way left go at the next write of the same file; one that a running
// write holds stays, and so does everything else: the user's own copies, whatever their names,
// a file of another user, a folder, a link and the file it leads to.
TEST_F(GenericFileTest, AWriteRemovesOnlyTheTemporaryFilesOfEarlierWrites) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"LastUsed", u"xml"));
    const std::string path = N(file.GetPath());
    const std::string dir = Settings() + "/";
    const bool root = ::geteuid() == 0;
    enum Kind { kFile, kHeld, kOtherUser, kFolder, kLink };
    const struct Row {
        std::string name;
        Kind kind;
        bool removed;
    } rows[] = {
        // What killed writes of this file leave.
        {".LastUsed.xml.sk-Ab3xYz", kFile, true},
        {".LastUsed.xml.sk-000000", kFile, true},
        // A write in progress in another process.
        {".LastUsed.xml.sk-Q1w2E3", kHeld, false},
        // The user's own files beside it.
        {"LastUsed.xml.backup", kFile, false},
        {"LastUsed.xml.copy01", kFile, false},
        {"LastUsed.xml.XXXXXX", kFile, false},
        {"LastUsed.xml.Ab3xYz", kFile, false},  // what writes of an earlier build left
        {"LastUsed.xml.old", kFile, false},
        {"LastUsed.xml.unreadable-20260101-120000", kFile, false},
        {"Preferences.xml.backup", kFile, false},
        {"LastUsed.xml.sk-Ab3xYz", kFile, false},
        {".LastUsed.xml.sk-toolong", kFile, false},
        {".LastUsed.xml.sk-abcde", kFile, false},
        {".LastUsed.xml.sk-ab_cde", kFile, false},
        {".LastUsed.xml.sk-Ab3x\xc3\xa9", kFile, false},
        {".LastUsed.xmlx.sk-Ab3xYz", kFile, false},
        {"x.LastUsed.xml.sk-Ab3xYz", kFile, false},
        // Of another file: goes at that file's own write.
        {".Preferences.xml.sk-Ab3xYz", kFile, false},
        // Names of the form that are not this user's regular files.
        {".LastUsed.xml.sk-Other1", kOtherUser, false},
        {".LastUsed.xml.sk-Folder", kFolder, false},
        {".LastUsed.xml.sk-Link01", kLink, false},
    };
    // Only root can give a file to another user: others leave that row out.
    const auto made = [root](const Row& row) { return root || row.kind != kOtherUser; };
    WriteBytes(dir + "linked", "kept");
    int lock = -1;
    for (const Row& row : rows) {
        if (!made(row)) continue;
        const std::string at = dir + row.name;
        switch (row.kind) {
            case kFolder:
                ASSERT_TRUE(std::filesystem::create_directory(at));
                break;
            case kLink:
                std::filesystem::create_symlink(dir + "linked", at);
                break;
            default:
                WriteBytes(at, "partial");
        }
        if (row.kind == kHeld) {
            lock = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        }
        if (row.kind == kOtherUser) {
            ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
        }
    }

    ASSERT_TRUE(file.WriteText(u"new"));
    ::close(lock);
    for (const Row& row : rows) {
        if (!made(row)) continue;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir + row.name)),
                  !row.removed)
            << row.name;
    }
    EXPECT_EQ(ReadBytes(dir + "linked"), "kept");
    // The write itself leaves nothing beside the file.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Settings()))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected{"LastUsed.xml", "linked"};
    for (const Row& row : rows)
        if (made(row) && !row.removed) expected.insert(row.name);
    EXPECT_EQ(left, expected);
}

// The temporary file of a write is in the new form, in the target's folder, and shortened to the
// folder's name limit however long the target's name is; it never ends in a preset's extension.
TEST_F(GenericFileTest, TemporaryNamesCarryTheMarkAndFitTheFolder) {
    ASSERT_TRUE(std::filesystem::create_directories(Settings()));
    EXPECT_EQ(platform::TemporaryPattern(Settings() + "/Preferences.xml"),
              Settings() + "/.Preferences.xml.sk-XXXXXX");
    EXPECT_EQ(platform::TemporaryPattern("Warm.xml"), ".Warm.xml.sk-XXXXXX");
    const std::string longName = std::string(251, 'n') + ".xml";
    const std::string pattern = platform::TemporaryPattern(Settings() + "/" + longName);
    EXPECT_EQ(pattern, Settings() + "/." + std::string(244, 'n') + ".sk-XXXXXX");

    // A preset of a name as long as the folder takes is written and listed; no temporary file
    // is ever listed as a preset.
    CGenericFile file;
    file.AssignPath(U(Settings() + "/" + longName));
    ASSERT_TRUE(file.WriteText(u"x")) << file.LastError();
    WriteBytes(Settings() + "/.Warm.xml.sk-Ab3xml", "a killed write");
    CGenericFile folder;
    folder.AssignPath(U(Settings()));
    std::vector<std::u16string> list;
    folder.ListFiles(list, u"xml");
    EXPECT_EQ(list, std::vector<std::u16string>{file.GetPath()});
}

// A write through a symbolic link replaces the file the link names, at the end of every link on
// the way (a link to a folder has none); anything that is not a link is written as it is named.
// A new temporary file gets the mode the umask leaves, with a name of the temporary form.
TEST_F(GenericFileTest, WritesFollowLinksToTheFileTheyName) {
    const std::string dir = root_ + "/links";
    WriteBytes(dir + "/real/file.xml", "x");
    std::filesystem::create_symlink("real/file.xml", dir + "/one.xml");
    std::filesystem::create_symlink(dir + "/one.xml", dir + "/two.xml");
    std::filesystem::create_symlink("real/missing.xml", dir + "/dangling.xml");
    std::filesystem::create_symlink("loop.xml", dir + "/loop.xml");
    std::filesystem::create_symlink("real", dir + "/folder.xml");
    const struct Case {
        std::string path, target, why;
    } cases[] = {
        {dir + "/real/file.xml", dir + "/real/file.xml", ""},
        {dir + "/new.xml", dir + "/new.xml", ""},
        {dir + "/one.xml", dir + "/real/file.xml", ""},
        {dir + "/two.xml", dir + "/real/file.xml", ""},
        {dir + "/dangling.xml", "", "it is a symbolic link that names no file"},
        {dir + "/loop.xml", "",
         "it is a symbolic link that cannot be followed: Too many levels of symbolic links"},
        {dir + "/folder.xml", "", "it is a symbolic link to a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_EQ(platform::WriteTarget(c.path, &why), c.target);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(platform::FolderOf(dir + "/one.xml"), dir);
    EXPECT_EQ(platform::FolderOf("/one.xml"), "/");
    EXPECT_EQ(platform::FolderOf("one.xml"), ".");

    std::string temp = platform::TemporaryPattern(dir + "/new.xml");
    const mode_t previous = ::umask(027);
    int entry = -1;
    const int fd = platform::MakeTemporary(temp, 0666, &entry);
    ::umask(previous);
    ASSERT_GE(fd, 0);
    ::close(fd);
    platform::ForgetTemporary(entry);
    EXPECT_EQ(temp.rfind(dir + "/.new.xml.sk-", 0), 0u);
    EXPECT_NE(temp.substr(temp.size() - 6), "XXXXXX");
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A temporary file it made counts as the leftover of a killed write.
    platform::RemoveLeftoverTemporaries(dir + "/new.xml");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// A child process that opens a FIFO for writing and exits as soon as the open returns, which it
// does only once a reader opens the FIFO.
class FifoWriter {
  public:
    explicit FifoWriter(std::string fifo) : fifo_(std::move(fifo)) {
        pid_ = ::fork();
        if (pid_ == 0) _exit(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    ~FifoWriter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Whether the child sleeps in its open of the FIFO. A reader's open wakes it inside that
    // very open (the child is runnable from then on, whether or not it has run yet), so a
    // child asleep in open() after a call was never let go by the call: no timing is involved.
    bool Blocked() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(") ");
        if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'S')
            return false;
        // The system call it sleeps in; a system without that file is taken at the state alone
        // (the child does nothing else that sleeps).
        std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        if (!(call >> number)) return true;
#ifdef SYS_open
        if (number == SYS_open) return true;
#endif
        return number == SYS_openat;
    }

    // Waits (generously, as on a loaded machine) for the child to sleep in its open.
    bool WaitUntilBlocked() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!Blocked()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Opens the FIFO for reading, which lets the child go on; its exit status, or -1 when it did
    // not end in a minute.
    int Release() {
        const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (reader >= 0) ::close(reader);
        if (ended != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string fifo_;
    pid_t pid_ = -1;
};

// A FIFO in a settings file's place, named directly or through a link, is never opened, not
// even to compare its bytes with a write's: a writer waiting on it stays waiting.
TEST_F(GenericFileTest, AFifoInTheFilesPlaceIsNotOpened) {
    ASSERT_TRUE(std::filesystem::create_directories(Settings()));
    const std::string fifo = Settings() + "/Preferences.xml";
    const std::string link = Settings() + "/LastUsed.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, link);
    FifoWriter writer(fifo);
    ASSERT_TRUE(writer.WaitUntilBlocked());
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::FileHolds(path, ""));
        EXPECT_TRUE(writer.Blocked());
    }
    CGenericFile file;
    file.AssignPath(U(fifo));
    EXPECT_FALSE(file.WriteText(u""));
    EXPECT_EQ(file.LastError(), "a file that is not a regular file has its name");
    EXPECT_TRUE(writer.Blocked());
    EXPECT_EQ(writer.Release(), 0);
}

TEST_F(GenericFileTest, ListFilesAndDelete) {
    CGenericFile folder;
    ASSERT_TRUE(folder.SetPath(u"Settings"));
    for (const char* name : {"Preferences.xml", "LastUsed.xml", "b.cgs", "c.txt", "dxml"})
        WriteBytes(Settings() + "/" + name, "x");
    std::filesystem::create_directory(Settings() + "/sub.xml");
    std::vector<std::u16string> list{u"existing"};
    folder.ListFiles(list, u"xml");
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list, (std::vector<std::u16string>{u"existing", U(Settings() + "/LastUsed.xml"),
                                                 U(Settings() + "/Preferences.xml")}));
    CGenericFile none;
    none.AssignPath(U(root_ + "/absent"));
    std::vector<std::u16string> empty;
    none.ListFiles(empty, u"xml");
    EXPECT_TRUE(empty.empty());

    CGenericFile nothing;
    EXPECT_FALSE(nothing.Delete());
    EXPECT_FALSE(folder.Delete(U(Settings() + "/sub.xml")));  // folders are never deleted
    EXPECT_TRUE(folder.Delete(U(Settings() + "/b.cgs")));
    EXPECT_FALSE(folder.Delete(U(Settings() + "/b.cgs")));
    EXPECT_TRUE(std::filesystem::exists(Settings()));
}

TEST_F(GenericFileTest, DefaultFolderFollowsXdgConfigHome) {
    SetApplicationDataFolder(u"");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
    EXPECT_EQ(N(ApplicationDataFolder()), root_ + "/xdg");
    if (saved)
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    SetApplicationDataFolder(U(root_ + "/config"));
}

}  // namespace
