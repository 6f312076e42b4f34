#include "settings/generic_file.h"
#include "settings_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The temporary files that a write killed half-way left beside the file go at its next write;
// one that a running write holds, and every other name, stay.
TEST_F(GenericFileTest, AWriteRemovesTheTemporaryFilesOfEarlierWrites) {
    CGenericFile file;
    ASSERT_TRUE(file.SetPath(u"Settings", u"LastUsed", u"xml"));
    const std::string path = N(file.GetPath());
    const std::string left = path + ".Ab3xYz", held = path + ".Q1w2E3";
    const std::string kept[] = {path + ".unreadable-20260101-120000", path + ".ab",
                                path + ".a_b-cd", path + "x.Ab3xYz",
                                Settings() + "/Preferences.xml.Ab3xYz"};
    for (const std::string& name : kept) std::ofstream(name) << "kept";
    std::ofstream(left) << "partial";
    std::ofstream(held) << "partial";
    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ASSERT_TRUE(file.WriteText(u"new"));
    ::close(lock);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(held));
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings()), {}), 7);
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
