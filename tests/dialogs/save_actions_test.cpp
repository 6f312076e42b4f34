#include "dialogs/save_actions.h"

#include "tests/dialogs/dialog_fixture.h"

namespace {

using sk::SaveSettingsActions;

class SaveSettingsTest : public DialogTest {
  protected:
    std::vector<CSDKValue> Subsets() { return sk::OfferedSubsets(host_->values); }
    // The subsets with only the given group checked.
    std::vector<CSDKValue> Only(int64_t group) {
        std::vector<CSDKValue> subsets = Subsets();
        for (CSDKValue& s : subsets) s.SetValue(static_cast<int64_t>(s.key) == group ? 1 : 0);
        return subsets;
    }
};

TEST_F(SaveSettingsTest, OffersFourSubsetsInTheirOrder) {
    std::vector<std::string> names;
    for (const CSDKValue& s : Subsets()) {
        names.push_back(N(s.name));
        EXPECT_EQ(s.GetValue(), 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Smoothing", "Portrait Fill Light", "Masking",
                                               "Enhancements"}));
}

TEST_F(SaveSettingsTest, SavesTheCheckedGroupsAndMakesThePresetCurrent) {
    SaveSettingsActions actions(*host_);
    ASSERT_TRUE(actions.Save(u"Masks", u"Mine", u"notes", Only(3)));
    CPreset* saved = Named(u"Masks");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(host_->values.GetValue(kRootParameterId), static_cast<int32_t>(saved->GetId()));
    size_t masking = 0;
    for (const CSDKValue& entry : host_->values)
        if (entry.category == kCategoryParameter && entry.group == 3) ++masking;
    EXPECT_GT(masking, 0u);
    EXPECT_EQ(saved->Entries().size(), masking);
    for (const CSDKValueData& data : saved->Entries())
        EXPECT_EQ(host_->values.Find(data.key)->group, 3);
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Mine_Masks.xml"));

    // Nothing checked: a preset without values.
    std::vector<CSDKValue> none = Only(-5);
    ASSERT_TRUE(actions.Save(u"Empty", u"", u"", none));
    EXPECT_TRUE(Named(u"Empty")->Entries().empty());
}

// A preset file without a name is never read as a preset: an empty name, or one of spaces alone
// (which would list as an empty row), is refused with a message whatever the group and the
// subsets, and nothing is written. A name with spaces around it is kept as typed.
TEST_F(SaveSettingsTest, AnEmptyNameIsRefusedWhateverTheGroup) {
    SaveSettingsActions actions(*host_);
    for (const char16_t* name : {u"", u" ", u"   ", u"\t \u00A0\u3000"}) {
        for (const char16_t* group : {u"", u"Only group", u"Mine"}) {
            // Every subset, or Masking alone.
            for (const int64_t only : {int64_t{0}, int64_t{3}}) {
                SCOPED_TRACE(testing::Message()
                             << "'" << N(name) << "', " << N(group) << ", subsets " << only);
                messages_.clear();
                EXPECT_FALSE(
                    actions.Save(name, group, u"notes", only == 0 ? Subsets() : Only(only)));
                EXPECT_EQ(messages_, std::vector<std::u16string>{sk::kPresetNameMissingText});
                EXPECT_TRUE(host_->presets.GetPresets().empty());
                EXPECT_TRUE(std::filesystem::is_empty(Settings()));
            }
        }
    }
    messages_.clear();
    ASSERT_TRUE(actions.Save(u" Mine ", u"Mine", u"", Subsets()));
    EXPECT_TRUE(messages_.empty());
    host_->LoadPresets(false);
    ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
    EXPECT_EQ(N(host_->presets.GetPresets()[0].GetName()), " Mine ");
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Mine_ Mine .xml"));
}

