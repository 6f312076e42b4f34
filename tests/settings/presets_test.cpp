#include "settings/presets.h"
#include "settings/parameter_schema.h"
#include "settings/session.h"
#include "engine/values/value_serializer.h"
#include "settings_fixture.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr uint64_t kStvN = ParamIdOf("stvN");  // 1937012302

class PresetFilesTest : public SettingsFolderTest {
  protected:
    void SetUp() override {
        SettingsFolderTest::SetUp();
        meta_.RegisterParameters(schema_);
        meta_.RegisterPreferences(prefs_);
        prefs_.ResetPresetLocation();
    }

    std::u16string Location() const { return prefs_.GetPresetLocation(); }

    CPreset UserPreset(const std::u16string& name, const std::u16string& group, int32_t fine) {
        CSDKValueDataList values;
        CSDKValueData r;
        r.key = kStvN;
        r.values = {{-1, fine}};
        values.Add(r);
        return CPreset(nullptr, name, group, u"", &values);
    }

    CSKApplicationMeta meta_;
    CSDKValueList schema_;
    CPreferences prefs_;
};

const std::u16string kRdfLine =
    u"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n";

TEST_F(PresetFilesTest, PresetDocumentIsByteExact) {
    CPreset preset = UserPreset(u"Soft", u"Portraits", 5);
    preset.SetDescription(u"d");
    preset.SetId(7);
    CSDKValueData output;
    output.key = ParamIdOf("pdNo");  // an output option: left out of preset files
    preset.Add(output);
    std::u16string text;
    ASSERT_TRUE(preset.Write(text, &schema_, kContextPresetFile));
    const std::u16string expected =
        kRdfLine +
        u"<rdf:Document rdf:about=\"\" xmlns:cgs=\"http://ns.kestrivane.com/SK/2.0/filter/\">\r\n"
        u"<cgs:ID>7</cgs:ID>\r\n"
        u"<cgs:Name><![CDATA[Soft]]></cgs:Name>\r\n"
        u"<cgs:Group><![CDATA[Portraits]]></cgs:Group>\r\n"
        u"<cgs:Description><![CDATA[d]]></cgs:Description>\r\n"
        u"<cgs:VM_1937012302>\r\n<rdf:Seq>\r\n<rdf:_1>-1,5</rdf:_1>\r\n</rdf:Seq>\r\n"
        u"</cgs:VM_1937012302>\r\n"
        u"</rdf:Document></rdf:RDF>";
    EXPECT_EQ(text, expected);

    CPresetFile file;
    ASSERT_TRUE(file.Save(preset, false, false, schema_, Location()));
    EXPECT_EQ(N(preset.GetFilePath()), Settings() + "/Portraits_Soft.xml");
    const std::string bytes = ReadBytes(Settings() + "/Portraits_Soft.xml");
    EXPECT_EQ(bytes, Utf16Bytes(expected));
    EXPECT_EQ(bytes.substr(0, 2), std::string("<\0", 2));                // no byte-order mark
    EXPECT_FALSE(file.Save(preset, false, false, schema_, Location()));  // no overwrite

    CPreset back;
    back.SetFilePath(preset.GetFilePath());
    ASSERT_TRUE(file.Load(back, false, schema_));
    EXPECT_EQ(back.GetName(), u"Soft");
    EXPECT_EQ(back.GetGroup(), u"Portraits");
    EXPECT_EQ(back.GetDescription(), u"d");
    EXPECT_EQ(back.GetId(), 7);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].key, kStvN);
    EXPECT_EQ(back[0].GetValue(), 5);
}

TEST_F(PresetFilesTest, RootSettingGivesTheId) {
    CPreset preset = UserPreset(u"A", u"G", 1);
    CSDKValueData root;
    root.key = kRootParameterId;
    root.values = {{-1, static_cast<int32_t>(ParamIdOf("setC"))}};
    preset.Add(root);
    std::u16string text;
    preset.Write(text, &schema_, kContextLastUsed);
    EXPECT_EQ(preset.GetId(), ParamIdOf("setC"));
    EXPECT_NE(text.find(u"<cgs:ID>1936028739</cgs:ID>"), std::u16string::npos);
}

