#include "dialogs/preset_manager_dialog.h"
#include "dialogs/save_dialog.h"
#include "platform/ui/standard_controls.h"
#include "tests/dialogs/window_fixture.h"
#include "tests/platform/ui/headless_window_test.h"
#include "toolkit/edit_dropdown.h"

#include <set>

namespace {

using namespace sk;

class ManagerWindowsTest : public DialogWindowTest {
  protected:
    enum class Act { DeleteChecked, DeleteSelected, Rename, Notes };

    // A fresh preset folder holding "User_Mine.xml" (notes "ORIGINAL", ID 424242) and a user's
    // copy of it under copyName (notes "EDITED COPY", ID copyId); returns the copy's path.
    std::string WriteTwoPresetsNamedMine(const char* copyName, int64_t copyId) {
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        const std::string copy = Settings() + "/" + copyName;
        CSDKValueDataList values;
        values.AssignFromValueList(host_->values);
        std::erase_if(values.Entries(),
                      [](const CSDKValueData& v) { return v.key == kRootParameterId; });
        for (const char16_t* notes : {u"EDITED COPY", u"ORIGINAL"}) {
            CPreset preset(nullptr, u"Mine", u"User", notes, &values);
            preset.SetId(notes[0] == u'E' ? copyId : 424242);
            EXPECT_TRUE(CPresetFile().Save(preset, false, true, host_->values, U(Settings())));
            if (notes[0] == u'E') std::filesystem::rename(Settings() + "/User_Mine.xml", copy);
        }
        return copy;
    }

    // Opens the Preset Manager, acts on the row whose notes are `picked` and closes with OK.
    void ActOnRow(const char16_t* picked, Act act) {
        CPresetManagerDialog d(*host_);
        Step([&] {
            TreeItem* item = nullptr;
            for (TreeItem& row : d.GetTree()->GetRoot()->ChildAt(0)->Children())
                if (row.description == picked) item = &row;
            if (item == nullptr) {  // the row is missing: fail, without a hang
                ADD_FAILURE() << "no row " << N(picked);
                d.GetCancelButton()->OnClick({});
                return;
            }
            switch (act) {
                case Act::DeleteChecked:
                    // Another row selected: the checked one goes.
                    for (TreeItem& row : d.GetTree()->GetRoot()->ChildAt(0)->Children())
                        if (&row != item) d.GetTree()->SetSelectedItem(&row, true, false);
                    item->check_state = 1;
                    d.OnCheckChanged();
                    answers_ = {platform::IDYES};
                    d.Button(u"Delete")->OnClick({});
                    break;
                case Act::DeleteSelected:
                    d.GetTree()->SetSelectedItem(item, true, false);
                    answers_ = {platform::IDYES};
                    d.Button(u"Delete")->OnClick({});
                    break;
                case Act::Rename:
                case Act::Notes:
                    d.GetTree()->SetSelectedItem(item, true, false);
                    d.Button(act == Act::Rename ? u"Rename" : u"Notes")->OnClick({});
                    d.GetTree()->GetRenameField()->SetText(act == Act::Rename ? u"Renamed"
                                                                              : u"NEW NOTES");
                    d.GetTree()->EndRename(false);
                    break;
            }
            d.GetOKButton()->OnClick({});
        });
        EXPECT_TRUE(d.Run(nullptr));
    }

    // What PresetsOnDisk shows after `act` on the row of notes `picked` (in pickedFile), the
    // other file (notes otherNotes) left as it was.
    std::vector<std::string> OnDiskAfter(Act act, const char16_t* picked,
                                         const std::string& pickedFile,
                                         const std::string& otherFile, const char16_t* otherNotes) {
        std::vector<std::string> expected = {otherFile.substr(Settings().size() + 1) + " Mine " +
                                             N(otherNotes)};
        if (act == Act::Rename) expected.push_back("User_Renamed.xml Renamed " + N(picked));
        if (act == Act::Notes)
            expected.push_back(pickedFile.substr(Settings().size() + 1) + " Mine NEW NOTES");
        std::sort(expected.begin(), expected.end());
        return expected;
    }

