// The built program's saves in a folder where another user swaps the save's temporary file for
// an object of theirs during the rename, or where the disk quota is used up (the file-faults
// library loaded before the program, tests/support/file_faults.c): the run names the file that
// could not be saved and why, ends with status 1, and the file stays as it was. Where the file
// system refuses an exchange of names or a change of mode that is not needed, the saves work.

#include <gtest/gtest.h>

#include <cerrno>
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

    std::string LastUsed() const { return Settings() + "/LastUsed.xml"; }

    // Runs "-h -p <preset> <file>" with the file-faults library and `faults` ("NAME=value ...")
    // set for the writes of the file named `name`.
    int RunWithFaults(const std::string& faults, const std::string& name, const std::string& preset,
                      const std::string& photo) {
        return RunProgram({"-p", preset, photo}, "LD_PRELOAD='" SK_FILE_FAULTS "' " + faults +
                                                     " SK_FAULT_NAME='" + name + "'");
    }

    // Runs "-h -p <preset> <file>" with `fault` on the writes of the file named `name` (a swap
    // puts an object of `kind` in place).
    int RunWithFault(const std::string& fault, const std::string& name, const std::string& preset,
                     const std::string& photo, const std::string& kind = "symlink") {
        return RunWithFaults(
            "SK_FAULT=" + fault + " SK_FAULT_KIND=" + kind + " SK_FAULT_OTHER='" + dir_ + "/other'",
            name, preset, photo);
    }

    // Writes the photographs copied for each case (source.tif, source.jpg) and another's file
    // ("other"), and returns the settings file as another preset's run leaves it.
    std::string PrepareSources() {
        std::string copyError;
        if (!sk::test::WriteRampTiff(dir_ + "/source.tif", 480, 360) ||
            sk::test::CopyPhotoTo("portrait_grace_hopper_matplotlib.jpg", dir_ + "/source.jpg",
                                  &copyError)
                .empty()) {
            ADD_FAILURE() << "no photographs: " << copyError;
            return {};
        }
        std::ofstream(dir_ + "/other") << "another's";
        EXPECT_EQ(RunProgram({"-p", "1936028741", "source.jpg"}), 0) << stderr_;
        return ReadAll(LastUsed());
    }

    // Copies the source of the photograph named to its name, with `mode`; its bytes.
    std::string CopySource(const std::string& photo, fs::perms mode) const {
        const std::string path = dir_ + "/" + photo;
        fs::copy_file(dir_ + (photo.ends_with(".tif") ? "/source.tif" : "/source.jpg"), path,
                      fs::copy_options::overwrite_existing);
        fs::permissions(path, mode);
        return ReadAll(path);
    }
};