TEST_F(PresetFilesTest, FileNamesReplaceReservedCharacters) {
    EXPECT_EQ(PresetFileName(u"Portraits", u"Soft/Warm: *"), u"Portraits_Soft_Warm_ _.xml");
    EXPECT_EQ(PresetFileName(u"a\\b|c", u"\"<>?"), u"a_b_c_____.xml");
    EXPECT_EQ(PresetFileName(u"..", u"../../etc/passwd"), u".._.._.._etc_passwd.xml");
    EXPECT_EQ(PresetFileName(u"x", std::u16string(u"a\0b\nc", 5)), u"x_a_b_c.xml");

    CPreset escaping = UserPreset(u"../../../../escape", u"..", 3);
    CPresetFile file;
    ASSERT_TRUE(file.Save(escaping, false, true, schema_, Location()));
    EXPECT_EQ(std::filesystem::path(N(escaping.GetFilePath())).parent_path(), Settings());
}

TEST_F(PresetFilesTest, IdRulesFromFileNames) {
    auto write = [&](const std::string& name, const std::u16string& id) {
        const std::u16string doc = u"<cgs:ID>" + id +
                                   u"</cgs:ID><cgs:Name>n</cgs:Name>"
                                   u"<cgs:V_1937012302>2</cgs:V_1937012302>";
        WriteBytes(Settings() + "/" + name, Utf16Bytes(doc));
        CPreset p;
        p.SetFilePath(U(Settings() + "/" + name));
        CPresetFile file;
        EXPECT_TRUE(file.Load(p, false, schema_)) << name;
        return p.GetId();
    };
    EXPECT_EQ(write("1234.cgs", u"0"), 1234);
    EXPECT_EQ(write("x99.CGS", u""), 99);
    EXPECT_EQ(write("55.cgs", u"77"), 77);
    EXPECT_EQ(write("12a.cgs", u"0"), 1700000001);  // a new id: the clock's seconds plus 1
    EXPECT_EQ(write("1234.xml", u"0"), 1700000002);
    EXPECT_EQ(write("big.xml", u"99999999999"), 2147483647);
}

TEST_F(PresetFilesTest, ListingOrder) {
    for (const char* name : {"c.cgs", "B.xml", "a.xml", "LastUsed.xml", "Last Used.cgs", "d.txt"})
        WriteBytes(Settings() + "/" + name, "x");
    std::vector<std::u16string> list;
    CPresetFile::ListPresetFiles(Location(), list);
    EXPECT_EQ(list, (std::vector<std::u16string>{U(Settings() + "/a.xml"), U(Settings() + "/B.xml"),
                                                 U(Settings() + "/c.cgs")}));
}

TEST_F(PresetFilesTest, StoreLoadsFactoryThenFilesAndSkipsBadOnes) {
    CPresetFile file;
    CPreset b = UserPreset(u"Beta", u"G", 2), a = UserPreset(u"alpha", u"G", 1);
    ASSERT_TRUE(file.Save(b, false, true, schema_, Location()));
    ASSERT_TRUE(file.Save(a, false, true, schema_, Location()));
    ASSERT_TRUE(CPreferencesFile().Save(prefs_));  // listed, but holds no filter value
    WriteBytes(Settings() + "/damaged.xml", "\xff\xfe<cgs:VM_1937012302><rdf:_1>");
    WriteBytes(Settings() + "/noname.xml", Utf16Bytes(u"<cgs:V_1937012302>2</cgs:V_1937012302>"));
    WriteBytes(Settings() + "/utf8.xml",
               "<cgs:Name>Eight</cgs:Name><cgs:V_1937012302>4</cgs:V_1937012302>");

    CPresetStore store;
    store.LoadPresets(true, &meta_, Location(), schema_);
    std::vector<std::u16string> names;
    for (const CPreset& p : store.GetPresets()) names.push_back(p.GetName());
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names[0], u"Default");
    EXPECT_EQ(names[8], u"alpha");   // G_alpha.xml
    EXPECT_EQ(names[9], u"Beta");    // G_Beta.xml
    EXPECT_EQ(names[10], u"Eight");  // utf8.xml, read as 8-bit text
}