// A name or a group that would show as an empty row (white space and characters that draw
// nothing, alone) is refused with one message, the name's first, and nothing is written; the
// refused field is the one to type into again. A visible name is kept with the invisible
// characters in it, and a preset may have no group.
TEST_F(SaveSettingsTest, NamesAndGroupsThatShowNothingAreRefused) {
    using Field = SaveSettingsActions::Field;
    const struct Case {
        std::u16string name, group;
        const char16_t* message;  // null: saved
        Field refused;
    } cases[] = {
        {u"\u200B", u"Mine", sk::kPresetNameMissingText, Field::kName},
        {u"\uFEFF", u"Mine", sk::kPresetNameMissingText, Field::kName},
        {u"\u00AD  ", u"Mine", sk::kPresetNameMissingText, Field::kName},
        {u"\x1B", u"Mine", sk::kPresetNameMissingText, Field::kName},
        {u"\U000E0001\U000E0020", u"", sk::kPresetNameMissingText, Field::kName},
        {u"\u3164", u"Mine", sk::kPresetNameMissingText, Field::kName},
        {u"\u2800\uFE0F", u"", sk::kPresetNameMissingText, Field::kName},
        {u"\u200B", u"   ", sk::kPresetNameMissingText, Field::kName},
        {u"Delta", u"   ", sk::kPresetGroupHiddenText, Field::kGroup},
        {u"Delta", u"\u200B", sk::kPresetGroupHiddenText, Field::kGroup},
        {u"Delta", u" \U0001D173", sk::kPresetGroupHiddenText, Field::kGroup},
        {u"Delta", u"\u115F\u1160\uFFA0", sk::kPresetGroupHiddenText, Field::kGroup},
        {u"Delta", u"\u034F\U000E0100", sk::kPresetGroupHiddenText, Field::kGroup},
        {u"Soft\u200BGlow", u"Mine", nullptr, Field::kNone},
        {u"\u3164kI1", u"Mine", nullptr, Field::kNone},
        {u"\xD800", u"Mine", nullptr, Field::kNone},
        {u"Delta", u"", nullptr, Field::kNone},
    };
    SaveSettingsActions actions(*host_);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << N(c.name) << "' in '" << N(c.group) << "'");
        std::filesystem::remove_all(Settings());
        std::filesystem::create_directories(Settings());
        host_->presets.GetPresets().clear();
        messages_.clear();
        Field refused = Field::kGroup;
        const bool saved = actions.Save(c.name, c.group, u"", Subsets(), &refused);
        EXPECT_EQ(refused, c.refused);
        if (c.message != nullptr) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(messages_, std::vector<std::u16string>{c.message});
            EXPECT_TRUE(host_->presets.GetPresets().empty());
            EXPECT_TRUE(std::filesystem::is_empty(Settings()));
            continue;
        }
        EXPECT_TRUE(saved);
        EXPECT_TRUE(messages_.empty());
        host_->LoadPresets(false);
        ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
        EXPECT_EQ(host_->presets.GetPresets()[0].GetName(), c.name);
        EXPECT_EQ(host_->presets.GetPresets()[0].GetGroup(), c.group);
    }
}