    // The presets the folder holds, read back, as "file name, name, notes", sorted.
    std::vector<std::string> PresetsOnDisk() {
        host_->LoadPresets(false);
        std::vector<std::string> seen;
        for (const CPreset& p : host_->presets.GetPresets())
            seen.push_back(N(FileNamePart(p.GetFilePath())) + " " + N(p.GetName()) + " " +
                           N(p.GetDescription()));
        std::sort(seen.begin(), seen.end());
        return seen;
    }
};

// ---- Save Settings ----

TEST_F(ManagerWindowsTest, SaveSettingsStartsFromTheGivenTextsAndSavesTheCheckedSubsets) {
    AddPreset(u"Old", u"Weddings");
    CSaveParameterDialog d(*host_);
    d.SetInitialTexts(u"Smoothing: Normal", u"", u"");
    std::u16string name;
    size_t boxes = 0;
    bool allChecked = true;
    Step([&] {
        name = d.GetNameField()->GetText();
        boxes = d.SubsetBoxes().size();
        for (CImageCheckButton* b : d.SubsetBoxes()) allChecked = allChecked && b->IsChecked();
        // Only Masking stays checked.
        for (CImageCheckButton* b : d.SubsetBoxes())
            if (b->GetValue() == 1 && b != d.SubsetBoxes()[2]) b->OnClick({});
        d.GetGroupField()->SetText(u"Weddings");
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_EQ(name, u"Smoothing: Normal");
    EXPECT_EQ(boxes, 4u);
    EXPECT_TRUE(allChecked);
    const CPreset* saved = Named(u"Smoothing: Normal");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetGroup(), u"Weddings");
    ASSERT_FALSE(saved->Entries().empty());
    for (const CSDKValueData& data : saved->Entries())
        EXPECT_EQ(host_->values.Find(data.key)->group, 3);
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Weddings_Smoothing_ Normal.xml"));
}

// OK without a name is refused with one message, whatever the group and the subsets checked:
// the dialog stays open and nothing is written.
TEST_F(ManagerWindowsTest, SaveSettingsWithNoNameSaysSoAndStaysOpen) {
    for (const char16_t* group : {u"", u"Weddings"}) {
        for (const bool subsets : {true, false}) {
            SCOPED_TRACE(N(group) + (subsets ? ", every subset" : ", no subset"));
            messages_.clear();
            CSaveParameterDialog d(*host_);
            // A name of spaces alone is no name either.
            if (subsets) d.SetInitialTexts(u"   ", u"", u"");
            bool open = false;
            Step([&] {
                d.GetGroupField()->SetText(group);
                if (!subsets) {
                    for (CImageCheckButton* b : d.SubsetBoxes()) b->OnClick({});
                }
                d.GetOKButton()->OnClick({});
            });
            Step([&] {
                open = d.IsReady();
                d.GetCancelButton()->OnClick({});
            });
            EXPECT_FALSE(d.Run(nullptr));
            EXPECT_TRUE(open);
            EXPECT_EQ(messages_, std::vector<std::u16string>{sk::kPresetNameMissingText});
            EXPECT_TRUE(host_->presets.GetPresets().empty());
            EXPECT_TRUE(std::filesystem::is_empty(Settings()));
        }
    }
}

// Keys typed into the name and group fields as a person types them (each key pressed, its
// character, released): a Tab moves on without losing the next letter, and a group taken from
// the list by a click leaves the caret at its end, as Down and Enter do, so that the next key
// lands after the group's name.
TEST_F(ManagerWindowsTest, SaveSettingsFieldsTakeEveryKeyAfterTabAndAfterAPick) {
    enum class Pick { None, Click, DownEnter };
    struct Case {
        const char* name;
        bool tab;  // reach the group field by Tab from the name field, else by a click
        const char16_t* typed;
        Pick pick;
        const char16_t* after;
        const char16_t* group;
    };
    const Case cases[] = {
        {"Tab, then typing", true, u"x", Pick::None, u"", u"x"},
        {"Tab, then a letter that opens the list", true, u"w", Pick::None, u"", u"w"},
        {"a click on the entry", false, u"wed", Pick::Click, u"x", u"Weddingsx"},
        {"Down and Enter", false, u"wed", Pick::DownEnter, u"x", u"Weddingsx"},
    };
    AddPreset(u"Old", u"Weddings");
    AddPreset(u"Older", u"Portraits");
    auto typeKeys = [&](const std::u16string& text) {
        for (char16_t c : text) {
            const auto vk =
                static_cast<std::uint32_t>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
            headless_->KeyDown(vk).Type(std::u16string(1, c)).KeyUp(vk);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSaveParameterDialog d(*host_);
        std::u16string name, group;
        typeKeys(u"mine");
        if (c.tab) {
            headless_->Key(platform::VK_TAB);
        } else {
            Step([&] {
                const Rect r = d.GetGroupField()->GetEditField()->GetWindowRect();
                for (auto k : {platform::NativeEvent::Kind::MouseMove,
                               platform::NativeEvent::Kind::ButtonDown,
                               platform::NativeEvent::Kind::ButtonUp})
                    platform::SendMouseToActiveWindow(*ws_, k,
                                                      {r.left + 5, (r.top + r.bottom) / 2});
            });
        }
        typeKeys(c.typed);
        if (c.pick == Pick::Click) {
            Step([&] {
                // Pressed and released on the middle of the first row of the list.
                CEditDropDown* field = d.GetGroupField();
                const HWND list = field->Popup().GetDialogWindow();
                const Rect tree = field->GetTree()->GetScreenRect();
                platform::ClickInWindow(*ws_, list, {(tree.left + tree.right) / 2, tree.top + 10});
            });
        } else if (c.pick == Pick::DownEnter) {
            headless_->Key(platform::VK_DOWN).Key(platform::VK_RETURN);
        }
        typeKeys(c.after);
        Step([&] {
            name = d.GetNameField()->GetText();
            group = d.GetGroupField()->GetText();
            d.CancelAndClose();
        });
        d.Run(nullptr);
        EXPECT_EQ(N(name), "mine");
        EXPECT_EQ(N(group), N(c.group));
    }
}

// An edit field reached by Tab or Shift+Tab selects its whole text, so that what is typed
// replaces it: with "Default", "Weddings" and "Soft light" proposed, Tab and "Family" make the
// group "Family" (not "FamilyWeddings"), two Tabs the notes, Tab and Shift+Tab the name again.
TEST_F(ManagerWindowsTest, SaveSettingsFieldsReachedByTabSelectTheirWholeText) {
    enum class Move { Tab, ShiftTab };
    const struct Case {
        const char* name;
        std::vector<Move> moves;
        bool enter;  // else OK is clicked (Enter in the notes is a line break)
        const char* file;
        const char* notes;
    } cases[] = {
        {"group", {Move::Tab}, true, "Family_Default.xml", "Soft light"},
        {"notes", {Move::Tab, Move::Tab}, false, "Weddings_Default.xml", "Family"},
        {"name again", {Move::Tab, Move::ShiftTab}, true, "Weddings_Family.xml", "Soft light"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        host_->presets.GetPresets().clear();
        CSaveParameterDialog d(*host_);
        d.SetInitialTexts(u"Default", u"Weddings", u"Soft light");
        for (Move m : c.moves) {
            if (m == Move::ShiftTab) headless_->KeyDown(platform::VK_SHIFT);
            headless_->Key(platform::VK_TAB);
            if (m == Move::ShiftTab) headless_->KeyUp(platform::VK_SHIFT);
        }
        for (char16_t ch : std::u16string(u"Family")) {
            const auto vk =
                static_cast<std::uint32_t>(ch >= u'a' && ch <= u'z' ? ch - u'a' + u'A' : ch);
            headless_->KeyDown(vk).Type(std::u16string(1, ch)).KeyUp(vk);
        }
        if (c.enter) {
            headless_->Key(platform::VK_RETURN);
        } else {
            Step([&d] { d.GetOKButton()->OnClick({}); });
        }
        EXPECT_TRUE(d.Run(nullptr));
        EXPECT_TRUE(std::filesystem::exists(Settings() + "/" + c.file));
        ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
        EXPECT_EQ(N(host_->presets.GetPresets()[0].GetDescription()), c.notes);
    }
}

// The proposed name opens selected: "Mine" typed and Enter save a preset named "Mine".
TEST_F(ManagerWindowsTest, SaveSettingsTypingReplacesTheProposedName) {
    CSaveParameterDialog d(*host_);
    d.SetInitialTexts(u"Default", u"Weddings", u"");
    for (char16_t c : std::u16string(u"Mine")) {
        const auto vk = static_cast<std::uint32_t>(c >= u'a' ? c - u'a' + u'A' : c);
        headless_->KeyDown(vk).Type(std::u16string(1, c)).KeyUp(vk);
    }
    headless_->Key(platform::VK_RETURN);
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_NE(Named(u"Mine"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Weddings_Mine.xml"));
    EXPECT_EQ(host_->presets.GetPresets().size(), 1u);
}

// ---- Preset Manager ----

TEST_F(ManagerWindowsTest, ManagerButtonsFollowSelectionAndChecks) {
    AddPreset(u"A", u"g1");
    AddPreset(u"B", u"g1");
    AddPreset(u"C", u"g2");
    CPresetManagerDialog d(*host_);
    struct State {
        bool rename, notes, del, exp;
    };
    std::vector<State> states;
    auto record = [&] {
        states.push_back({d.Button(u"Rename")->IsEnabled(), d.Button(u"Notes")->IsEnabled(),
                          d.Button(u"Delete")->IsEnabled(), d.Button(u"Export")->IsEnabled()});
    };
    std::u16string location;
    int groups = 0;
    Step([&] {
        location = d.GetLocationLabel()->GetText();
        groups = d.GetTree()->GetRoot()->GetChildCount();
        record();  // nothing selected
        TreeItem* g1 = d.GetTree()->GetRoot()->ChildAt(0);
        d.GetTree()->SetSelectedItem(g1, true, false);
        record();  // a group item
        d.GetTree()->SetSelectedItem(g1->ChildAt(1), true, false);
        record();  // a preset item
        d.GetTree()->SetSelectedItem(g1, true, false);
        d.GetTree()->GetRoot()->ChildAt(1)->ChildAt(0)->check_state = 1;
        d.OnCheckChanged();
        record();  // a group selected, a preset checked
        d.GetCancelButton()->OnClick({});
    });
    EXPECT_FALSE(d.Run(nullptr));
    EXPECT_EQ(N(location), Settings());
    EXPECT_EQ(groups, 2);
    ASSERT_EQ(states.size(), 4u);
    const bool expected[4][4] = {{false, false, false, false},
                                 {false, false, false, false},
                                 {true, true, true, false},
                                 {false, false, true, true}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].rename, expected[i][0]) << i;
        EXPECT_EQ(states[i].notes, expected[i][1]) << i;
        EXPECT_EQ(states[i].del, expected[i][2]) << i;
        EXPECT_EQ(states[i].exp, expected[i][3]) << i;
    }
}

TEST_F(ManagerWindowsTest, ManagerRenamesInPlaceAndDeletesTheCheckedPresets) {
    AddPreset(u"A", u"g");
    AddPreset(u"B", u"g");
    CPresetManagerDialog d(*host_);
    std::u16string renamed;
    Step([&] {
        TreeItem* a = d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0);
        d.GetTree()->SetSelectedItem(a, true, false);
        d.Button(u"Rename")->OnClick({});
        d.GetTree()->GetRenameField()->SetText(u"Alpha");
        d.GetTree()->EndRename(false);
        renamed = Named(u"Alpha") ? Named(u"Alpha")->GetName() : u"";
        d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(1)->check_state = 1;
        d.OnCheckChanged();
        answers_ = {platform::IDYES};
        d.Button(u"Delete")->OnClick({});
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_EQ(renamed, u"Alpha");
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(N(messages_[0]),
              "Are you sure you want to permanently delete the checked preset 'B'?");
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/g_Alpha.xml"));
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/g_A.xml"));
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/g_B.xml"));
    EXPECT_NE(Named(u"Alpha"), nullptr);
    EXPECT_EQ(Named(u"B"), nullptr);
}

// A user's copy of a preset file keeps the id and the name: "User_Mine.xml" (notes "ORIGINAL")
// and its edited copy (notes "EDITED COPY") share ID 424242. Delete (of the checked row, or of
// the selected one), Rename and Notes act on the file of the row picked, whichever of the two
// lists first; the other file is left byte for byte.
TEST_F(ManagerWindowsTest, PresetsSharingAnIdAreEachActedOnInTheirOwnFile) {
    const struct {
        Act act;
        const char* name;
    } acts[] = {{Act::DeleteChecked, "delete checked"},
                {Act::DeleteSelected, "delete selected"},
                {Act::Rename, "rename"},
                {Act::Notes, "notes"}};
    // The copy's file lists before the original's ("User_Mine (2).xml") or after it.
    const char* const copies[] = {"User_Mine (2).xml", "User_Mine_2.xml"};
    const std::string original = Settings() + "/User_Mine.xml";
    for (const char* copyName : copies) {
        for (const auto& act : acts) {
            for (const char16_t* picked : {u"ORIGINAL", u"EDITED COPY"}) {
                SCOPED_TRACE(std::string(copyName) + ", " + act.name + " " + N(picked));
                const std::string copy = WriteTwoPresetsNamedMine(copyName, 424242);
                const std::string pickedFile = picked[0] == u'O' ? original : copy;
                const std::string otherFile = picked[0] == u'O' ? copy : original;
                const std::string otherBytes = ReadBytes(otherFile);
                host_->LoadPresets(false);
                ASSERT_EQ(host_->presets.GetPresets().size(), 2u);
                ASSERT_EQ(host_->presets.GetPresets()[0].GetId(),
                          host_->presets.GetPresets()[1].GetId());

                messages_.clear();
                ActOnRow(picked, act.act);
                // Only the question of a delete: no failure was reported.
                EXPECT_EQ(
                    messages_.size(),
                    act.act == Act::DeleteChecked || act.act == Act::DeleteSelected ? 1u : 0u);
                EXPECT_TRUE(ReadBytes(otherFile) == otherBytes) << "the other file changed";

                EXPECT_EQ(PresetsOnDisk(),
                          OnDiskAfter(act.act, picked, pickedFile, otherFile,
                                      picked[0] == u'O' ? u"EDITED COPY" : u"ORIGINAL"));
                EXPECT_EQ(std::filesystem::exists(pickedFile), act.act == Act::Notes);
                for (const CPreset& p : host_->presets.GetPresets()) EXPECT_EQ(p.GetId(), 424242);
            }
        }
    }
}

// Two preset files carry the name "Mine": "User_Mine.xml" (notes "ORIGINAL", ID 424242) and a
// user's edited copy of it (notes "EDITED COPY", ID 434343), listed before or after it. Save
// Settings over "Mine" in "User" asks about the preset of "User_Mine.xml" and replaces it in
// that file; the list then holds the folder's two presets, as a new load reads them, and
// Delete, Rename and Notes of either row act on its own file, the other file left byte for
// byte.
TEST_F(ManagerWindowsTest, SavingOverANameTwoFilesShareReplacesThePresetOfItsFile) {
    const struct {
        Act act;
        const char* name;
    } acts[] = {{Act::DeleteSelected, "delete"}, {Act::Rename, "rename"}, {Act::Notes, "notes"}};
    const char* const copies[] = {"User_Mine (2).xml", "User_Mine_2.xml"};
    const std::string original = Settings() + "/User_Mine.xml";
    // The user presets as "file name, name, notes, id", sorted.
    const auto rows = [](const CPresetStore& store) {
        std::vector<std::string> out;
        for (const CPreset& p : store.GetPresets())
            if (!p.IsFactory())
                out.push_back(N(FileNamePart(p.GetFilePath())) + ", " + N(p.GetName()) + ", " +
                              N(p.GetDescription()) + ", " + std::to_string(p.GetId()));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const char* copyName : copies) {
        for (const auto& act : acts) {
            for (const char16_t* picked : {u"SAVED OVER", u"EDITED COPY"}) {
                SCOPED_TRACE(std::string(copyName) + ", " + act.name + " " + N(picked));
                const std::string copy = WriteTwoPresetsNamedMine(copyName, 434343);
                const std::string copyBytes = ReadBytes(copy);
                host_->LoadPresets(true);

                CSaveParameterDialog save(*host_);
                save.SetInitialTexts(u"Mine", u"User", u"SAVED OVER");
                messages_.clear();
                answers_ = {platform::IDYES};
                Step([&] { save.GetOKButton()->OnClick({}); });
                ASSERT_TRUE(save.Run(nullptr));
                ASSERT_EQ(messages_.size(), 1u);
                EXPECT_EQ(N(messages_[0]), "A preset named 'Mine' already exists. Replace it?");
                EXPECT_TRUE(ReadBytes(copy) == copyBytes) << "the copy changed";
                const CPreset* saved = nullptr;
                for (const CPreset& p : host_->presets.GetPresets())
                    if (p.GetDescription() == u"SAVED OVER") saved = &p;
                ASSERT_NE(saved, nullptr);
                EXPECT_EQ(N(saved->GetFilePath()), original);
                EXPECT_EQ(host_->values.GetValue(kRootParameterId),
                          static_cast<int32_t>(saved->GetId()));
                // The list is what the folder holds: no row of a file written over, none lost.
                CPresetStore disk;
                disk.LoadPresets(false, nullptr, U(Settings()), host_->values);
                EXPECT_EQ(rows(host_->presets), rows(disk));
                std::vector<std::string> listed;
                for (const CPreset& p : host_->presets.GetPresets())
                    if (!p.IsFactory())
                        listed.push_back(N(FileNamePart(p.GetFilePath())) + " " +
                                         N(p.GetDescription()));
                std::sort(listed.begin(), listed.end());
                std::vector<std::string> expected = {std::string(copyName) + " EDITED COPY",
                                                     "User_Mine.xml SAVED OVER"};
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(listed, expected);

                const std::string pickedFile = picked[0] == u'S' ? original : copy;
                const std::string otherFile = picked[0] == u'S' ? copy : original;
                const std::string otherBytes = ReadBytes(otherFile);
                messages_.clear();
                ActOnRow(picked, act.act);
                EXPECT_EQ(messages_.size(), act.act == Act::DeleteSelected ? 1u : 0u);
                EXPECT_TRUE(ReadBytes(otherFile) == otherBytes) << "the other file changed";

                EXPECT_EQ(PresetsOnDisk(),
                          OnDiskAfter(act.act, picked, pickedFile, otherFile,
                                      picked[0] == u'S' ? u"EDITED COPY" : u"SAVED OVER"));
                EXPECT_EQ(std::filesystem::exists(pickedFile), act.act == Act::Notes);
            }
        }
    }
}

// A rename to a name another preset has (ignoring case), or to no name at all, shows one real
// message box, which Enter or Escape closes; the field keeps the keyboard and the typed name (the
// old name again after an empty one), the field losing the keyboard to the box commits nothing
// again, and Escape then keeps the old name. No file is written or removed.
TEST_F(ManagerWindowsTest, RenameToATakenOrEmptyNameShowsOneMessageAndTheEditGoesOn) {
    const struct Case {
        const char16_t* typed;
        const char16_t* message;
        const char* fieldAfter;
    } cases[] = {
        {u"b", sk::kPresetExistsText, "b"},
        {u"", sk::kPresetNameMissingText, "A"},
    };
    for (const Case& c : cases) {
        for (std::uint32_t closer : {platform::VK_RETURN, platform::VK_ESCAPE}) {
            SCOPED_TRACE(N(c.typed) + ", " + std::to_string(closer));
            host_->presets.GetPresets().clear();
            AddPreset(u"A", u"g");
            AddPreset(u"B", u"g");
            CPresetManagerDialog d(*host_);
            int boxes = 0;
            HWND box = 0;
            std::u16string boxTitle, fieldText;
            bool boxClosed = false, fieldKeepsKeyboard = false;
            sk::g_DialogMessageBox = [&](CGenericControl* owner, const std::u16string& text,
                                         unsigned flags) {
                messages_.push_back(text);
                ++boxes;
                return platform::MessageBox(*ws_, owner ? owner->GetDialogWindow() : HWND{}, text,
                                            kMessageTitle, flags);
            };
            Step([&] {
                d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true,
                                             false);
                d.Button(u"Rename")->OnClick({});
            });
            const std::string fileA = ReadBytes(Settings() + "/g_A.xml");
            headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
            if (*c.typed != 0) {
                headless_->Type(c.typed);
            } else {
                headless_->Key(platform::VK_BACK);
            }
            headless_->Key(platform::VK_RETURN);
            Step([&] {
                box = ws_->GetActiveWindow();
                boxTitle = headless_->Title(box);
            });
            headless_->Key(closer);
            Step([&] {
                CTreeControlEditBox* field = d.GetTree()->GetRenameField();
                boxClosed = !ws_->IsWindow(box);
                fieldKeepsKeyboard =
                    field->IsVisible() && ws_->GetFocus() == field->GetWindowHandle();
                fieldText = field->ReadAllText();
            });
            headless_->Key(platform::VK_ESCAPE);
            Step([&] { d.GetOKButton()->OnClick({}); });
            messages_.clear();
            EXPECT_TRUE(d.Run(nullptr));
            EXPECT_EQ(boxes, 1);
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], c.message);
            EXPECT_EQ(N(boxTitle), "Silkenshade 4");
            EXPECT_TRUE(boxClosed);
            EXPECT_TRUE(fieldKeepsKeyboard);
            EXPECT_EQ(N(fieldText), c.fieldAfter);
            EXPECT_NE(Named(u"A"), nullptr);
            EXPECT_NE(Named(u"B"), nullptr);
            EXPECT_EQ(ReadBytes(Settings() + "/g_A.xml"), fileA);
            std::set<std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(Settings()))
                files.insert(entry.path().filename().string());
            EXPECT_EQ(files, (std::set<std::string>{"g_A.xml", "g_B.xml"}));
        }
    }
}

// The wheel scrolls the list under a pointer that rests on it: the hover highlight and the
// tooltip go to the row now under the pointer, not the one that was there before.
TEST_F(ManagerWindowsTest, WheelScrollMovesTheHoverAndTheTipToTheRowUnderThePointer) {
    for (char16_t c = u'a'; c <= u'p'; ++c) AddPreset(std::u16string(u"Preset ") + c, u"g");
    CPresetManagerDialog d(*host_);
    using K = platform::NativeEvent::Kind;
    Point at;
    struct Seen {
        std::u16string hover, tip, underPointer;
        bool tipShown = false;
    };
    std::vector<Seen> seen;
    // The name of the row whose band holds the pointer, from the rows and the scroll offset.
    auto rowUnderPointer = [&] {
        CTreeControl* tree = d.GetTree();
        const Rect r = tree->GetWindowRect();
        int sx = 0, sy = 0;
        tree->GetScrollOffset(&sx, &sy);
        const int y = at.y - r.top - tree->GetClientRect().top + sy;
        for (const CTreeControl::Row& row : tree->Rows())
            if (y >= row.top && y < row.bottom) return row.item->name;
        return std::u16string();
    };
    auto look = [&] {
        TreeItem* hover = d.GetTree()->GetHoverItem();
        seen.push_back({hover ? hover->name : u"", ws_->GetWindowText(d.GetTooltipWindow()),
                        rowUnderPointer(), ws_->IsWindowVisible(d.GetTooltipWindow())});
    };
    Step([&] {
        const Rect r = d.GetTree()->GetWindowRect();
        at = {r.left + 120, r.top + 5 * CTreeControl::kRowHeight + 10};
        platform::SendMouseToActiveWindow(*ws_, K::MouseMove, at);
    });
    headless_->Wait(1500);
    Step(look);
    for (int notch = 0; notch < 3; ++notch) {
        Step(
            [&] { platform::SendMouseToActiveWindow(*ws_, K::Wheel, at, -platform::WHEEL_DELTA); });
        Step(look);
    }
    Step([&] { d.GetCancelButton()->OnClick({}); });
    d.Run(nullptr);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].tipShown);
    EXPECT_NE(seen[0].underPointer, seen[3].underPointer) << "the list did not scroll";
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.underPointer.empty());
        EXPECT_EQ(N(s.hover), N(s.underPointer));
        EXPECT_EQ(N(s.tip), N(s.underPointer));
    }
}

