/*
 * Checks the parameter list, the preference list and the factory presets that CSKApplicationMeta
 * builds, against fixed tables of counts, order, ranges, defaults, flags, contexts and item names.
 * Each test builds its own fresh list through Parameters() or Preferences(), so no test sees
 * another's changes. Keys are looked up packed, through KeyOf or ParamIdOf, and shown as text
 * through Letters so that a failure names the entry. Any change to a registration has to be made
 * in these tables too.
 */
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "settings/ui_texts.h"

#include <gtest/gtest.h>

namespace {

// A new list on each call, filled by a temporary CSKApplicationMeta, so every test starts from the
// registered defaults.
CSDKValueList Parameters() {
    CSDKValueList list;
    CSKApplicationMeta().RegisterParameters(list);
    return list;
}

CSDKValueList Preferences() {
    CSDKValueList list;
    CSKApplicationMeta().RegisterPreferences(list);
    return list;
}

// Packs exactly four characters with the first in the highest byte, so "ABCD" gives 0x41424344;
// the argument needs at least four characters.
uint64_t KeyOf(const char* letters) {
    uint64_t key = 0;
    for (int i = 0; i < 4; ++i) key = (key << 8) | static_cast<unsigned char>(letters[i]);
    return key;
}

// Reverses KeyOf for messages and comparisons: a key whose top byte is zero, such as the headings
// 2 to 6, prints as a decimal number ("5"); any other key is unpacked high byte first, so
// 0x41424344 gives "ABCD".
std::string Letters(uint64_t key) {
    if (key < 0x1000000) return std::to_string(key);
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((key >> shift) & 0xFF);
    return s;
}

// Besides order, every entry of a fresh list must carry no current index, one value stored under
// index -1 that equals its default, scaleA 1, no parent and a tooltip equal to its caption.
TEST(ParameterSchemaTest, FortySixEntriesInOrder) {
    const CSDKValueList list = Parameters();
    // The bare numbers are the heading entries, which sit in the list at the place they are
    // registered.
    const char* order[] = {"stvS", "2",    "stvN", "stvO", "stvP", "stvB", "stnS", "stnP",
                           "skPs", "3",    "skMk", "skMn", "skSx", "skSo", "skSb", "skHw",
                           "skLw", "skSh", "skSs", "skSt", "skSr", "skSa", "4",    "skEe",
                           "stvM", "qvBl", "stUM", "st4V", "skHu", "st4X", "st4W", "stnU",
                           "stnH", "stnF", "6",    "stlF", "stlI", "stlH", "stlR", "stlD",
                           "5",    "skMt", "pdOu", "pdNo", "pdOt", "cnRn"};
    // ASSERT rather than EXPECT, so that a longer list ends the test before order[i] is read past
    // its 46 names.
    ASSERT_EQ(list.size(), 46u);
    for (size_t i = 0; i < list.size(); ++i) {
        // Streaming i puts the failing position into the message.
        EXPECT_EQ(Letters(list[i].key), order[i]) << i;
        EXPECT_EQ(list[i].currentIndex, -1);
        EXPECT_EQ(list[i].values, (std::map<int64_t, int32_t>{{-1, list[i].defaultValue}}));
        EXPECT_EQ(list[i].scaleA, 1);
        EXPECT_EQ(list[i].parent, -1);
        EXPECT_EQ(list[i].keepIndexedValues, 0);
        EXPECT_EQ(list[i].tooltip, list[i].caption);
    }
}

TEST(ParameterSchemaTest, SelectedEntriesAsRegistered) {
    const CSDKValueList list = Parameters();
    // A group of -1 marks an entry outside any group, as stvS and cnRn are.
    struct Row {
        const char* id;
        int32_t min, max, def, b, kind, category;
        int64_t group;
        const char16_t* name;
        const char16_t* caption;
        const char16_t* keyString;
    };
    const Row rows[] = {
        {"stvS", 0, 40, 0, 0, 0, 0, -1, u"Filter Settings", u"Filter Settings", u""},
        {"stvN", -20, 20, 0, 100, 2, 2, 2, u"Fine", u"Fine Detail Smoothing", u"Fine"},
        {"stnP", 0, 100, 0, 192, 0, 2, 2, u"Portrait Size", u"Portrait Size", u"Portrait Size"},
        {"skMn", 0, 2, 1, 100, 4, 2, 3, u"Auto Mask Status", u"Auto Mask Status", u"NewMask"},
        {"skSo", 0, 100, 100, 128, 1, 2, 3, u"Mask Skin", u"Skin Color Mask Opacity",
         u"SkinColorOpacity"},
        {"skSh", 0, 200, 100, 7680, 0, 2, 3, u"Hue", u"Skin Color Mask Hue", u"SkinColorHue"},
        {"skSt", 0, 100, 70, 57344, 0, 2, 3, u"Luminance", u"Skin Color Mask Luminance",
         u"SkinColorTone"},
        {"stUM", 0, 100, 0, 400, 1, 2, 4, u"Use Mask", u"Use Mask", u"Use Mask"},
        {"skHu", -20, 20, 0, 200, 2, 2, 4, u"Tint", u"Skin Color Tint", u""},
        {"st4W", -20, 20, 0, 1200, 2, 2, 4, u"Contrast", u"Contrast", u"Contrast"},
        {"stnF", 0, 100, 0, 128, 0, 2, 2, u"Face Centric", u"Face Centric", u"UseFaceArea"},
        {"stlD", -100, 100, 0, 128, 0, 2, 6, u"Direction", u"Direction", u"LightDirection"},
        {"pdNo", 0, 100, 100, 100, 0, 2, 5, u"Opacity", u"New Layer Opacity", u""},
        {"cnRn", 0, 1, 0, 100, 0, 1, -1, u"Run From Console", u"Run From Console",
         u"RunFromConsole"},
    };
    // Each row is found by its packed key; ASSERT_NE ends the test before a missing entry is
    // dereferenced.
    for (const Row& r : rows) {
        const CSDKValue* e = list.Find(KeyOf(r.id));
        ASSERT_NE(e, nullptr) << r.id;
        EXPECT_EQ(e->minimum, r.min) << r.id;
        EXPECT_EQ(e->maximum, r.max) << r.id;
        EXPECT_EQ(e->defaultValue, r.def) << r.id;
        EXPECT_EQ(e->scaleB, r.b) << r.id;
        EXPECT_EQ(e->kind, r.kind) << r.id;
        EXPECT_EQ(e->category, r.category) << r.id;
        EXPECT_EQ(e->group, r.group) << r.id;
        EXPECT_EQ(e->name, r.name) << r.id;
        EXPECT_EQ(e->caption, r.caption) << r.id;
        EXPECT_EQ(e->keyString, r.keyString) << r.id;
    }
    // Indexed by key - 2, so heading 5 is the one with an empty key string.
    const char16_t* headings[] = {u"DetailSmoothing", u"SkinTonesMask", u"Enhancements", u"",
                                  u"FaceLighting"};
    // Headings are keys 2 to 6: each is of the group category, ranges from -1 to 1 and belongs to
    // no group itself.
    for (uint64_t key = 2; key <= 6; ++key) {
        const CSDKValue* h = list.Find(key);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->category, kCategoryGroup);
        EXPECT_EQ(h->minimum, -1);
        EXPECT_EQ(h->maximum, 1);
        EXPECT_EQ(h->group, -1);
        EXPECT_EQ(h->keyString, headings[key - 2]);
    }
    // In a fresh list GetValue gives the default, so skMn reads 1 as in the table above.
    EXPECT_EQ(list.GetValue(ParamIdOf("skMn")), 1);
    EXPECT_EQ(list.GetValue(ParamIdOf("skSa")), 0);
    // An unregistered key makes Find return nullptr rather than a placeholder entry.
    EXPECT_EQ(list.Find(ParamIdOf("skMv")), nullptr);
    EXPECT_EQ(list.Find(ParamIdOf("skSa"))->itemNames,
              (std::vector<std::u16string>{u"None", u"White", u"Black"}));
    EXPECT_EQ(list.Find(ParamIdOf("pdOu"))->itemNames.size(), 3u);
    EXPECT_EQ(list.Find(ParamIdOf("skPs"))->itemNames.front(), u"Auto Detect");
}