TEST_F(PresetFilesTest, SaveReplacesByNameAndDeleteRemovesOnlyListedFiles) {
    CPresetStore store;
    store.LoadPresets(true, &meta_, Location(), schema_);
    CSDKValueDataList values = UserPreset(u"", u"", 3);
    bool saved = false;
    CPreset& first = store.SavePreset(u"Warm", u"Mine", u"", &values, schema_, Location(), &saved);
    EXPECT_TRUE(saved);
    EXPECT_EQ(first.GetId(), 1700000001);
    // Same name in other capitals and another group: replaces and moves; the old file stays.
    CPreset& second = store.SavePreset(u"WARM", u"Other", u"n", &values, schema_, Location());
    EXPECT_EQ(store.GetPresets().size(), 9u);
    EXPECT_EQ(second.GetId(), 1700000002);
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Mine_Warm.xml"));
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Other_WARM.xml"));
    // A factory name is never replaced.
    store.SavePreset(u"default", u"Mine", u"", &values, schema_, Location());
    EXPECT_EQ(store.GetPresets().size(), 10u);

    // A preset whose file path points outside the preset files is removed without deleting it.
    const std::string outside = root_ + "/precious.xml";
    WriteBytes(outside, "keep");
    store.GetPresets()[8].SetFilePath(U(outside));
    const int64_t id = store.GetPresets()[8].GetId();
    EXPECT_TRUE(store.DeletePresetById(id, Location()));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_FALSE(store.DeletePresetById(id, Location()));
    // A factory preset has no file to delete.
    EXPECT_TRUE(store.DeletePresetById(ParamIdOf("setA"), Location()));
    EXPECT_TRUE(store.DeletePresetGroup(u"Mine", Location()));
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/Mine_default.xml"));
    EXPECT_FALSE(store.DeletePresetGroup(u"Mine", Location()));
}