// The middle of a control on the screen, where a person would click it.
Point ScreenMiddle(CGenericControl* c) {
    const Rect r = c->HasWindow() ? c->GetWindowRect() : c->GetScreenRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The screen point of a place in a tree's content (scrolled as it is now).
Point TreeContentOnScreen(CTreeControl* tree, Point content) {
    const Rect r = tree->GetWindowRect();
    const Rect c = tree->GetClientRect();
    int sx = 0, sy = 0;
    tree->GetScrollOffset(&sx, &sy);
    return {r.left + c.left + content.x - sx, r.top + c.top + content.y - sy};
}

// A name or notes typed into the open in-place field is kept when a click lands outside the
// field, as when the field loses the keyboard: on the list's empty part below the rows, on the
// next preset's name (the open notes field does not cover it, and the click selects it), or on
// a button (the other of RENAME and NOTES, which then opens on the same preset). The field
// closes, and the file holds the new text.
TEST_F(ManagerWindowsTest, AClickOutsideAnOpenEditKeepsWhatWasTyped) {
    enum class Where { kEmptyList, kNextRow, kButton };
    const struct Case {
        int mode;
        Where where;
        const char* name;
    } cases[] = {{0, Where::kEmptyList, "rename, list's empty part"},
                 {0, Where::kNextRow, "rename, next preset"},
                 {0, Where::kButton, "rename, NOTES"},
                 {1, Where::kEmptyList, "notes, list's empty part"},
                 {1, Where::kNextRow, "notes, next preset"},
                 {1, Where::kButton, "notes, RENAME"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->presets.GetPresets().clear();
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        AddPreset(u"A", u"g");
        AddPreset(u"B", u"g");
        CPresetManagerDialog d(*host_);
        const char16_t* opener = c.mode == 0 ? u"Rename" : u"Notes";
        const char16_t* other = c.mode == 0 ? u"Notes" : u"Rename";
        std::u16string selected = u"?";
        bool fieldShown = true, fieldCoversNextRow = true, clickInsideKeepsIt = false;
        int modeAfter = -2;
        Step([&] {
            platform::ClickInWindow(*ws_, ws_->GetActiveWindow(),
                                    TreeContentOnScreen(d.GetTree(), {70, 30}));  // A
            platform::ClickInWindow(*ws_, ws_->GetActiveWindow(), ScreenMiddle(d.Button(opener)));
        });
        headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
        headless_->Type(u"Typed");
        Step([&] {
            platform::ClickInWindow(*ws_, ws_->GetActiveWindow(),
                                    ScreenMiddle(d.GetTree()->GetRenameField()));
        });
        Step([&] {
            CTreeControl* tree = d.GetTree();
            CTreeControlEditBox* field = tree->GetRenameField();
            clickInsideKeepsIt = field->IsVisible() && tree->GetRenameMode() == c.mode;
            const CTreeControl::Row& last = tree->Rows().back();  // B's row
            const Rect shown = field->GetWindowRect();
            const Point nextName = TreeContentOnScreen(tree, {70, last.top + 10});
            fieldCoversNextRow = nextName.y >= shown.top && nextName.y < shown.bottom;
            int vh = 0;
            tree->GetVisibleSize(nullptr, &vh);
            int sx = 0, sy = 0;
            tree->GetScrollOffset(&sx, &sy);
            const Point at = c.where == Where::kEmptyList
                                 ? TreeContentOnScreen(tree, {70, (last.bottom + sy + vh) / 2})
                             : c.where == Where::kNextRow ? nextName
                                                          : ScreenMiddle(d.Button(other));
            platform::ClickInWindow(*ws_, ws_->GetActiveWindow(), at);
        });
        Step([&] {
            TreeItem* item = d.GetTree()->GetSelectedItem();
            selected = item ? item->name : u"";
            fieldShown = d.GetTree()->GetRenameField()->IsVisible();
            modeAfter = d.GetTree()->GetRenameMode();
        });
        // Escape ends the edit the button opened; Cancel closes the manager.
        if (c.where == Where::kButton) headless_->Key(platform::VK_ESCAPE);
        Step([&] { d.GetCancelButton()->OnClick({}); });
        d.Run(nullptr);
        EXPECT_TRUE(clickInsideKeepsIt);
        EXPECT_FALSE(fieldCoversNextRow);
        const std::u16string edited = c.mode == 0 ? u"Typed" : u"A";
        EXPECT_EQ(N(selected), c.where == Where::kEmptyList ? ""
                               : c.where == Where::kNextRow ? "B"
                                                            : N(edited));
        EXPECT_EQ(fieldShown, c.where == Where::kButton);
        EXPECT_EQ(modeAfter, c.where == Where::kButton ? 1 - c.mode : -1);
        // Read back from the files.
        CPreset* preset = Named(edited);
        ASSERT_NE(preset, nullptr);
        if (c.mode == 1) {
            EXPECT_EQ(N(preset->GetDescription()), "Typed");
        }
        EXPECT_EQ(std::filesystem::exists(Settings() + "/g_A.xml"), c.mode == 1);
        EXPECT_EQ(std::filesystem::exists(Settings() + "/g_Typed.xml"), c.mode == 0);
        EXPECT_TRUE(messages_.empty());
    }
}

// A click outside a field whose new name is refused (another preset has it) shows the one
// message and goes no further: the field stays open with the typed name on the same preset,
// and Escape then keeps the old name.
TEST_F(ManagerWindowsTest, AClickOutsideARefusedRenameLeavesTheFieldOpen) {
    AddPreset(u"A", u"g");
    AddPreset(u"B", u"g");
    CPresetManagerDialog d(*host_);
    std::u16string selected, fieldText;
    bool fieldShown = false;
    Step([&] {
        d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true, false);
        d.Button(u"Rename")->OnClick({});
    });
    headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
    headless_->Type(u"b");
    Step([&] {
        CTreeControl* tree = d.GetTree();
        int vh = 0, sx = 0, sy = 0;
        tree->GetVisibleSize(nullptr, &vh);
        tree->GetScrollOffset(&sx, &sy);
        platform::ClickInWindow(
            *ws_, ws_->GetActiveWindow(),
            TreeContentOnScreen(tree, {70, (tree->Rows().back().bottom + sy + vh) / 2}));
    });
    Step([&] {
        TreeItem* item = d.GetTree()->GetSelectedItem();
        selected = item ? item->name : u"";
        fieldShown = d.GetTree()->GetRenameField()->IsVisible();
        fieldText = d.GetTree()->GetRenameField()->ReadAllText();
    });
    headless_->Key(platform::VK_ESCAPE);
    Step([&] { d.GetCancelButton()->OnClick({}); });
    d.Run(nullptr);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], sk::kPresetExistsText);
    EXPECT_EQ(N(selected), "A");
    EXPECT_TRUE(fieldShown);
    EXPECT_EQ(N(fieldText), "b");
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/g_A.xml"));
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/g_B.xml"));
}

