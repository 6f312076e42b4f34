#include "dialogs/preset_actions.h"

#include "tests/dialogs/dialog_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/write_failures.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <set>

namespace {

using sk::PresetManagerActions;

class PresetManagerTest : public DialogTest {};

TEST_F(PresetManagerTest, RenameWritesTheNewFileThenRemovesTheOldOne) {
    CPreset& preset = AddPreset(u"Soft", u"Mine");
    const std::u16string old = preset.GetFilePath();
    PresetManagerActions actions(*host_);
    ASSERT_TRUE(actions.OnRenameDone(preset, u"Softer", true));
    EXPECT_EQ(N(preset.GetName()), "Softer");
    EXPECT_TRUE(Exists(preset.GetFilePath()));
    EXPECT_NE(preset.GetFilePath(), old);
    EXPECT_FALSE(Exists(old));
    // Read back from the folder: one preset with the new name.
    host_->LoadPresets(false);
    ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
    EXPECT_EQ(N(host_->presets.GetPresets()[0].GetName()), "Softer");
}

TEST_F(PresetManagerTest, RenameToANameWithTheSameFileNameKeepsTheFile) {
    // "a:b" and "a?b" both become "Mine_a_b.xml".
    CPreset& preset = AddPreset(u"a:b", u"Mine");
    PresetManagerActions actions(*host_);
    ASSERT_TRUE(actions.OnRenameDone(preset, u"a?b", true));
    EXPECT_TRUE(Exists(preset.GetFilePath()));
    host_->LoadPresets(false);
    ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
    EXPECT_EQ(N(host_->presets.GetPresets()[0].GetName()), "a?b");
}

// A name another preset has, in any case, or one that leads to its file, is refused with one
// message; so is an empty name, which no preset file can be read with, and one that would show
// as an empty row. Nothing is written.
TEST_F(PresetManagerTest, RenameClashesAndEmptyNamesAreRefusedAndNothingIsOverwritten) {
    struct Case {
        const char16_t* other;
        const char16_t* newName;
        const char16_t* message;
    };
    // The same name in another case, another name that maps to the other preset's file, no
    // name, and names of spaces or invisible characters alone: a zero-width space, a byte order
    // mark, a soft hyphen among spaces, a control character, tags (surrogate pairs), a Hangul
    // filler, a variation selector (a surrogate pair).
    for (const Case& c : {Case{u"Glow", u"GLOW", sk::kPresetExistsText},
                          Case{u"x/y", u"x:y", sk::kPresetExistsText},
                          Case{u"Glow", u"", sk::kPresetNameMissingText},
                          Case{u"Glow", u"   ", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\u200B", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\uFEFF", sk::kPresetNameMissingText},
                          Case{u"Glow", u" \u00AD ", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\x07", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\U000E0001\U000E0041", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\u3164", sk::kPresetNameMissingText},
                          Case{u"Glow", u"\U000E0100", sk::kPresetNameMissingText}}) {
        SCOPED_TRACE(N(c.newName));
        host_->presets.GetPresets().clear();
        messages_.clear();
        CPreset& other = AddPreset(c.other, u"Mine");
        const std::u16string otherFile = other.GetFilePath();
        const std::string otherBytes = ReadBytes(N(otherFile));
        AddPreset(u"Mild", u"Mine");
        CPreset* preset = Named(u"Mild");
        const std::u16string ownFile = preset->GetFilePath();
        const std::string ownBytes = ReadBytes(N(ownFile));
        PresetManagerActions actions(*host_);
        EXPECT_FALSE(actions.OnRenameDone(*preset, c.newName, true));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], c.message);
        EXPECT_EQ(N(Named(u"Mild")->GetName()), "Mild");
        EXPECT_EQ(ReadBytes(N(otherFile)), otherBytes);
        EXPECT_EQ(ReadBytes(N(ownFile)), ownBytes);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings()),
                                std::filesystem::directory_iterator()),
                  2);
        std::filesystem::remove(N(otherFile));
        std::filesystem::remove(N(ownFile));
    }
}