TEST(ParameterSchemaTest, FlagsAndContexts) {
    const CSDKValueList list = Parameters();
    int flagged = 0;
    // The comparison adds 1 for each entry with any flag set, 21 of the 46.
    for (const CSDKValue& e : list) flagged += e.flags != 0;
    EXPECT_EQ(flagged, 21);
    EXPECT_EQ(list.Find(ParamIdOf("skSa"))->flags, 0x1000000u);
    EXPECT_EQ(list.Find(ParamIdOf("skEe"))->flags, 0x800000u);
    // Heading 5 carries flags of its own; the other headings are not pinned here.
    EXPECT_EQ(list.Find(5)->flags, 0xD90000u);
    EXPECT_EQ(list.Find(ParamIdOf("cnRn"))->flags, 0x1FF0000u);

    // Keys are collected in list order, so each vector comparison also checks order.
    std::vector<std::string> notInPreset, notInLastUsed, notInHistory, bracketing, subsets;
    for (const CSDKValue& e : list) {
        if (!e.InContext(kContextPresetFile)) notInPreset.push_back(Letters(e.key));
        if (!e.InContext(kContextLastUsed)) notInLastUsed.push_back(Letters(e.key));
        if (!e.InContext(kContextHistory)) notInHistory.push_back(Letters(e.key));
        // Bracketing counts only parameters that are also saved in preset files.
        if (e.category == kCategoryParameter && e.InContext(kContextPresetFile) &&
            e.InContext(kContextBracketing))
            bracketing.push_back(Letters(e.key));
        // Headings saved in presets; heading 5 is left out because it is not in the preset
        // context.
        if (e.category == kCategoryGroup && e.InContext(kContextPresetFile))
            subsets.push_back(Letters(e.key));
    }
    EXPECT_EQ(notInPreset, (std::vector<std::string>{"5", "skMt", "pdOu", "pdNo", "pdOt", "cnRn"}));
    EXPECT_EQ(notInLastUsed, (std::vector<std::string>{"cnRn"}));
    EXPECT_EQ(notInHistory,
              (std::vector<std::string>{"5", "skMt", "pdOu", "pdNo", "pdOt", "cnRn"}));
    EXPECT_EQ(subsets, (std::vector<std::string>{"2", "3", "4", "6"}));
    // The expected bracketing set is derived: every parameter outside group 5 except skPs and
    // skEe. Its size of 33 is also pinned, so a change that alters both sides equally is still
    // caught.
    std::vector<std::string> expectedBracketing;
    for (const CSDKValue& e : list)
        if (e.category == kCategoryParameter && e.group != 5 && e.key != ParamIdOf("skPs") &&
            e.key != ParamIdOf("skEe"))
            expectedBracketing.push_back(Letters(e.key));
    EXPECT_EQ(bracketing, expectedBracketing);
    EXPECT_EQ(bracketing.size(), 33u);
}