// A rename refused (no name, a name of spaces alone, a name another preset has), whether Enter
// or Tab ended it, shows one message; once it is closed (Enter), the field has the keyboard with
// its whole text selected: the old name after a blank one, the typed one after a taken one. So
// "Z" typed then replaces it: Ctrl+A, BackSpace, Enter, Enter on the message, "Z" and Enter
// rename "Alpha" to "Z", not to "ZAlpha".
TEST_F(ManagerWindowsTest, ARefusedRenameGivesTheFieldBackWithItsWholeTextSelected) {
    const struct Case {
        const char16_t* typed;  // empty: BackSpace over the selected name
        std::uint32_t ender;
        const char16_t* message;
        const char* fieldAfter;
    } cases[] = {
        {u"", platform::VK_RETURN, sk::kPresetNameMissingText, "Alpha"},
        {u"", platform::VK_TAB, sk::kPresetNameMissingText, "Alpha"},
        {u"   ", platform::VK_RETURN, sk::kPresetNameMissingText, "Alpha"},
        {u"   ", platform::VK_TAB, sk::kPresetNameMissingText, "Alpha"},
        {u"beta", platform::VK_RETURN, sk::kPresetExistsText, "beta"},
        {u"beta", platform::VK_TAB, sk::kPresetExistsText, "beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << N(c.typed) << "', "
                                        << (c.ender == platform::VK_TAB ? "Tab" : "Enter"));
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        host_->presets.GetPresets().clear();
        AddPreset(u"Alpha", u"g");
        AddPreset(u"Beta", u"g");
        messages_.clear();
        sk::g_DialogMessageBox = [&](CGenericControl* owner, const std::u16string& text,
                                     unsigned flags) {
            messages_.push_back(text);
            return platform::MessageBox(*ws_, owner ? owner->GetDialogWindow() : HWND{}, text,
                                        kMessageTitle, flags);
        };
        CPresetManagerDialog d(*host_);
        std::u16string fieldText;
        bool fieldHasKeyboard = false, wholeSelected = false;
        Step([&] {
            d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true,
                                         false);
            d.Button(u"Rename")->OnClick({});
        });
        headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
        if (*c.typed != 0) {
            headless_->Type(c.typed);
        } else {
            headless_->Key(platform::VK_BACK);
        }
        headless_->Key(c.ender);
        headless_->Key(platform::VK_RETURN);  // closes the message
        Step([&] {
            CTreeControlEditBox* field = d.GetTree()->GetRenameField();
            fieldText = field->ReadAllText();
            fieldHasKeyboard = field->IsVisible() && ws_->GetFocus() == field->GetWindowHandle();
            const auto sel = static_cast<std::uint32_t>(
                ws_->SendMessage(field->GetWindowHandle(), platform::EM_GETSEL, 0, 0));
            wholeSelected = (sel & 0xFFFF) == 0 && (sel >> 16) == fieldText.size();
        });
        headless_->KeyDown('Z').Type(u"Z").KeyUp('Z').Key(platform::VK_RETURN);
        Step([&] { d.GetOKButton()->OnClick({}); });
        EXPECT_TRUE(d.Run(nullptr));
        EXPECT_EQ(messages_, std::vector<std::u16string>{c.message});
        EXPECT_EQ(N(fieldText), c.fieldAfter);
        EXPECT_TRUE(fieldHasKeyboard);
        EXPECT_TRUE(wholeSelected);
        EXPECT_NE(Named(u"Z"), nullptr);
        EXPECT_NE(Named(u"Beta"), nullptr);
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(Settings()))
            files.insert(entry.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{"g_Beta.xml", "g_Z.xml"}));
    }
}