// White space, control characters and the format characters that draw nothing show nothing,
// alone or together; a surrogate pair is the one character it encodes. Anything else shows: a
// visible character among invisible ones, an unpaired surrogate (drawn as a replacement mark),
// a format character that draws a sign.
TEST(PresetNames, ShowNothingOnlyWhenEveryCharacterIsBlankOrInvisible) {
    const struct Case {
        std::u16string text;
        bool nothing;
    } cases[] = {
        {u"", true},
        {u"\t \u00A0\u3000", true},
        {u"\x01\x1F\x7F\x9F", true},
        {u"\u061C\u180E\u200F\u202A\u2064\u2066\u206F\uFFFB", true},
        {u"\U0001D173\U0001D17A\U000E007F", true},
        // Letters and marks that draw nothing: the Hangul fillers, the blank Braille pattern,
        // the combining grapheme joiner, the variation selectors (the last ones as pairs).
        {u"\u3164", true},
        {u"\u2800", true},
        {u"\u115F\u1160", true},
        {u"\uFFA0", true},
        {u"\u034F", true},
        {u"\uFE00\uFE0F", true},
        {u"\U000E0100\U000E01EF", true},
        {u" \u3164\u200B\uFE0F ", true},
        {u"\u200BA", false},
        {u"Soft\u200BGlow", false},
        {u"\xD800", false},
        {u" \xDB40", false},           // a high surrogate at the end
        {u"\xDC41\xDB40", false},      // the halves of U+E0041 the wrong way round
        {u"\U0001F600", false},        // a visible character as a pair
        {u"\u0600", false},            // a number sign: a format character that draws
        {u"\u2061\U000E0080", false},  // past the tags
        {u"\u2801", false},            // a Braille pattern with a dot
        {u"\u3165\u3164", false},      // a Hangul letter beside a filler
        {u"\uFE10", false},            // past the variation selectors
        {u"\U000E01F0", false},        // past the supplementary ones
        {u"\u2764\uFE0F", false},      // a selector after what it selects
    };
    for (const Case& c : cases) {
        std::string units;
        for (char16_t u : c.text) units += std::to_string(static_cast<unsigned>(u)) + " ";
        SCOPED_TRACE(units);
        EXPECT_EQ(sk::ShowsNothing(c.text), c.nothing);
    }
}

TEST_F(PresetManagerTest, RenameChangingOnlyTheCaseOfItsOwnNameAndNotesAreAccepted) {
    CPreset& preset = AddPreset(u"soft", u"Mine");
    AddPreset(u"Other", u"Mine");
    PresetManagerActions actions(*host_);
    CPreset* soft = Named(u"soft");
    EXPECT_TRUE(actions.OnRenameDone(*soft, u"SOFT", true));
    soft = Named(u"SOFT");
    ASSERT_NE(soft, nullptr);
    EXPECT_TRUE(actions.OnRenameDone(*soft, u"for weddings", false));
    EXPECT_TRUE(messages_.empty());
    host_->LoadPresets(false);
    CPreset* read = Named(u"SOFT");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(N(read->GetDescription()), "for weddings");
    (void)preset;
}

TEST_F(PresetManagerTest, RenameThatCannotBeWrittenKeepsThePreset) {
    std::filesystem::create_directories(root_ + "/gone");
    CPreset& preset = AddPreset(u"Soft", u"Mine", U(root_ + "/gone/"));
    const std::u16string old = preset.GetFilePath();
    std::filesystem::rename(root_ + "/gone", root_ + "/moved");
    PresetManagerActions actions(*host_);
    EXPECT_FALSE(actions.OnRenameDone(preset, u"Softer", true));
    EXPECT_EQ(N(preset.GetName()), "Soft");
    EXPECT_EQ(preset.GetFilePath(), old);
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/moved/Mine_Soft.xml"));
}