TEST_F(PresetFilesTest, SaveFailureIsReported) {
    CPresetStore store;
    CSDKValueDataList values = UserPreset(u"", u"", 3);
    bool saved = true;
    store.SavePreset(u"x", u"y", u"", &values, schema_, U(root_ + "/absent/folder"), &saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(store.GetPresets().size(), 1u);
}

TEST_F(PresetFilesTest, PreferencesRoundTrip) {
    prefs_.Find(ParamIdOf("prJp"))->SetValue(6);
    prefs_.Find(ParamIdOf("prTC"))->SetValue(2);
    prefs_.Find(ParamIdOf("prBp"))->SetValue(static_cast<int32_t>(ParamIdOf("stvN")));
    prefs_.Find(ParamIdOf("prWw"))->SetValue(1300);
    EXPECT_FLOAT_EQ(prefs_.JpegQuality(), 0.5f);
    EXPECT_EQ(prefs_.TiffCompression(), 8);
    ASSERT_TRUE(CPreferencesFile().Save(prefs_));

    std::u16string text;
    CGenericFile raw;
    raw.AssignPath(U(Settings() + "/Preferences.xml"));
    ASSERT_TRUE(raw.ReadText16(text));
    EXPECT_EQ(text.substr(0, kRdfLine.size()), kRdfLine);
    EXPECT_NE(text.find(u"xmlns:cgs=\"http://ns.kestrivane.com/SK/2.0/prefs/\">\r\n"
                        u"<cgs:PresetLocation><![CDATA[]]></cgs:PresetLocation>\r\n"
                        u"<cgs:VM_1886541687>\r\n"),
              std::u16string::npos);
    EXPECT_TRUE(EndsWith(text, u"</cgs:VM_1886538862>\r\n</rdf:Document></rdf:RDF>"));

    CPreferences loaded;
    meta_.RegisterPreferences(loaded);
    ASSERT_TRUE(CPreferencesFile().Load(loaded));
    EXPECT_EQ(loaded.GetValue(ParamIdOf("prJp")), 6);
    EXPECT_EQ(loaded.GetValue(ParamIdOf("prWw")), 1300);
    EXPECT_EQ(loaded.GetValue(ParamIdOf("prBp")), static_cast<int32_t>(ParamIdOf("stvN")));
    EXPECT_EQ(N(loaded.GetPresetLocation()), Settings());

    // Another location is kept; relative or dot-dot locations fall back to the Settings folder.
    struct Case {
        std::u16string written;
        std::u16string read;
    };
    const Case cases[] = {{u"/srv/presets", u"/srv/presets"},
                          {u"presets", U(Settings())},
                          {u"/srv/../etc", U(Settings())},
                          {u"/srv/./x", U(Settings())}};
    for (const Case& c : cases) {
        std::u16string doc = u"<cgs:PresetLocation><![CDATA[" + c.written +
                             u"]]></cgs:PresetLocation><cgs:V_1886541687>1200</cgs:V_1886541687>";
        CPreferences p;
        meta_.RegisterPreferences(p);
        EXPECT_TRUE(p.Read(doc));
        EXPECT_EQ(p.GetPresetLocation(), c.read);
    }
}

TEST_F(PresetFilesTest, DamagedPreferencesReadAsNoValue) {
    const std::string path = Settings() + "/Preferences.xml";
    const std::string damaged[] = {
        std::string(),
        std::string("\x00\x00\x00", 3),
        "plain 8-bit <cgs:VM_1886541687><rdf:Seq><rdf:_1>-1,",
        Utf16Bytes(u"<cgs:VM_1886541687><rdf:_1>-1,99999999999999999999</rdf:_1>"),
        std::string(4097, '\xff'),
    };
    for (const std::string& bytes : damaged) {
        std::filesystem::create_directories(Settings());
        WriteBytes(path, bytes);
        CPreferences p;
        meta_.RegisterPreferences(p);
        const bool read = CPreferencesFile().Load(p);
        const int32_t width = p.GetValue(ParamIdOf("prWw"));
        EXPECT_TRUE(width == 1150 || width == 10000) << width;  // default, or clamped
        (void)read;
    }
    // An 8-bit file is read when the UTF-16 reading finds nothing.
    WriteBytes(path, "<cgs:V_1886541687>1400</cgs:V_1886541687>");
    CPreferences p;
    meta_.RegisterPreferences(p);
    EXPECT_TRUE(CPreferencesFile().Load(p));
    EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1400);
}

TEST_F(PresetFilesTest, FifoInPlaceOfASettingsFileIsNotWaitedFor) {
    // A FIFO without a writer would block open() for ever; it reads as no file at all.
    std::filesystem::create_directories(Settings());
    for (const char* name : {"/Preferences.xml", "/LastUsed.xml"})
        ASSERT_EQ(::mkfifo((Settings() + name).c_str(), 0600), 0);
    CPreferences p;
    meta_.RegisterPreferences(p);
    EXPECT_FALSE(CPreferencesFile().Load(p));
    EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1150);
    CPreset lastUsed;
    EXPECT_FALSE(CPresetFile().Load(lastUsed, true, schema_));
    std::vector<std::u16string> listed;
    CPresetFile::ListPresetFiles(U(Settings()), listed);
    EXPECT_TRUE(listed.empty());
}