// DELETE with the focus, then a click on RESET, which lists the presets anew with none selected
// and so turns DELETE off: the focus goes on to IMPORT, the next stop that can take it, and Enter
// then does not close the manager.
TEST_F(ManagerWindowsTest, DeleteTurnedOffWithTheFocusHandsItToTheNextStop) {
    AddPreset(u"Alpha", u"g");
    CPresetManagerDialog d(*host_);
    std::u16string before, after;
    bool deleteOn = true, stillOpen = false;
    Step([&] {
        d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true, false);
        d.Button(u"Delete")->SetFocus();
        before = d.GetFocusedControl() ? d.GetFocusedControl()->GetText() : u"";
        platform::ClickInWindow(*ws_, ws_->GetActiveWindow(), ScreenMiddle(d.Button(u"Reset")));
    });
    Step([&] {
        deleteOn = d.Button(u"Delete")->IsEnabled();
        after = d.GetFocusedControl() ? d.GetFocusedControl()->GetText() : u"";
    });
    headless_->Key(platform::VK_RETURN);
    Step([&] {
        stillOpen = d.IsReady();
        d.CancelAndClose();
    });
    EXPECT_FALSE(d.Run(nullptr));
    EXPECT_EQ(N(before), "Delete");
    EXPECT_FALSE(deleteOn);
    EXPECT_EQ(N(after), "Import");
    EXPECT_TRUE(stillOpen) << "Enter closed the manager";
    EXPECT_NE(Named(u"Alpha"), nullptr);
}

