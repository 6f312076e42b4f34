// Presets exported from the Preset Manager onto a file system that FAT and exFAT through FUSE
// stand for: renames without flags, no hard links, no changes of mode, a file stored otherwise
// than it was written (the file-faults library linked in, tests/support/file_faults.c).
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "dialogs/preset_actions.h"
#include "platform/system/file_writes.h"
#include "tests/dialogs/dialog_fixture.h"
#include "tests/support/file_faults.h"

namespace {

class PresetFileFaults : public DialogTest {};

// An export to a new name is made there, and an export over a file whose mode is already right
// writes over it: nothing else is left in the folder.
TEST_F(PresetFileFaults, AnExportWorksWithoutRenameFlagsHardLinksOrModeChanges) {
    AddPreset(u"Warm", u"g");
    const CPreset& warm = *Named(u"Warm");
    const std::string out = root_ + "/export";
    std::filesystem::create_directories(out);
    const sk::test::FileFault armed("", "g_Warm.xml");
    sk_file_faults_plain_renames(1);
    for (const int refused : {EPERM, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(refused);
        const sk::test::RefusedCalls refuse(0, refused, refused);
        std::filesystem::remove(out + "/g_Warm.xml");
        for (const char* copied : {"new", "over an earlier export"}) {
            SCOPED_TRACE(copied);
            folders_ = {U(out)};
            answers_ = {platform::IDYES};
            ASSERT_TRUE(sk::PresetManagerActions(*host_).Export({&warm}));
            EXPECT_EQ(N(messages_.back()), "1 file copied");
            EXPECT_EQ(ReadBytes(out + "/g_Warm.xml"), ReadBytes(N(warm.GetFilePath())));
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
    sk_file_faults_plain_renames(0);
}

// An export onto a FUSE file system that stores other bytes than were written is refused with
// that reason, over an earlier export or as a new file: the earlier export stays as it was, and
// nothing else is left in the folder.
TEST_F(PresetFileFaults, AnExportTheFileSystemStoredOtherwiseIsRefused) {
    AddPreset(u"Warm", u"g");
    const CPreset& warm = *Named(u"Warm");
    const std::string out = root_ + "/export";
    std::filesystem::create_directories(out);
    const std::string refused =
        std::string("0 files copied\n\nThese files could not be copied:\n'g_Warm.xml': ") +
        platform::kStoredOtherwise;
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an earlier export" : "new");
        std::filesystem::remove(out + "/g_Warm.xml");
        if (earlier) WriteBytes(out + "/g_Warm.xml", "earlier");
        folders_ = {U(out)};
        answers_ = {platform::IDYES};
        {
            const sk::test::FileFault garbles("fuse-garbles", "g_Warm.xml");
            ASSERT_TRUE(sk::PresetManagerActions(*host_).Export({&warm}));
        }
        EXPECT_EQ(N(messages_.back()),
                  refused + (earlier ? "; the file there is left as it was" : ""));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                                std::filesystem::directory_iterator()),
                  earlier ? 1 : 0);
        if (earlier) {
            EXPECT_EQ(ReadBytes(out + "/g_Warm.xml"), "earlier");
        }
    }
}

}  // namespace