TEST_F(PresetFilesTest, LastUsedRestoresAnExistingPresetAndFallsBackAfterDelete) {
    CPresetStore store;
    store.LoadPresets(true, &meta_, Location(), schema_);
    CSession session;
    session.SetValueList(schema_);
    CSDKValueList& values = *session.GetValueList();
    values.Find(kRootParameterId)->SetValue(static_cast<int32_t>(ParamIdOf("setE")));
    values.SetValue(kStvN, -7);
    values.SetValue(ParamIdOf("skMt"), 1);
    CSDKValue perMask = *values.Find(ParamIdOf("skSh"));
    perMask.key = MaskColorKey(ParamIdOf("skSh"), 2);
    perMask.SetValue(150);
    values.Add(perMask);
    ASSERT_TRUE(session.SaveLastUsed());

    std::u16string text;
    CGenericFile raw;
    raw.AssignPath(U(Settings() + "/LastUsed.xml"));
    ASSERT_TRUE(raw.ReadText16(text));
    EXPECT_NE(text.find(u"<cgs:ID>1936028741</cgs:ID>\r\n<cgs:Name><![CDATA[]]></cgs:Name>"),
              std::u16string::npos);
    EXPECT_EQ(text.find(u"<cgs:VM_1668174446>"), std::u16string::npos);  // cnRn
    EXPECT_EQ(text.find(u"<cgs:VM_2>"), std::u16string::npos);           // headings: category 1

    CSession restored;
    restored.SetValueList(schema_);
    restored.GetValueList()->Add(perMask);
    restored.GetValueList()->Find(perMask.key)->SetValue(100);
    ASSERT_TRUE(restored.LoadLastUsed(store.GetPresets()));
    const CSDKValueList& r = *restored.GetValueList();
    EXPECT_EQ(r.GetValue(kRootParameterId), static_cast<int32_t>(ParamIdOf("setE")));
    EXPECT_EQ(r.GetValue(kStvN), -7);
    EXPECT_EQ(r.GetValue(ParamIdOf("skMt")), 1);
    EXPECT_EQ(r.GetValue(ParamIdOf("skSh")), 100);
    EXPECT_EQ(r.GetValue(perMask.key), 150);

    store.DeletePresetById(ParamIdOf("setE"), Location());
    CSession fallback;
    fallback.SetValueList(schema_);
    ASSERT_TRUE(fallback.LoadLastUsed(store.GetPresets()));
    EXPECT_EQ(fallback.GetValueList()->GetValue(kRootParameterId),
              static_cast<int32_t>(ParamIdOf("setA")));
    EXPECT_EQ(fallback.GetValueList()->GetValue(kStvN), -7);

    std::filesystem::remove(Settings() + "/LastUsed.xml");
    CSession none;
    none.SetValueList(schema_);
    EXPECT_FALSE(none.LoadLastUsed(store.GetPresets()));
    EXPECT_EQ(none.GetValueList()->GetValue(kRootParameterId),
              static_cast<int32_t>(ParamIdOf("setA")));
}

TEST_F(PresetFilesTest, MigrationCopiesOnceWithoutOverwriting) {
    const std::string old = root_ + "/config/Kestrivane/SK3/3.0/Settings";
    auto doc = [](const std::u16string& name, const std::u16string& group, int fine) {
        std::string v = std::to_string(fine);
        return Utf16Bytes(u"<cgs:Name>" + name + u"</cgs:Name><cgs:Group>" + group +
                          u"</cgs:Group><cgs:V_1937012302>" + std::u16string(v.begin(), v.end()) +
                          u"</cgs:V_1937012302>");
    };
    WriteBytes(old + "/one.cgs", doc(u"One", u"Old", 1));
    WriteBytes(old + "/two.xml", doc(u"Two", u"Old", 2));
    WriteBytes(old + "/evil.xml", doc(u"../../../../../x", u"../..", 3));
    WriteBytes(old + "/LastUsed.xml", doc(u"Last", u"Old", 4));
    WriteBytes(Settings() + "/Old_Two.xml", "mine");

    CPresetStore store;
    EXPECT_TRUE(store.MigratePresets(prefs_, schema_));
    EXPECT_TRUE(store.GetPresets().empty());
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/Old_One.xml"));
    EXPECT_EQ(ReadBytes(Settings() + "/Old_Two.xml"), "mine");
    EXPECT_TRUE(std::filesystem::exists(Settings() + "/.._.._.._.._.._.._.._x.xml"));
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/Old_Last.xml"));
    EXPECT_EQ(prefs_.GetValue(ParamIdOf("prIm")), 1);

    CPreferences saved;
    meta_.RegisterPreferences(saved);
    ASSERT_TRUE(CPreferencesFile().Load(saved));
    EXPECT_EQ(saved.GetValue(ParamIdOf("prIm")), 1);

    std::filesystem::remove(Settings() + "/Old_One.xml");
    EXPECT_FALSE(store.MigratePresets(prefs_, schema_));  // once only
    EXPECT_FALSE(std::filesystem::exists(Settings() + "/Old_One.xml"));
}

}  // namespace