// A click on the list, wherever on its rows (a group heading, a preset, a preset's box) or below
// them, gives it the keyboard from DELETE, where it was: Down then selects the row after the
// clicked one.
TEST_F(ManagerWindowsTest, AClickOnTheListGivesItTheKeyboard) {
    const struct Case {
        const char* name;
        Point content;             // in the list's rows
        const char16_t* selected;  // after Down
    } cases[] = {
        {"group heading", {70, 10}, u"Alpha"},
        {"preset", {70, 30}, u"Beta"},
        {"preset's box", {2 * 20 + 4, 30}, u"Beta"},  // a box does not select: Down from Alpha
        {"below the rows", {70, 150}, u"g"},
    };
    AddPreset(u"Alpha", u"g");
    AddPreset(u"Beta", u"g");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPresetManagerDialog d(*host_);
        std::u16string before, after, selected;
        Step([&] {
            d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true,
                                         false);
            d.Button(u"Delete")->SetFocus();
            before = d.GetFocusedControl() ? d.GetFocusedControl()->GetText() : u"";
            platform::ClickInWindow(*ws_, ws_->GetActiveWindow(),
                                    TreeContentOnScreen(d.GetTree(), c.content));
        });
        Step([&] { after = d.GetFocusedControl() ? d.GetFocusedControl()->GetText() : u""; });
        headless_->Key(platform::VK_DOWN);
        Step([&] {
            TreeItem* item = d.GetTree()->GetSelectedItem();
            selected = item ? item->name : u"";
            d.CancelAndClose();
        });
        EXPECT_FALSE(d.Run(nullptr));
        EXPECT_EQ(N(before), "Delete");
        EXPECT_EQ(N(after), "Presets");
        EXPECT_EQ(N(selected), N(c.selected));
    }
}

}  // namespace