TEST_F(SwappedSave, ASwappedOrUnwritableSaveIsNamedAndLeavesTheFileAsItWas) {
    const std::string settings = PrepareSources();
    ASSERT_FALSE(settings.empty());
    const std::string lastUsed = LastUsed();
    const std::string swapped = "the new file was replaced by another before it could take the ";
    const std::string removed = "the new file was removed before it could take the ";
    struct Case {
        const char* fault;
        std::string name, photo, said;
        const char* kind = "symlink";
    } cases[] = {
        {"swap-before", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: " + swapped + "photograph's place\n"},
        {"swap-after", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: " + swapped + "photograph's place\n"},
        {"swap-before", "p.jpg", "p.jpg",
         "silkenshade: p.jpg: could not be saved: " + swapped + "photograph's place\n"},
        {"swap-before", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: " + removed + "photograph's place\n", "none"},
        {"swap-after", "p.jpg", "p.jpg",
         "silkenshade: p.jpg: could not be saved: " + removed + "photograph's place\n", "none"},
        {"quota", "p.tif", "p.tif",
         "silkenshade: p.tif: could not be saved: the new file could not be written: the disk "
         "quota is used up\n"},
        {"quota", "p.jpg", "p.jpg",
         "silkenshade: p.jpg: could not be saved: the new file could not be written: the disk "
         "quota is used up\n"},
        {"swap-before", "LastUsed.xml", "p.jpg",
         "silkenshade: " + lastUsed + ": could not be saved: " + swapped +
             "file's place; the file is left as it was\n"},
        {"swap-before", "LastUsed.xml", "p.jpg",
         "silkenshade: " + lastUsed + ": could not be saved: " + removed +
             "file's place; the file is left as it was\n",
         "none"},
        {"quota", "LastUsed.xml", "p.jpg",
         "silkenshade: " + lastUsed +
             ": could not be saved: the new file could not be written: the disk quota is used "
             "up; the file is left as it was\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.kind + " " + c.name);
        const std::string photo = dir_ + "/" + c.photo;
        const std::string before = CopySource(c.photo, fs::perms(0644));
        // The settings of another preset than the run's, so that the run writes them.
        std::ofstream(lastUsed, std::ios::binary) << settings;
        EXPECT_EQ(RunWithFault(c.fault, c.name, "1936028737", c.photo, c.kind), 1);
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

// On a file system that refuses to exchange two names (FUSE without it: EOPNOTSUPP; a system-call
// filter: EPERM), photographs and the settings file are saved over by a plain rename. On one
// that cannot change modes (FAT through FUSE: ENOSYS), a file whose mode is already right is
// saved; one whose mode cannot be kept is named so and left as it was.
TEST_F(SwappedSave, SavesWorkWhereNamesCannotBeExchangedNorModesChanged) {
    const std::string settings = PrepareSources();
    ASSERT_FALSE(settings.empty());
    const struct Case {
        std::string faults, name, photo;
        fs::perms mode;
        std::string said;  // "": saved
    } cases[] = {
        {"SK_FAULT_EXCHANGE=" + std::to_string(EOPNOTSUPP), "", "p.tif", fs::perms(0644), ""},
        {"SK_FAULT_EXCHANGE=" + std::to_string(EOPNOTSUPP), "", "p.jpg", fs::perms(0644), ""},
        {"SK_FAULT_EXCHANGE=" + std::to_string(EPERM), "", "p.tif", fs::perms(0644), ""},
        {"SK_FAULT_CHMOD=" + std::to_string(ENOSYS), "p.tif", "p.tif", fs::perms(0600), ""},
        {"SK_FAULT_CHMOD=" + std::to_string(ENOSYS), "p.jpg", "p.jpg", fs::perms(0600), ""},
        {"SK_FAULT_CHMOD=" + std::to_string(ENOSYS), "LastUsed.xml", "p.jpg", fs::perms(0644), ""},
        {"SK_FAULT_CHMOD=" + std::to_string(ENOSYS), "p.tif", "p.tif", fs::perms(0644),
         "silkenshade: p.tif: could not be saved: the permissions could not be kept: Function "
         "not implemented\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults + " " + c.name + " " + c.photo);
        const std::string before = CopySource(c.photo, c.mode);
        std::ofstream(LastUsed(), std::ios::binary) << settings;
        EXPECT_EQ(RunWithFaults(c.faults, c.name, "1936028737", c.photo), c.said.empty() ? 0 : 1);
        // Nothing said of a save that works; a failure named.
        EXPECT_EQ(stderr_.find(c.said.empty() ? "silkenshade: " : c.said) != std::string::npos,
                  !c.said.empty())
            << stderr_;
        EXPECT_EQ(ReadAll(dir_ + "/" + c.photo) == before, !c.said.empty());
        EXPECT_EQ(fs::status(dir_ + "/" + c.photo).permissions(), c.mode);
        EXPECT_NE(ReadAll(LastUsed()), settings);
        for (const std::string& folder : {dir_, Settings()})
            for (const std::string& name : {c.photo, std::string("LastUsed.xml")})
                EXPECT_TRUE(sk::test::SwapLeftovers(folder, name).empty()) << folder;
    }
}

}  // namespace