// A new name or new notes that cannot be written are refused at once with a message naming the
// file and the reason; the preset, its file and the folder stay as they were.
TEST_F(PresetManagerTest, ARenameOrNotesThatCannotBeWrittenSaysWhichFileAndWhy) {
    enum class Failure { kReadOnlyFolder, kFileSizeLimit };
    const struct Case {
        bool nameEdited;
        Failure failure;
        const char* file;  // the file the edit writes
        const char* why;
    } cases[] = {
        {true, Failure::kReadOnlyFolder, "Mine_Softer.xml",
         "no new file could be made beside it: the folder is not writable"},
        {false, Failure::kReadOnlyFolder, "Mine_Soft.xml",
         "no new file could be made beside it: the folder is not writable"},
        {true, Failure::kFileSizeLimit, "Mine_Softer.xml",
         "the new file could not be written: the file would be too large"},
        {false, Failure::kFileSizeLimit, "Mine_Soft.xml",
         "the new file could not be written: the file would be too large"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nameEdited ? "rename, " : "notes, ") + c.why);
        const std::string folder = root_ + "/presets" + std::to_string(++run);
        std::filesystem::create_directories(folder);
        host_->presets.GetPresets().clear();
        CPreset& preset = AddPreset(u"Soft", u"Mine", U(folder + "/"));
        const std::string bytes = ReadBytes(folder + "/Mine_Soft.xml");
        ASSERT_GT(bytes.size(), 4096u);
        // What the child finds after the edit: its answer, the message, the preset, the folder.
        const auto editAndLook = [&](std::string* said) {
            if (c.failure == Failure::kReadOnlyFolder) ::chmod(folder.c_str(), 0500);
            const bool accepted = PresetManagerActions(*host_).OnRenameDone(
                preset, c.nameEdited ? u"Softer" : u"for weddings", c.nameEdited);
            ::chmod(folder.c_str(), 0700);
            *said = (accepted ? "accepted\n" : "refused\n") +
                    (messages_.empty() ? std::string() : N(messages_.back())) + "\n" +
                    N(preset.GetName()) + "|" + N(preset.GetDescription()) + "\n";
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                *said += entry.path().filename().string() + " ";
            *said += ReadBytes(folder + "/Mine_Soft.xml") == bytes ? "\nkept" : "\nchanged";
            return 0;
        };
        const sk::test::LimitedRun result =
            c.failure == Failure::kFileSizeLimit
                ? sk::test::RunUnderFileSizeLimit(4096, editAndLook)
                : sk::test::RunInChild(sk::test::HonourFileModes, editAndLook);
        ASSERT_TRUE(result.exited) << "ended by signal " << result.code;
        EXPECT_EQ(result.said, "refused\nThe preset could not be written to its file: " + folder +
                                   "/" + c.file + ": " + c.why + ".\nSoft|\nMine_Soft.xml \nkept");
    }
}

TEST_F(PresetManagerTest, DeleteQuestions) {
    std::vector<CPreset> presets;
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F", u"G"})
        presets.emplace_back(nullptr, name, u"g", u"");
    std::vector<const CPreset*> seven;
    for (const CPreset& p : presets) seven.push_back(&p);
    EXPECT_EQ(N(PresetManagerActions::DeleteQuestion({}, &presets[1])),
              "Are you sure you want to permanently delete the preset 'B'?");
    EXPECT_EQ(N(PresetManagerActions::DeleteQuestion({&presets[2]}, &presets[1])),
              "Are you sure you want to permanently delete the checked preset 'C'?");
    EXPECT_EQ(N(PresetManagerActions::DeleteQuestion(seven, nullptr)),
              "Are you sure you want to permanently delete the 7 checked presets?\n\n'A'\n'B'\n"
              "'C'\n'D'\n...");
    EXPECT_TRUE(PresetManagerActions::DeleteQuestion({}, nullptr).empty());
}

TEST_F(PresetManagerTest, DeleteActsOnTheCheckedPresetsAfterYes) {
    AddPreset(u"A", u"g");
    AddPreset(u"B", u"g");
    AddPreset(u"C", u"g");
    const std::u16string fileA = Named(u"A")->GetFilePath();
    PresetManagerActions actions(*host_);
    int refreshed = 0;
    actions.SetListChanged([&] { ++refreshed; });

    answers_ = {platform::IDNO};
    EXPECT_FALSE(actions.Delete({Named(u"A"), Named(u"C")}, Named(u"B")));
    EXPECT_EQ(host_->presets.GetPresets().size(), 3u);

    answers_ = {platform::IDYES};
    EXPECT_TRUE(actions.Delete({Named(u"A"), Named(u"C")}, Named(u"B")));
    ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
    EXPECT_NE(Named(u"B"), nullptr);
    EXPECT_FALSE(Exists(fileA));
    EXPECT_EQ(refreshed, 1);
    host_->LoadPresets(false);
    EXPECT_EQ(host_->presets.GetPresets().size(), 1u);
}

