// The built program's saves in a folder where another user swaps the save's temporary file for
// an object of theirs during the rename, or where the disk quota is used up (the file-faults
// library loaded before the program, tests/support/file_faults.c): the run names the file that
// could not be saved and why, ends with status 1, and the file stays as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/program_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/photos.h"
#include "tests/support/tiff_fields.h"

namespace {

namespace fs = std::filesystem;

class SwappedSave : public ProgramFixture {
  protected:
    std::string Settings() const { return dir_ + "/cfg/Kestrivane/SK4/4.0/Settings"; }

    // Runs "-h -p <preset> <file>" with `fault` on the writes of the file named `name`.
    int RunWithFault(const std::string& fault, const std::string& name, const std::string& preset,
                     const std::string& photo) {
        return RunProgram({"-p", preset, photo}, "LD_PRELOAD='" SK_FILE_FAULTS "' SK_FAULT=" +
                                                     fault + " SK_FAULT_NAME='" + name +
                                                     "' SK_FAULT_KIND=symlink SK_FAULT_OTHER='" +
                                                     dir_ + "/other'");
    }
};

TEST_F(SwappedSave, ASwappedOrUnwritableSaveIsNamedAndLeavesTheFileAsItWas) {
    ASSERT_TRUE(sk::test::WriteRampTiff(dir_ + "/source.tif", 480, 360));
    std::string copyError;
    ASSERT_FALSE(sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg",
                                       dir_ + "/source.jpg", &copyError)
                     .empty())
        << copyError;
    std::ofstream(dir_ + "/other") << "another's";
    // The settings file as another preset's run leaves it.
    ASSERT_EQ(RunProgram({"-p", "1936028741", "source.jpg"}), 0) << stderr_;
    const std::string lastUsed = Settings() + "/LastUsed.xml";
    const std::string settings = ReadAll(lastUsed);
    ASSERT_FALSE(settings.empty());
    const std::string swapped = "the new file was replaced by another before it could take the ";
    struct Case {
        const char* fault;
        std::string name, photo, said;
    } cases[] = {
        {"swap-before", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: " + swapped + "photograph's place\n"},
        {"swap-after", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: " + swapped + "photograph's place\n"},
        {"swap-before", "p.jpg", "p.jpg",
         "silkenshade: p.jpg: could not be saved: " + swapped + "photograph's place\n"},
        {"quota", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: the new file could not be written: the disk "
         "quota is used up\n"},
        {"quota", "p.jpg", "p.jpg",
         "silkenshade: p.jpg: could not be saved: the new file could not be written: the disk "
         "quota is used up\n"},
        {"swap-before", "LastUsed.xml", "p.jpg",
         "silkenshade: " + lastUsed + ": could not be saved: " + swapped +
             "file's place; the file is left as it was\n"},
        {"quota", "LastUsed.xml", "p.jpg",
         "silkenshade: " + lastUsed +
             ": could not be saved: the new file could not be written: the disk quota is used "
             "up; the file is left as it was\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.name);
        const std::string photo = dir_ + "/" + c.photo;
        fs::copy_file(dir_ + (c.photo == "p.tif" ? "/source.tif" : "/source.jpg"), photo,
                      fs::copy_options::overwrite_existing);
        const std::string before = ReadAll(photo);
        // The settings of another preset than the run's, so that the run writes them.
        std::ofstream(lastUsed, std::ios::binary) << settings;
        EXPECT_EQ(RunWithFault(c.fault, c.name, "1936028737", c.photo), 1);
        // Named once, and nothing else.
        EXPECT_NE(stderr_.find(c.said), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find("silkenshade: ", stderr_.find("silkenshade: ") + 1),
                  std::string::npos)
            << stderr_;
        const std::string& file = c.name == c.photo ? photo : lastUsed;
        ASSERT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        EXPECT_EQ(ReadAll(file), c.name == c.photo ? before : settings);
        EXPECT_EQ(ReadAll(dir_ + "/other"), "another's");
        // What a swap took aside and left under the temporary name goes before the next case.
        for (const std::string& folder : {dir_, Settings()})
            for (const fs::path& path : sk::test::SwapLeftovers(folder, c.name)) fs::remove(path);
    }
    // A settings file not there before whose name holds another's link after the rename: named
    // so, and not said to be left as it was.
    fs::remove(lastUsed);
    EXPECT_EQ(RunWithFault("swap-before", "LastUsed.xml", "1936028737", "p.jpg"), 1);
    EXPECT_NE(stderr_.find("silkenshade: " + lastUsed + ": could not be saved: " + swapped +
                           "file's place: the file's name now holds another file\n"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(fs::symlink_status(lastUsed).type(), fs::file_type::symlink);
}

}  // namespace