// ---- keys typed into fields ----

// Keys typed into an in-place rename: Enter and Tab keep the new name, Escape the old one; none
// of them closes the manager.
TEST_F(ManagerWindowsTest, InPlaceRenameCommitsOnEnterAndTabAndEscapeAbandons) {
    struct Case {
        std::uint32_t key;
        const char16_t* from;
        const char16_t* to;
        const char16_t* expected;
    };
    const Case cases[] = {{platform::VK_RETURN, u"A", u"Alpha", u"Alpha"},
                          {platform::VK_TAB, u"B", u"Beta", u"Beta"},
                          {platform::VK_ESCAPE, u"C", u"Gamma", u"C"}};
    for (const Case& c : cases) AddPreset(c.from, u"g");
    CPresetManagerDialog d(*host_);
    bool stillOpen = false;
    for (int i = 0; i < 3; ++i) {
        Step([&d, i] {
            TreeItem* item = d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(i);
            d.GetTree()->SetSelectedItem(item, true, false);
            d.Button(u"Rename")->OnClick({});
        });
        headless_->KeyDown(platform::VK_CONTROL).Key('A').KeyUp(platform::VK_CONTROL);
        headless_->Type(cases[i].to).Key(cases[i].key);
    }
    Step([&] {
        stillOpen = true;
        d.GetOKButton()->OnClick({});
    });
    EXPECT_TRUE(d.Run(nullptr));
    EXPECT_TRUE(stillOpen) << "a key in the field closed the manager";
    for (const Case& c : cases) EXPECT_NE(Named(c.expected), nullptr) << N(c.expected);
    EXPECT_EQ(Named(u"Gamma"), nullptr);
}