TEST_F(PresetManagerTest, ADeleteThatFailsIsReportedAndThePresetStays) {
    AddPreset(u"A", u"g");
    AddPreset(u"B", u"g");
    // A folder in place of A's file cannot be deleted as a file.
    const std::string fileA = N(Named(u"A")->GetFilePath());
    std::filesystem::remove(fileA);
    std::filesystem::create_directory(fileA);
    PresetManagerActions actions(*host_);
    answers_ = {platform::IDYES};
    EXPECT_TRUE(actions.Delete({Named(u"A"), Named(u"B")}, nullptr));
    EXPECT_NE(Named(u"A"), nullptr);
    EXPECT_EQ(Named(u"B"), nullptr);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_NE(messages_[1].find(u"'A'"), std::u16string::npos);
}

TEST_F(PresetManagerTest, CopyAsksBeforeOverwritingAndCountsTheCopies) {
    const std::string source = root_ + "/source";
    const std::string target = root_ + "/target";
    WriteBytes(source + "/g_A.xml", "new A");
    WriteBytes(source + "/g_B.xml", "new B");
    WriteBytes(target + "/g_A.xml", "old A");
    const std::vector<std::u16string> files = {U(source + "/g_A.xml"), U(source + "/g_B.xml")};
    PresetManagerActions actions(*host_);

    answers_ = {platform::IDNO};
    EXPECT_EQ(actions.CopyPresetFiles(files, U(target)), 1);
    EXPECT_EQ(ReadBytes(target + "/g_A.xml"), "old A");
    EXPECT_EQ(N(messages_.back()), "1 file copied");

    answers_ = {platform::IDYES};
    EXPECT_EQ(actions.CopyPresetFiles(files, U(target)), 2);
    EXPECT_EQ(ReadBytes(target + "/g_A.xml"), "new A");
    ASSERT_EQ(messages_.size(), 4u);
    EXPECT_EQ(messages_[2], sk::kOverwriteQuestion);
    EXPECT_EQ(N(messages_[3]), "2 files copied");

    // All names taken and No: nothing copied.
    answers_ = {platform::IDNO};
    EXPECT_EQ(actions.CopyPresetFiles(files, U(target)), 0);
    EXPECT_EQ(N(messages_.back()), "0 files copied");
}