// Replacing is asked first, of the preset in the file the name and group lead to (other
// capitals find it there, as a file system that ignores case would), and it is replaced in that
// file. The name in another group is another file: a new preset beside it, nothing asked.
TEST_F(SaveSettingsTest, ReplacingThePresetInTheFileTheNameLeadsToIsAskedFirst) {
    AddPreset(u"Glow", u"Mine");
    const std::string file = Settings() + "/Mine_Glow.xml";
    const std::string bytes = ReadBytes(file);
    SaveSettingsActions actions(*host_);
    answers_ = {platform::IDNO};
    SaveSettingsActions::Field refused = SaveSettingsActions::Field::kNone;
    EXPECT_FALSE(actions.Save(u"GLOW", u"Mine", u"new", Subsets(), &refused));
    EXPECT_EQ(refused, SaveSettingsActions::Field::kName);  // typed again after a No
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(N(messages_[0]), "A preset named 'Glow' already exists. Replace it?");
    EXPECT_TRUE(ReadBytes(file) == bytes);
    EXPECT_NE(Named(u"Glow"), nullptr);

    answers_ = {platform::IDYES};
    EXPECT_TRUE(actions.Save(u"GLOW", u"Mine", u"new", Subsets()));
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(Named(u"Glow"), nullptr);
    ASSERT_NE(Named(u"GLOW"), nullptr);
    EXPECT_EQ(N(Named(u"GLOW")->GetFilePath()), file);
    EXPECT_EQ(N(Named(u"GLOW")->GetDescription()), "new");
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/Mine_GLOW.xml"));

    EXPECT_TRUE(actions.Save(u"glow", u"Other", u"", Subsets()));
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_NE(Named(u"GLOW"), nullptr);
    ASSERT_NE(Named(u"glow"), nullptr);
    EXPECT_EQ(N(Named(u"glow")->GetFilePath()), Settings() + "/Other_glow.xml");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(host_->presets.GetPresets().size(), 2u);
}

TEST_F(SaveSettingsTest, ANameLeadingToAnotherPresetsFileIsRefused) {
    AddPreset(u"a/b", u"g");
    const std::string bytes = ReadBytes(Settings() + "/g_a_b.xml");
    SaveSettingsActions actions(*host_);
    SaveSettingsActions::Field refused = SaveSettingsActions::Field::kNone;
    EXPECT_FALSE(actions.Save(u"a:b", u"g", u"", Subsets(), &refused));
    EXPECT_EQ(refused, SaveSettingsActions::Field::kName);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], sk::kPresetExistsText);
    EXPECT_EQ(ReadBytes(Settings() + "/g_a_b.xml"), bytes);
}

TEST_F(SaveSettingsTest, FileNamesStayWithinTheFileSystemLimit) {
    // 199 three-byte characters in both the group and the name: 1194 bytes before cutting.
    const std::u16string name(199, u'\u00e9');
    const std::u16string group(199, u'\u4e2d');
    SaveSettingsActions actions(*host_);
    ASSERT_TRUE(actions.Save(name + u"cut", group, u"", Subsets()));
    const CPreset* saved = Named(name);
    ASSERT_NE(saved, nullptr);
    const std::string file = N(sk::FileNamePart(saved->GetFilePath()));
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(file.ends_with(".xml"));
    // The preset keeps its whole name in the file.
    host_->LoadPresets(false);
    ASSERT_EQ(host_->presets.GetPresets().size(), 1u);
    EXPECT_EQ(host_->presets.GetPresets()[0].GetName(), name);
    EXPECT_EQ(host_->presets.GetPresets()[0].GetGroup(), group);
}

TEST_F(SaveSettingsTest, SlashAndNulNeverReachTheFileName) {
    const std::u16string name = std::u16string(u"../x") + u'\0' + u"y";
    SaveSettingsActions actions(*host_);
    ASSERT_TRUE(actions.Save(name, u"a/b", u"", Subsets()));
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/a_b_.._x_y.xml"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_),
                            std::filesystem::directory_iterator()),
              1);  // only config/
}

TEST_F(SaveSettingsTest, ListsAndCutting) {
    AddPreset(u"b", u"Zed");
    AddPreset(u"a", u"zed");
    AddPreset(u"c", u"Zed");
    host_->LoadPresets(true);
    std::vector<std::u16string> groups, names;
    sk::FillPresetLists(host_->presets.GetPresets(), groups, names);
    EXPECT_EQ(groups, (std::vector<std::u16string>{u"Zed", u"zed"}));
    EXPECT_EQ(names.size(), 3u + 8u);  // with the factory presets
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A surrogate pair is never split.
    EXPECT_EQ(sk::CutText(u"ab\U0001F600", 3), u"ab");
    EXPECT_EQ(sk::CutText(u"abc", 3), u"abc");
}

}  // namespace