// Every preference has category 0, no group, scales 1 and 100, no key string, no flags and a
// tooltip equal to its caption.
TEST(PreferenceSchemaTest, ThirtySixPreferences) {
    const CSDKValueList prefs = Preferences();
    ASSERT_EQ(prefs.size(), 36u);
    EXPECT_EQ(Letters(prefs[0].key), "prWw");
    EXPECT_EQ(Letters(prefs[35].key), "prLn");
    for (const CSDKValue& e : prefs) {
        EXPECT_EQ(e.category, 0);
        EXPECT_EQ(e.group, -1);
        EXPECT_EQ(e.scaleA, 1);
        EXPECT_EQ(e.scaleB, 100);
        EXPECT_TRUE(e.keyString.empty());
        EXPECT_EQ(e.flags, 0u);
        EXPECT_EQ(e.tooltip, e.caption);
    }
    EXPECT_EQ(prefs.GetValue(ParamIdOf("prWx")), -1);
    EXPECT_EQ(prefs.Find(ParamIdOf("prWy"))->name, u"Window Pos Y");
    EXPECT_EQ(prefs.GetValue(ParamIdOf("prDc")), -1);
    EXPECT_EQ(prefs.GetValue(ParamIdOf("prJp")), 11);
    EXPECT_EQ(prefs.GetValue(ParamIdOf("prTs")), 480);
    EXPECT_EQ(prefs.GetValue(ParamIdOf("prTc")), 0);
    const CSDKValue* bp = prefs.Find(ParamIdOf("prBp"));
    EXPECT_EQ(bp->minimum, 0);
    EXPECT_EQ(bp->maximum, -1);
    EXPECT_EQ(
        prefs.Find(ParamIdOf("prTc"))->itemNames,
        (std::vector<std::u16string>{u"Auto", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}));
    EXPECT_EQ(prefs.Find(ParamIdOf("prTC"))->itemNames.back(), u"Zip");
    EXPECT_TRUE(prefs.Find(ParamIdOf("prLn"))->itemNames.empty());
    EXPECT_EQ(prefs.Find(ParamIdOf("prSe"))->name, u"Auto-switch to \"Expand Mask Color\"");
    EXPECT_EQ(prefs.Find(ParamIdOf("prTi"))->caption, u"Thumbnail Cache Size");
}