// An export is for others: a new file gets the mode the umask gives, whatever the preset's own
// (the program keeps its settings private); a file written over keeps its mode; the preset's
// own file, exported onto itself, is never cut short.
TEST_F(PresetManagerTest, ExportedFilesGetTheModeTheUmaskGives) {
    AddPreset(u"Warm", u"g");
    AddPreset(u"Cool", u"g");
    const CPreset& warm = *Named(u"Warm");
    const CPreset& cool = *Named(u"Cool");
    const std::string warmFile = N(warm.GetFilePath());
    const std::string warmBytes = ReadBytes(warmFile);
    struct stat st {};
    ASSERT_EQ(::stat(warmFile.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0600u);
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const std::vector<const CPreset*> both = {&warm, &cool};
    const struct Case {
        mode_t umask;
        mode_t expected;
    } cases[] = {{022, 0644}, {002, 0664}, {027, 0640}, {077, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        const std::string out = root_ + "/export-" + std::to_string(c.umask);
        std::filesystem::create_directories(out);
        // Written over: keeps its own mode (under a umask that would give it another).
        WriteBytes(out + "/g_Cool.xml", "an earlier export");
        ::chmod((out + "/g_Cool.xml").c_str(), 0604);
        folders_ = {U(out)};
        answers_ = {platform::IDYES};
        const mode_t previous = ::umask(c.umask);
        const bool exported = sk::PresetManagerActions(*host_).Export(both);
        ::umask(previous);
        ASSERT_TRUE(exported);
        EXPECT_EQ(N(messages_.back()), "2 files copied");
        EXPECT_EQ(modeOf(out + "/g_Warm.xml"), c.expected);
        EXPECT_EQ(ReadBytes(out + "/g_Warm.xml"), warmBytes);
        EXPECT_EQ(modeOf(out + "/g_Cool.xml"), 0604u);
        EXPECT_EQ(ReadBytes(out + "/g_Cool.xml"), ReadBytes(N(cool.GetFilePath())));
    }

    // Exported into the preset folder itself, and Yes to overwriting: nothing is cut short.
    folders_ = {host_->PresetLocation()};
    answers_ = {platform::IDYES};
    ASSERT_TRUE(sk::PresetManagerActions(*host_).Export({&warm}));
    EXPECT_EQ(N(messages_.back()), "0 files copied");
    EXPECT_EQ(ReadBytes(warmFile), warmBytes);
    EXPECT_EQ(modeOf(warmFile), 0600u);
}

// A copy that fails (import into the preset folder or export out of it) leaves no file cut off:
// a file of the same name keeps its bytes and mode, a new one is not made, no temporary file is
// left, and the message names the file with the reason. A folder of the name is named so too
// (no question about overwriting it is asked).
TEST_F(PresetManagerTest, ACopyThatFailsLeavesTheTargetAsItWasAndSaysWhy) {
    const std::string source = root_ + "/source/g_Big.xml";
    std::string preset;
    while (preset.size() < 12 * 1024) preset += "a preset of twelve kilobytes, ";
    WriteBytes(source, preset);
    const std::string userOwn = "the user's own preset of that name";
    enum class Failure { kFullDisk, kFileSizeLimit, kReadOnlyFolder, kFolderOfItsName };
    const struct Case {
        Failure failure;
        bool existing;
        std::string why;
    } cases[] = {
        {Failure::kFullDisk, false, "the new file could not be written: the disk is full"},
        {Failure::kFullDisk, true, "the new file could not be written: the disk is full"},
        {Failure::kFileSizeLimit, false,
         "the new file could not be written: the file would be too large"},
        {Failure::kFileSizeLimit, true,
         "the new file could not be written: the file would be too large"},
        {Failure::kReadOnlyFolder, false,
         "no new file could be made beside it: the folder is not writable"},
        {Failure::kReadOnlyFolder, true,
         "no new file could be made beside it: the folder is not writable"},
        {Failure::kFolderOfItsName, true, "a folder has its name"},
    };
    int run = 0;
    for (const Case& c : cases) {
        for (const bool forOthers : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.failure)) +
                         (c.existing ? ", over a file" : ", new") +
                         (forOthers ? ", export" : ", import"));
            const std::string folder = root_ + "/target" + std::to_string(++run);
            std::filesystem::create_directories(folder);
            const std::string target = folder + "/g_Big.xml";
            // What the child finds after the copy: the message, the folder's names, the target's
            // bytes and mode.
            const auto copyAndLook = [&](std::string* said) {
                if (c.existing && c.failure == Failure::kFullDisk) {
                    WriteBytes(target, userOwn);
                    ::chmod(target.c_str(), 0640);
                }
                if (c.failure == Failure::kFullDisk) sk::test::FillDisk(folder);
                if (c.failure == Failure::kReadOnlyFolder) ::chmod(folder.c_str(), 0500);
                answers_ = {platform::IDYES};
                PresetManagerActions(*host_).CopyPresetFiles({U(source)}, U(folder), forOthers);
                ::chmod(folder.c_str(), 0700);
                *said = ((flags_.back() & 0xF0u) == platform::MB_ICONERROR ? "(error) "
                                                                           : "(not error) ") +
                        N(messages_.back()) + "\n";
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.path().filename() != "filler")
                        *said += entry.path().filename().string() + " ";
                struct stat st {};
                *said += "\n" + (std::filesystem::is_directory(target) ? "" : ReadBytes(target)) +
                         "\n" +
                         std::to_string(::stat(target.c_str(), &st) == 0 ? st.st_mode & 0777 : 0);
                return 0;
            };
            if (c.failure == Failure::kFolderOfItsName) {
                std::filesystem::create_directories(target);
                ::chmod(target.c_str(), 0750);
            } else if (c.existing && c.failure != Failure::kFullDisk) {
                WriteBytes(target, userOwn);
                ::chmod(target.c_str(), 0640);
            }
            sk::test::LimitedRun result;
            if (c.failure == Failure::kFullDisk)
                result = sk::test::RunInChild(
                    [&] { return sk::test::MountSmallDisk(folder, 64 * 1024); }, copyAndLook);
            else if (c.failure == Failure::kFileSizeLimit)
                result = sk::test::RunUnderFileSizeLimit(8192, copyAndLook);
            else if (c.failure == Failure::kReadOnlyFolder)
                result = sk::test::RunInChild(sk::test::HonourFileModes, copyAndLook);
            else
                result = sk::test::RunInChild([] { return true; }, copyAndLook);
            if (result.exited && result.code == sk::test::kNoSetUp)
                GTEST_SKIP() << "no mount namespace for a small disk here";
            ASSERT_TRUE(result.exited) << "ended by signal " << result.code;
            const std::string left =
                c.failure == Failure::kFolderOfItsName ? "\ng_Big.xml \n\n" + std::to_string(0750)
                : c.existing ? "; the file there is left as it was\ng_Big.xml \n" + userOwn + "\n" +
                                   std::to_string(0640)
                             : "\n\n\n0";
            EXPECT_EQ(result.said,
                      "(error) 0 files copied\n\nThese files could not be copied:\n'g_Big.xml': " +
                          c.why + left);
            if (c.failure == Failure::kFolderOfItsName) {
                EXPECT_TRUE(std::filesystem::is_empty(target));
            }
        }
    }
}

