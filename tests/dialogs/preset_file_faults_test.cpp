// Presets exported from the Preset Manager onto a file system that FAT and exFAT through FUSE
// stand for: renames without flags, no hard links, no changes of mode (the file-faults library
// linked in, tests/support/file_faults.c).
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "dialogs/preset_actions.h"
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

}  // namespace