// RENAME and NOTES share one field, which opens afresh each time: RENAME with the whole name
// selected, so that typing replaces it, NOTES with the caret after the notes, whatever the
// field held and where its caret stood before.
TEST_F(ManagerWindowsTest, RenameOpensWithTheNameSelectedAndNotesWithTheCaretAtTheirEnd) {
    struct Edit {
        const char16_t* button;
        const char16_t* typed;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        const char16_t* name_after;
        const char16_t* notes_after;
    };
    const Case cases[] = {
        {"rename", {{u"Rename", u"X"}}, u"X", u""},
        {"rename after notes", {{u"Notes", u"soft"}, {u"Rename", u"X"}}, u"X", u"soft"},
        {"notes after a rename and notes",
         {{u"Notes", u"soft"}, {u"Rename", u"X"}, {u"Notes", u" light"}},
         u"X",
         u"soft light"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        host_->presets.GetPresets().clear();
        AddPreset(u"MineDefault", u"User");
        CPresetManagerDialog d(*host_);
        Step([&d] {
            d.GetTree()->SetSelectedItem(d.GetTree()->GetRoot()->ChildAt(0)->ChildAt(0), true,
                                         false);
        });
        for (const Edit& e : c.edits) {
            Step([&d, e] { d.Button(e.button)->OnClick({}); });
            for (char16_t ch : std::u16string(e.typed)) {
                const auto vk =
                    static_cast<std::uint32_t>(ch >= u'a' && ch <= u'z' ? ch - u'a' + u'A' : ch);
                headless_->KeyDown(vk).Type(std::u16string(1, ch)).KeyUp(vk);
            }
            // A name ends with Enter, the notes with Ctrl+Enter.
            const bool notes = e.button[0] == u'N';
            if (notes) headless_->KeyDown(platform::VK_CONTROL);
            headless_->Key(platform::VK_RETURN);
            if (notes) headless_->KeyUp(platform::VK_CONTROL);
        }
        Step([&d] { d.GetOKButton()->OnClick({}); });
        EXPECT_TRUE(d.Run(nullptr));
        const CPreset* preset = Named(c.name_after);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(N(preset->GetDescription()), N(c.notes_after));
        EXPECT_TRUE(std::filesystem::exists(Settings() + "/User_" + N(c.name_after) + ".xml"));
    }
}