// What is not a regular file in a copy's place (a FIFO, a socket, a folder, a link to a device or
// to nothing) is refused at once with the reason: no question about overwriting is asked for it,
// nothing is opened or written there, and it is left as it was.
TEST_F(PresetManagerTest, ACopyOntoWhatIsNotARegularFileIsRefusedWithoutAQuestion) {
    const std::string source = root_ + "/source/g_A.xml";
    WriteBytes(source, "new A");
    enum class Kind { kFifo, kSocket, kFolder, kLinkToDevice, kLinkToNothing };
    const struct Case {
        Kind kind;
        const char* why;
    } cases[] = {
        {Kind::kFifo, "a file that is not a regular file has its name"},
        {Kind::kSocket, "a file that is not a regular file has its name"},
        {Kind::kFolder, "a folder has its name"},
        {Kind::kLinkToDevice, "it is a symbolic link to a file that is not a regular file"},
        {Kind::kLinkToNothing, "it is a symbolic link that names no file"},
    };
    int run = 0;
    for (const Case& c : cases) {
        for (const bool forOthers : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (forOthers ? ", export" : ", import"));
            const std::string folder = root_ + "/target" + std::to_string(++run);
            std::filesystem::create_directories(folder);
            const std::string target = folder + "/g_A.xml";
            int listener = -1;
            switch (c.kind) {
                case Kind::kFifo:
                    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                    break;
                case Kind::kSocket: {
                    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    ASSERT_LT(target.size(), sizeof address.sun_path);
                    std::strcpy(address.sun_path, target.c_str());
                    ASSERT_EQ(
                        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                    break;
                }
                case Kind::kFolder:
                    std::filesystem::create_directories(target);
                    break;
                case Kind::kLinkToDevice:
                    std::filesystem::create_symlink("/dev/null", target);
                    break;
                case Kind::kLinkToNothing:
                    std::filesystem::create_symlink(folder + "/gone.xml", target);
                    break;
            }
            const auto type = std::filesystem::symlink_status(target).type();
            messages_.clear();
            answers_ = {platform::IDYES};
            EXPECT_EQ(
                PresetManagerActions(*host_).CopyPresetFiles({U(source)}, U(folder), forOthers), 0);
            EXPECT_EQ(messages_.size(), 1u) << "a question was asked";
            EXPECT_EQ(
                N(messages_.back()),
                std::string("0 files copied\n\nThese files could not be copied:\n'g_A.xml': ") +
                    c.why);
            EXPECT_EQ(std::filesystem::symlink_status(target).type(), type);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                    std::filesystem::directory_iterator()),
                      1);
            if (listener >= 0) ::close(listener);
        }
    }
    EXPECT_EQ(ReadBytes(source), "new A");
}