// Eight factory presets in a fixed order, each taking the group name passed in, with no file path
// and marked as factory.
TEST(FactoryPresetTest, EightPresetsInOrder) {
    std::vector<CPreset> presets;
    CSKApplicationMeta().CreateFactoryPresets(u"Generic Presets", presets, nullptr);
    ASSERT_EQ(presets.size(), 8u);
    // The first preset holds 16 values and each of the other seven holds 8.
    const size_t counts[] = {16, 8, 8, 8, 8, 8, 8, 8};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(presets[i].GetId(), kFactoryPresetIds[i]);
        // Preset i takes its name from text 247 + i and its description from text 255 + i, so
        // preset 2 uses texts 249 and 257.
        EXPECT_EQ(presets[i].GetName(), g_UiTexts(247 + static_cast<int>(i)));
        EXPECT_EQ(presets[i].GetDescription(), g_UiTexts(255 + static_cast<int>(i)));
        EXPECT_EQ(presets[i].GetGroup(), u"Generic Presets");
        EXPECT_TRUE(presets[i].GetFilePath().empty());
        EXPECT_TRUE(presets[i].IsFactory());
        EXPECT_EQ(presets[i].size(), counts[i]);
        for (const CSDKValueData& r : presets[i]) {
            // Each stored value record holds exactly one value and no current index.
            EXPECT_EQ(r.currentIndex, -1);
            EXPECT_EQ(r.values.size(), 1u);
        }
    }
    // Pinning both the id and the name of preset 0 catches a shift in kFactoryPresetIds or in the
    // text table.
    EXPECT_EQ(presets[0].GetId(), 0x73657441);
    EXPECT_EQ(presets[0].GetName(), u"Default");
    EXPECT_EQ(presets[6].Find(ParamIdOf("st4V"))->GetValue(), -8);
    EXPECT_EQ(presets[7].Find(ParamIdOf("st4X"))->GetValue(), -6);
    EXPECT_EQ(presets[2].Find(ParamIdOf("stvP"))->GetValue(), 18);
    EXPECT_EQ(presets[5].Find(ParamIdOf("stUM"))->GetValue(), 100);
}

}  // namespace