// A preset whose file the user made read-only (no write bit, for root too), or whose file is a
// link to such a file, keeps it: a rename, new notes and a delete are each refused with the
// reason, the preset stays in the list under its name and the file stays byte for byte.
TEST_F(PresetManagerTest, AReadOnlyPresetFileIsLeftAsItIs) {
    enum class Act { kRename, kNotes, kDelete };
    for (const Act act : {Act::kRename, Act::kNotes, Act::kDelete}) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(act)) + (linked ? ", linked" : ""));
            std::filesystem::remove(Settings() + "/Mine_Soft.xml");
            std::filesystem::remove_all(root_ + "/dotfiles");
            host_->presets.GetPresets().clear();
            messages_.clear();
            AddPreset(u"Soft", u"Mine");
            const std::string path = Settings() + "/Mine_Soft.xml";
            std::string file = path;
            if (linked) {
                file = root_ + "/dotfiles/Mine_Soft.xml";
                std::filesystem::create_directories(root_ + "/dotfiles");
                std::filesystem::rename(path, file);
                std::filesystem::create_symlink(file, path);
            }
            ::chmod(file.c_str(), 0444);
            const std::string bytes = ReadBytes(file);
            PresetManagerActions actions(*host_);
            CPreset* soft = Named(u"Soft");
            ASSERT_NE(soft, nullptr);
            if (act == Act::kDelete) {
                answers_ = {platform::IDYES};
                EXPECT_TRUE(actions.Delete({}, soft));
                ASSERT_EQ(messages_.size(), 2u);
                EXPECT_EQ(N(messages_[1]),
                          "These presets could not be deleted:\n\n'Soft': it is read-only");
            } else {
                EXPECT_FALSE(actions.OnRenameDone(*soft, act == Act::kRename ? u"Softer" : u"new",
                                                  act == Act::kRename));
                ASSERT_EQ(messages_.size(), 1u);
                EXPECT_EQ(N(messages_[0]), "The preset could not be written to its file: " + path +
                                               ": it is read-only.");
            }
            ASSERT_NE(Named(u"Soft"), nullptr);
            EXPECT_EQ(N(Named(u"Soft")->GetDescription()), "");
            EXPECT_EQ(ReadBytes(file), bytes);
            EXPECT_EQ(std::filesystem::is_symlink(path), linked);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Settings()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
}

// A read-only file of the copy's name is not replaced, as writing over it in place never could.
TEST_F(PresetManagerTest, ACopyLeavesAReadOnlyFileOfItsNameAsItIs) {
    const std::string source = root_ + "/source/g_A.xml";
    WriteBytes(source, "new A");
    const std::string target = root_ + "/target/g_A.xml";
    WriteBytes(target, "the user's own");
    ::chmod(target.c_str(), 0444);
    answers_ = {platform::IDYES};
    EXPECT_EQ(PresetManagerActions(*host_).CopyPresetFiles({U(source)}, U(root_ + "/target"), true),
              0);
    EXPECT_EQ(N(messages_.back()),
              "0 files copied\n\nThese files could not be copied:\n'g_A.xml': the file is "
              "read-only; the file there is left as it was");
    EXPECT_EQ(ReadBytes(target), "the user's own");
}

// A preset file kept as a symbolic link stays a link: the copy is written where it leads, beside
// that file. A link that names nothing is named and left as it is.
TEST_F(PresetManagerTest, ACopyOverASymbolicLinkWritesTheFileItNames) {
    const std::string source = root_ + "/source";
    WriteBytes(source + "/g_A.xml", "new A");
    WriteBytes(source + "/g_B.xml", "new B");
    const std::string dotfiles = root_ + "/dotfiles";
    WriteBytes(dotfiles + "/A.xml", "old A");
    ::chmod((dotfiles + "/A.xml").c_str(), 0604);
    const std::string target = root_ + "/target";
    std::filesystem::create_directories(target);
    std::filesystem::create_symlink("../dotfiles/A.xml", target + "/g_A.xml");
    std::filesystem::create_symlink(dotfiles + "/gone.xml", target + "/g_B.xml");
    answers_ = {platform::IDYES};
    EXPECT_EQ(PresetManagerActions(*host_).CopyPresetFiles(
                  {U(source + "/g_A.xml"), U(source + "/g_B.xml")}, U(target), true),
              1);
    EXPECT_EQ(N(messages_.back()),
              "1 file copied\n\nThese files could not be copied:\n'g_B.xml': it is a symbolic "
              "link that names no file");
    EXPECT_TRUE(std::filesystem::is_symlink(target + "/g_A.xml"));
    EXPECT_TRUE(std::filesystem::is_symlink(target + "/g_B.xml"));
    EXPECT_EQ(ReadBytes(dotfiles + "/A.xml"), "new A");
    struct stat st {};
    ASSERT_EQ(::stat((dotfiles + "/A.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    const auto names = [](const std::string& folder) {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    };
    EXPECT_EQ(names(target), (std::set<std::string>{"g_A.xml", "g_B.xml"}));
    EXPECT_EQ(names(dotfiles), (std::set<std::string>{"A.xml"}));
}

TEST_F(PresetManagerTest, ImportCopiesTheCheckedPresetsIntoTheShownFolder) {
    const std::u16string elsewhere = U(root_ + "/elsewhere/");
    std::filesystem::create_directories(root_ + "/elsewhere");
    AddPreset(u"Far", u"g", elsewhere);
    AddPreset(u"Also", u"g", elsewhere);
    host_->LoadPresets(true);
    PresetManagerActions actions(*host_);
    std::vector<std::u16string> offered;
    actions.SetImportPicker([&]() -> std::optional<std::vector<std::u16string>> {
        for (const CPreset& p : host_->presets.GetPresets())
            if (!p.IsFactory()) offered.push_back(p.GetName());
        return std::vector<std::u16string>{Named(u"Far")->GetFilePath()};
    });
    // Someone else's export, readable by all: the program's own copy is private.
    ::chmod((root_ + "/elsewhere/g_Far.xml").c_str(), 0644);
    folders_ = {elsewhere};
    EXPECT_TRUE(actions.Import());
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/g_Far.xml"));
    struct stat st {};
    ASSERT_EQ(::stat((Settings() + "/g_Far.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/g_Also.xml"));
    // The list shows the manager's folder again, with the imported preset.
    EXPECT_NE(Named(u"Far"), nullptr);
    EXPECT_EQ(Named(u"Also"), nullptr);
    EXPECT_EQ(N(messages_.back()), "1 file copied");
    EXPECT_EQ(N(host_->preferences.GetPresetLocation()), Settings());

    // Nothing checked: nothing copied, count 0.
    actions.SetImportPicker([] { return std::vector<std::u16string>{}; });
    folders_ = {elsewhere};
    EXPECT_TRUE(actions.Import());
    EXPECT_EQ(N(messages_.back()), "0 files copied");
}

TEST_F(PresetManagerTest, BrowseThenCancelLeavesLocationAndList) {
    AddPreset(u"Home", u"g");
    const std::u16string elsewhere = U(root_ + "/elsewhere/");
    std::filesystem::create_directories(root_ + "/elsewhere");
    AddPreset(u"Far", u"g", elsewhere);
    host_->LoadPresets(true);
    PresetManagerActions actions(*host_);
    folders_ = {elsewhere};
    ASSERT_TRUE(actions.Browse());
    EXPECT_EQ(actions.Location(), elsewhere);
    EXPECT_NE(Named(u"Far"), nullptr);
    EXPECT_EQ(Named(u"Home"), nullptr);
    EXPECT_EQ(N(host_->preferences.GetPresetLocation()), Settings());
    actions.OnCancel();
    EXPECT_NE(Named(u"Home"), nullptr);
    EXPECT_EQ(Named(u"Far"), nullptr);
    EXPECT_EQ(N(host_->preferences.GetPresetLocation()), Settings());
    EXPECT_EQ(host_->preferenceSaves, 0);
    // A cancelled chooser changes nothing.
    EXPECT_FALSE(actions.Browse());
}

TEST_F(PresetManagerTest, OkWithANewLocationAppliesDefaultOnlyInPlaceOfAUserPreset) {
    const std::u16string elsewhere = U(root_ + "/elsewhere/");
    std::filesystem::create_directories(root_ + "/elsewhere");
    AddPreset(u"Far", u"g", elsewhere);
    AddPreset(u"Home", u"g");
    CSDKValue* root = host_->values.Find(kRootParameterId);
    for (bool userPresetCurrent : {true, false}) {
        SCOPED_TRACE(userPresetCurrent);
        host_->preferences.ResetPresetLocation();
        host_->LoadPresets(true);
        const int64_t current = userPresetCurrent ? Named(u"Home")->GetId() : ParamIdOf("setF");
        root->SetValue(static_cast<int32_t>(current));
        host_->applied.clear();
        PresetManagerActions actions(*host_);
        folders_ = {elsewhere};
        ASSERT_TRUE(actions.Browse());
        actions.OnOK();
        EXPECT_EQ(host_->preferences.GetPresetLocation(), elsewhere);
        EXPECT_EQ(host_->applied.size(), userPresetCurrent ? 1u : 0u);
        EXPECT_EQ(root->GetValue(),
                  static_cast<int32_t>(userPresetCurrent ? ParamIdOf("setA") : current));
        EXPECT_NE(Named(u"Far"), nullptr);
    }
    // The stored preferences name the new folder.
    CPreferences stored;
    CPreferencesFile().Load(stored);
    EXPECT_EQ(stored.GetPresetLocation(), elsewhere);
}

}  // namespace
