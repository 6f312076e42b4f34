#include "settings/presets.h"
#include "engine/values/value_serializer.h"
#include "settings/parameter_schema.h"
#include "settings/session.h"
#include "settings_fixture.h"
#include "tests/support/file_size_limit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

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

    // Writes the settings file of that kind: "Preferences.xml", "LastUsed.xml" or, for any
    // other, the user preset Mine_Warm.xml. With `other`, one setting has another value, so
    // that the content differs from the plain write's (a file that would not change is not
    // written).
    bool SaveSettingsFile(const std::string& kind, bool other = false) {
        if (kind == "Preferences.xml") {
            CPreferences p = prefs_;
            if (other) p.SetValue(ParamIdOf("prWw"), 1517);
            return CPreferencesFile().Save(p);
        }
        if (kind == "LastUsed.xml") {
            CSession session;
            session.SetValueList(schema_);
            if (other) session.GetValueList()->SetValue(kStvN, 9);
            return session.SaveLastUsed();
        }
        CPreset preset = UserPreset(u"Warm", u"Mine", other ? 9 : 2);
        return CPresetFile().Save(preset, false, true, schema_, Location());
    }

    // Writes the settings file of that kind in a child under a file-size limit of 256 bytes; what
    // it says is "written" when the write succeeded, then each write failure named.
    sk::test::LimitedRun SaveUnderFileSizeLimit(const std::string& kind) {
        return sk::test::RunUnderFileSizeLimit(256, [&](std::string* said) {
            *said = SaveSettingsFile(kind, true) ? "written\n" : "";
            for (const SettingsWriteFailure& failure : TakeSettingsWriteFailures())
                *said += DescribeSettingsWriteFailure(failure) + "\n";
            return 0;
        });
    }

    // Loads the presets of the location into the store, which must list the eight factory
    // presets alone and name one problem: the preset file at `path`. That problem.
    SettingsFileProblem LoadWithOneUnreadablePreset(CPresetStore& store, const std::string& path) {
        store.LoadPresets(true, &meta_, Location(), schema_);
        EXPECT_EQ(store.GetPresets().size(), 8u);
        EXPECT_EQ(store.Problems().size(), 1u);
        if (store.Problems().empty()) return {};
        const SettingsFileProblem& problem = store.Problems()[0];
        EXPECT_EQ(problem.kind, SettingsFileKind::kPreset);
        EXPECT_EQ(N(problem.path), path);
        return problem;
    }

    static std::set<std::string> FileNames(const std::string& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Preferences.xml with the agreement accepted, prJp 6 and prWw 1300, and LastUsed.xml with
    // the fine setting at -7 and stvP at 5.
    void SaveKnownPreferencesAndLastUsed() {
        prefs_.Find(ParamIdOf("prLa"))->SetValue(1);
        prefs_.Find(ParamIdOf("prJp"))->SetValue(6);
        prefs_.Find(ParamIdOf("prWw"))->SetValue(1300);
        ASSERT_TRUE(CPreferencesFile().Save(prefs_));
        CSession saved;
        saved.SetValueList(schema_);
        saved.GetValueList()->SetValue(kStvN, -7);
        saved.GetValueList()->SetValue(ParamIdOf("stvP"), 5);
        ASSERT_TRUE(saved.SaveLastUsed());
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

// Each user preset of the store as "file name, name, notes, id", sorted.
std::vector<std::string> Rows(const CPresetStore& store) {
    std::vector<std::string> rows;
    for (const CPreset& p : store.GetPresets()) {
        if (p.IsFactory()) continue;
        const std::string path = platform::Utf16ToUtf8(p.GetFilePath());
        rows.push_back(path.substr(path.find_last_of('/') + 1) + ", " +
                       platform::Utf16ToUtf8(p.GetName()) + ", " +
                       platform::Utf16ToUtf8(p.GetDescription()) + ", " +
                       std::to_string(p.GetId()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A save replaces the preset of the name that lives in the file the name and group lead to,
// in that file; any other preset of the name (another group, a user's copy of the file) stays
// in its file and in the list. After every save the list is what the folder holds.
TEST_F(PresetFilesTest, SaveReplacesThePresetOfTheNameInTheFileItWrites) {
    CPresetStore store;
    store.LoadPresets(true, &meta_, Location(), schema_);
    CSDKValueDataList values = UserPreset(u"", u"", 3);
    const auto disk = [&] {
        CPresetStore fresh;
        fresh.LoadPresets(false, nullptr, Location(), schema_);
        return Rows(fresh);
    };
    const CPreset* first = store.SavePreset(u"Warm", u"Mine", u"a", &values, schema_, Location());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 1700000001);
    // The user's copy of the file keeps the name and lists before it.
    fs::copy_file(Settings() + "/Mine_Warm.xml", Settings() + "/Mine_Warm (2).xml");
    store.LoadPresets(true, &meta_, Location(), schema_);
    const std::string copy = ReadBytes(Settings() + "/Mine_Warm (2).xml");

    const struct Case {
        const char16_t* name;
        const char16_t* group;
        const char* file;  // the file written
        size_t added;      // presets added to the list
    } cases[] = {
        {u"Warm", u"Mine", "Mine_Warm.xml", 0},
        // Other capitals: the same file, as a file system that ignores case finds it.
        {u"WARM", u"mine", "Mine_Warm.xml", 0},
        {u"WARM", u"Other", "Other_WARM.xml", 1},
        {u"default", u"Mine", "Mine_default.xml", 1},  // a factory preset is never replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.name) + "/" + N(c.group));
        const size_t before = store.GetPresets().size();
        const CPresetStore::SaveTarget target = store.FindSaveTarget(c.name, c.group, Location());
        EXPECT_EQ(target.replaced != nullptr, c.added == 0);
        EXPECT_EQ(target.occupant, nullptr);
        EXPECT_EQ(N(target.path), Settings() + "/" + c.file);
        const CPreset* saved =
            store.SavePreset(c.name, c.group, u"n", &values, schema_, Location());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved, target.replaced != nullptr ? target.replaced : &store.GetPresets().back());
        EXPECT_EQ(N(saved->GetFilePath()), Settings() + "/" + c.file);
        EXPECT_EQ(saved->GetName(), c.name);
        EXPECT_EQ(saved->GetGroup(), c.group);
        EXPECT_EQ(store.GetPresets().size(), before + c.added);
        EXPECT_EQ(Rows(store), disk());
        EXPECT_TRUE(ReadBytes(Settings() + "/Mine_Warm (2).xml") == copy);
    }
    EXPECT_FALSE(fs::exists(Settings() + "/Mine_WARM.xml"));
    EXPECT_FALSE(fs::exists(Settings() + "/mine_WARM.xml"));

    // A name leading to another preset's file is refused, and nothing changes.
    CPreset slash = UserPreset(u"a/b", u"g", 2);
    ASSERT_TRUE(CPresetFile().Save(slash, false, true, schema_, Location()));
    store.LoadPresets(true, &meta_, Location(), schema_);
    const std::vector<std::string> rows = Rows(store);
    const std::string bytes = ReadBytes(Settings() + "/g_a_b.xml");
    const CPresetStore::SaveTarget taken = store.FindSaveTarget(u"a:b", u"g", Location());
    EXPECT_EQ(taken.replaced, nullptr);
    ASSERT_NE(taken.occupant, nullptr);
    EXPECT_EQ(taken.occupant->GetName(), u"a/b");
    std::string why;
    EXPECT_EQ(store.SavePreset(u"a:b", u"g", u"", &values, schema_, Location(), &why), nullptr);
    EXPECT_EQ(why, Settings() + "/g_a_b.xml holds another preset, 'a/b'");
    EXPECT_EQ(Rows(store), rows);
    EXPECT_TRUE(ReadBytes(Settings() + "/g_a_b.xml") == bytes);
}

TEST_F(PresetFilesTest, SaveFailureIsReported) {
    CPresetStore store;
    CSDKValueDataList values = UserPreset(u"", u"", 3);
    EXPECT_EQ(store.SavePreset(u"x", u"y", u"", &values, schema_, U(root_ + "/absent/folder")),
              nullptr);
    EXPECT_TRUE(store.GetPresets().empty());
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

// The kinds of settings file that cannot be read, made from a good document.
struct Unreadable {
    const char* kind;
    const char* said;  // part of what is said about it
    std::string (*bytes)(const std::string& good);
    int64_t size = 0;  // the file's size when it is grown beyond its bytes
};
const Unreadable kUnreadable[] = {
    {"truncated", "it is incomplete: it ends before its closing </rdf:RDF> tag",
     [](const std::string& good) { return good.substr(0, good.size() / 2); }},
    {"random", "it holds no settings document",
     [](const std::string&) {
         std::string bytes(4096, '\0');
         uint32_t x = 12345;
         for (char& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         return bytes;
     }},
    {"empty", "it is empty", [](const std::string&) { return std::string(); }},
    // Cut off inside its first text, which holds the document's closing tag.
    {"cut off in a text that holds </rdf:RDF>",
     "it is incomplete: it ends before its closing </rdf:RDF> tag",
     [](const std::string& good) {
         const std::u16string text = TextFromUtf16Bytes(good);
         const size_t cdata = text.find(u"<![CDATA[");
         std::string bytes;
         for (char16_t c : text.substr(0, cdata + 9) + u"x </rdf:RDF>")
             bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
         return bytes;
     }},
    // Grown to one byte more than a settings file may hold (sparse, so it costs nothing).
    {"oversized", "more than the 16 MB a settings file may hold",
     [](const std::string& good) { return good; }, kMaxSettingsFileBytes + 1},
};

// A preferences or last-used file that cannot be read is named, its bytes are moved aside beside
// it under a name that says so, and the settings start from their defaults; a second one never
// replaces the first.
TEST_F(PresetFilesTest, UnreadableFilesAreNamedMovedAsideAndDefaultsUsed) {
    prefs_.Find(ParamIdOf("prWw"))->SetValue(1300);
    ASSERT_TRUE(CPreferencesFile().Save(prefs_));
    CSession saved;
    saved.SetValueList(schema_);
    saved.GetValueList()->SetValue(kStvN, -7);
    ASSERT_TRUE(saved.SaveLastUsed());
    const std::string goodPrefs = ReadBytes(Settings() + "/Preferences.xml");
    const std::string goodLast = ReadBytes(Settings() + "/LastUsed.xml");
    const std::vector<CPreset> presets(1, UserPreset(u"A", u"G", 1));

    for (const bool preferences : {true, false}) {
        const std::string name = preferences ? "Preferences.xml" : "LastUsed.xml";
        for (const Unreadable& u : kUnreadable) {
            SCOPED_TRACE(name + " " + u.kind);
            const std::string bytes = u.bytes(preferences ? goodPrefs : goodLast);
            WriteBytes(Settings() + "/" + name, bytes);
            if (u.size) fs::resize_file(Settings() + "/" + name, static_cast<uintmax_t>(u.size));
            SettingsFileProblem problem;
            int32_t value = 0;
            if (preferences) {
                CPreferences p;
                meta_.RegisterPreferences(p);
                EXPECT_FALSE(CPreferencesFile().Load(p, &problem));
                value = p.GetValue(ParamIdOf("prWw"));
                EXPECT_EQ(value, 1150);
                EXPECT_EQ(problem.kind, SettingsFileKind::kPreferences);
            } else {
                CSession session;
                session.SetValueList(schema_);
                EXPECT_FALSE(session.LoadLastUsed(presets, &problem));
                EXPECT_EQ(session.GetValueList()->GetValue(kStvN), 0);
                EXPECT_EQ(problem.kind, SettingsFileKind::kLastUsed);
            }
            EXPECT_EQ(N(problem.path), Settings() + "/" + name);
            EXPECT_NE(problem.why.find(u.said), std::string::npos) << problem.why;
            const std::string kept = N(problem.keptAs);
            EXPECT_EQ(fs::path(kept).parent_path(), Settings());
            EXPECT_EQ(fs::path(kept).filename().string().rfind(name + ".unreadable-", 0), 0u)
                << kept;
            if (u.size) {
                EXPECT_EQ(fs::file_size(kept), static_cast<uintmax_t>(u.size));
                std::ifstream in(kept, std::ios::binary);
                std::string head(bytes.size(), '\0');
                in.read(head.data(), static_cast<std::streamsize>(head.size()));
                EXPECT_TRUE(head == bytes);
            } else {
                EXPECT_TRUE(ReadBytes(kept) == bytes);
            }
            EXPECT_FALSE(fs::exists(Settings() + "/" + name));
        }
        // Every file was kept under a name of its own.
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(Settings()))
            kept += entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0;
        EXPECT_EQ(kept, static_cast<int>(std::size(kUnreadable)));
    }
    // None of them is taken for a preset.
    CPresetStore store;
    store.LoadPresets(false, nullptr, Location(), schema_);
    EXPECT_TRUE(store.GetPresets().empty());
    EXPECT_TRUE(store.Problems().empty());

    SettingsFileProblem problem{SettingsFileKind::kPreferences, u"/c/Preferences.xml",
                                "it is empty", u"/c/Preferences.xml.unreadable-20231114-221320",
                                ""};
    EXPECT_EQ(DescribeSettingsProblem(problem),
              "/c/Preferences.xml: could not be read: it is empty; its bytes were kept beside it "
              "as Preferences.xml.unreadable-20231114-221320, and the preferences start from "
              "their defaults");
    problem = {SettingsFileKind::kLastUsed, u"/c/LastUsed.xml", "it is empty", u"",
               "Permission denied"};
    EXPECT_EQ(DescribeSettingsProblem(problem),
              "/c/LastUsed.xml: could not be read: it is empty; it could not be moved aside "
              "(Permission denied), so it stays as it is and is not written over, and the "
              "last-used settings start from their defaults");
}

// A file that cannot be read is never written over; one that can be is.
TEST_F(PresetFilesTest, AnUnreadableFileIsNeverWrittenOver) {
    const std::string prefs = Settings() + "/Preferences.xml";
    WriteBytes(prefs, "garbage");
    EXPECT_FALSE(CPreferencesFile().Save(prefs_));
    EXPECT_EQ(ReadBytes(prefs), "garbage");
    CSession session;
    session.SetValueList(schema_);
    WriteBytes(Settings() + "/LastUsed.xml", "");
    EXPECT_FALSE(session.SaveLastUsed());
    EXPECT_EQ(ReadBytes(Settings() + "/LastUsed.xml"), "");
    // An 8-bit file written by another tool is read, and so may be replaced.
    WriteBytes(prefs, "<cgs:V_1886541687>1400</cgs:V_1886541687>");
    CPreferences p;
    meta_.RegisterPreferences(p);
    EXPECT_TRUE(CPreferencesFile().Load(p));
    EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1400);
    EXPECT_TRUE(CPreferencesFile().Save(p));
}

TEST(SettingsDocument, WhatIsWrongWithADocument) {
    struct Case {
        std::u16string text;
        std::string why;  // empty: readable
    } cases[] = {
        {u"<rdf:RDF><cgs:V_5> 7 </cgs:V_5></rdf:RDF>", ""},
        {u"<cgs:V_5>-7</cgs:V_5>", ""},  // no wrapper: a fragment written by another tool
        {u"<rdf:RDF><cgs:VM_5_2><rdf:_1>-1,+3</rdf:_1></cgs:VM_5_2></rdf:RDF>", ""},
        // A number beyond the range is still a number: it is clamped when read.
        {u"<cgs:VM_5><rdf:_1>-1,99999999999999999999</rdf:_1></cgs:VM_5>", ""},
        // Free texts may hold anything.
        {u"<rdf:RDF><cgs:Name><![CDATA[<cgs:V_1>x]]></cgs:Name><cgs:V_1>2</cgs:V_1></rdf:RDF>", ""},
        {u"<cgs:Description>a <cgs:VM_1> b</cgs:Description><cgs:ID></cgs:ID>", ""},
        {u"plain text", "it holds no settings document"},
        {u"<rdf:RDF><cgs:V_5>7</cgs:V_5>",
         "it is incomplete: it ends before its closing "
         "</rdf:RDF> tag"},
        // Malformed numbers are read as 0 or as their leading digits, not refused.
        {u"<cgs:V_5>7.5</cgs:V_5>", ""},
        {u"<cgs:V_5></cgs:V_5>", ""},
        {u"<rdf:RDF><cgs:VM_5><rdf:_1>-1,20x</rdf:_1><rdf:_2>7</rdf:_2></cgs:VM_5></rdf:RDF>", ""},
        {u"<cgs:ID>12x</cgs:ID><cgs:V_5>1</cgs:V_5>", ""},
        // Elements left open inside a document are read as missing, not refused.
        {u"<cgs:VM_5><rdf:_1>-1,2</rdf:_1>", ""},
        {u"<cgs:VM_5><rdf:_1>-1,2</cgs:VM_5>", ""},
        {u"<rdf:RDF><cgs:VM_5><rdf:_1>-1,2</rdf:RDF>", ""},
        // A closing tag inside a CDATA section is text: a file cut off after it is not whole.
        {u"<rdf:RDF><cgs:Description><![CDATA[a </rdf:RDF> b",
         "it is incomplete: it ends before its closing </rdf:RDF> tag"},
        {u"<rdf:RDF><cgs:Description><![CDATA[a </rdf:RDF>]]></cgs:Description>",
         "it is incomplete: it ends before its closing </rdf:RDF> tag"},
        {u"<rdf:RDF><cgs:Description><![CDATA[a </rdf:RDF>]]></cgs:Description></rdf:RDF>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        EXPECT_EQ(WhyNotSettingsDocument(c.text), c.why);
    }
}

// A malformed number reads as 0 or as its leading digits, and an indexed item without a comma is
// skipped: the file is read, not refused, and stays where it is.
TEST_F(PresetFilesTest, MalformedNumbersReadAsTheirLeadingDigits) {
    const auto single = [](const std::u16string& text) {
        return u"<cgs:V_1937012302>" + text + u"</cgs:V_1937012302>";
    };
    const auto items = [](const std::u16string& text) {
        return u"<cgs:VM_1937012302>\r\n<rdf:Seq>\r\n" + text +
               u"</rdf:Seq>\r\n</cgs:VM_1937012302>";
    };
    const std::u16string twoItems = items(u"<rdf:_1>-1,20</rdf:_1><rdf:_2>3,35</rdf:_2>");
    struct Case {
        std::u16string element;
        bool perIndex;                      // the schema entry keeps per-index values
        std::map<int64_t, int32_t> values;  // empty: nothing was read
    };
    const Case cases[] = {
        {single(u"12x"), false, {{-1, 12}}},
        {single(u"abc"), false, {{-1, 0}}},
        {single(u""), false, {{-1, 0}}},
        {single(u" -5.9"), false, {{-1, -5}}},
        {single(u"+8"), false, {{-1, 8}}},
        {single(u"- 5"), false, {{-1, 0}}},
        {single(u"250"), false, {{-1, 100}}},  // clamped to the maximum
        {items(u"<rdf:_1>-1,20x</rdf:_1>"), true, {{-1, 20}}},
        // The last item also sets -1; without per-index values only -1 is kept.
        {twoItems, true, {{-1, 35}, {3, 35}}},
        {twoItems, false, {{-1, 35}}},
        // An item without a comma is skipped and reading goes on.
        {items(u"<rdf:_1>-1,4</rdf:_1><rdf:_2>7</rdf:_2><rdf:_3>2,5</rdf:_3>"),
         true,
         {{-1, 5}, {2, 5}}},
        {items(u"<rdf:_1>7</rdf:_1>"), true, {}},
        {items(u"<rdf:_1>abc,5x</rdf:_1>"), true, {{-1, 5}, {0, 5}}},
        {items(u"<rdf:_1>2,abc</rdf:_1>"), true, {{-1, 0}, {2, 0}}},
        {items(u"<rdf:_1>,9</rdf:_1>"), true, {{-1, 9}, {0, 9}}},
        {items(u"<rdf:_1> 3 , 35</rdf:_1>"), true, {{-1, 35}, {3, 35}}},
        {items(u"<rdf:_1>-1,4,5</rdf:_1>"), true, {{-1, 4}}},  // split at the first comma
    };
    const std::string path = Settings() + "/LastUsed.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.element) + (c.perIndex ? " (per index)" : ""));
        CSDKValueList schema;
        schema.Add(CSDKValue(kStvN, u"n", u"c", u"c", -100, 100, 0, 1, 100, kKindNumber,
                             kCategoryParameter, 2, -1, u"", c.perIndex ? 1 : 0));
        const std::string bytes =
            Utf16Bytes(kRdfLine + u"<cgs:ID>12x</cgs:ID>\r\n" + c.element + u"\r\n</rdf:RDF>");
        WriteBytes(path, bytes);
        CPreset preset;
        SettingsFileProblem problem;
        EXPECT_TRUE(CPresetFile().Load(preset, true, schema, &problem));
        EXPECT_EQ(problem.why, "");
        const CSDKValueData* read = preset.Find(kStvN);
        const std::map<int64_t, int32_t> values =
            read ? read->values : std::map<int64_t, int32_t>();
        EXPECT_EQ(values, c.values);
        if (!c.values.empty()) {
            EXPECT_EQ(preset.GetId(), 12);  // the ID's leading digits
        }
        EXPECT_TRUE(ReadBytes(path) == bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(Settings()), {}), 1);  // nothing moved
    }
}

// One malformed number in Preferences.xml or LastUsed.xml loses nothing else: the other settings
// are read (the agreement stays accepted), the files stay in place and may be written again.
TEST_F(PresetFilesTest, AMalformedNumberKeepsTheRestOfTheFile) {
    ASSERT_NO_FATAL_FAILURE(SaveKnownPreferencesAndLastUsed());

    // Replaces the first item of the setting's element in the file; the file's new bytes.
    const auto mistype = [this](const std::string& name, uint64_t key, std::u16string_view item) {
        std::u16string text;
        CGenericFile raw;
        raw.AssignPath(U(Settings() + "/" + name));
        EXPECT_TRUE(raw.ReadText16(text));
        const size_t element = text.find(u"<cgs:" + ValueElementName(key) + u">");
        const size_t begin = text.find(u"<rdf:_1>", element) + 8;
        const size_t end = text.find(u"</rdf:_1>", begin);
        EXPECT_TRUE(element != std::u16string::npos && end != std::u16string::npos);
        text.replace(begin, end - begin, item);
        WriteBytes(Settings() + "/" + name, Utf16Bytes(text));
        return Utf16Bytes(text);
    };
    const std::string prefsBytes = mistype("Preferences.xml", ParamIdOf("prWw"), u"-1,1250px");
    const std::string lastBytes = mistype("LastUsed.xml", ParamIdOf("stvP"), u"-1,20x");

    CPreferences p;
    meta_.RegisterPreferences(p);
    SettingsFileProblem problem;
    EXPECT_TRUE(CPreferencesFile().Load(p, &problem));
    EXPECT_EQ(problem.why, "");
    EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1250);
    EXPECT_EQ(p.GetValue(ParamIdOf("prJp")), 6);
    EXPECT_EQ(p.GetValue(ParamIdOf("prLa")), 1);

    CSession session;
    session.SetValueList(schema_);
    EXPECT_TRUE(session.LoadLastUsed({UserPreset(u"A", u"G", 1)}, &problem));
    EXPECT_EQ(problem.why, "");
    EXPECT_EQ(session.GetValueList()->GetValue(ParamIdOf("stvP")), 20);
    EXPECT_EQ(session.GetValueList()->GetValue(kStvN), -7);

    EXPECT_TRUE(ReadBytes(Settings() + "/Preferences.xml") == prefsBytes);
    EXPECT_TRUE(ReadBytes(Settings() + "/LastUsed.xml") == lastBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(Settings()), {}), 2);  // nothing moved aside
    EXPECT_TRUE(CPreferencesFile().Save(p));
    EXPECT_TRUE(session.SaveLastUsed());
}

// An element left open (its end tag missing) inside a whole document reads as missing: the
// rest of Preferences.xml, LastUsed.xml or a preset file is read, the agreement stays accepted
// and the file stays where it is. A document that is not whole is still refused.
TEST_F(PresetFilesTest, AnElementLeftOpenReadsAsMissing) {
    constexpr uint64_t kStvP = ParamIdOf("stvP");
    ASSERT_NO_FATAL_FAILURE(SaveKnownPreferencesAndLastUsed());
    CPreset warm = UserPreset(u"Warm", u"Mine", 2);
    CSDKValueData large;
    large.key = kStvP;
    large.values = {{-1, 5}};
    warm.Add(large);
    ASSERT_TRUE(CPresetFile().Save(warm, false, true, schema_, Location()));

    struct File {
        const char* name;
        uint64_t key;  // the setting whose element is edited
    };
    const File files[] = {
        {"Preferences.xml", ParamIdOf("prWw")}, {"LastUsed.xml", kStvP}, {"Mine_Warm.xml", kStvP}};
    // Edits of the setting's element, from "<cgs:VM_K>" to "</cgs:VM_K>" inclusive.
    struct Case {
        const char* what;
        std::u16string (*edit)(std::u16string element, const std::u16string& close);
        bool read;  // the setting keeps the value of its first item; else it reads as missing
    };
    const Case cases[] = {
        {"</rdf:_1> missing",
         [](std::u16string e, const std::u16string&) { return e.erase(e.find(u"</rdf:_1>"), 9); },
         false},
        {"its own end tag missing",
         [](std::u16string e, const std::u16string& close) {
             return e.erase(e.find(close), close.size());
         },
         false},
        {"a second item left open",
         [](std::u16string e, const std::u16string&) {
             return e.insert(e.find(u"</rdf:_1>") + 9, u"\r\n<rdf:_2>4,9");
         },
         true},
        {"</rdf:Seq> missing",
         [](std::u16string e, const std::u16string&) { return e.erase(e.find(u"</rdf:Seq>"), 10); },
         true},
        // The end tag found belongs to the whole element that follows: the first one is still
        // left open, and the setting reads as missing rather than as either value.
        {"left open, then a whole element of the same name",
         [](std::u16string e, const std::u16string& close) {
             std::u16string open = close;
             open.erase(1, 1);  // "</" becomes "<"
             e.erase(e.find(close), close.size());
             return e + u"\r\n" + open +
                    u"\r\n<rdf:Seq>\r\n<rdf:_1>-1,7</rdf:_1>\r\n</rdf:Seq>\r\n" + close;
         },
         false},
        {"an item left open, then a whole item of the same number",
         [](std::u16string e, const std::u16string&) {
             return e.replace(e.find(u"</rdf:_1>"), 9, u"\r\n<rdf:_1>-1,7</rdf:_1>");
         },
         false},
    };
    std::map<std::string, std::string> good;
    for (const File& f : files) good[f.name] = ReadBytes(Settings() + "/" + f.name);

    for (const File& f : files) {
        const std::string path = Settings() + "/" + f.name;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.what);
            for (const File& other : files)
                WriteBytes(Settings() + "/" + other.name, good[other.name]);
            std::u16string text;
            CGenericFile raw;
            raw.AssignPath(U(path));
            ASSERT_TRUE(raw.ReadText16(text));
            const std::u16string open = u"<cgs:" + ValueElementName(f.key) + u">";
            const std::u16string close = u"</cgs:" + ValueElementName(f.key) + u">";
            const size_t begin = text.find(open);
            const size_t end = text.find(close);
            ASSERT_TRUE(begin != std::u16string::npos && end != std::u16string::npos);
            const size_t length = end + close.size() - begin;
            text.replace(begin, length, c.edit(text.substr(begin, length), close));
            const std::string bytes = Utf16Bytes(text);
            WriteBytes(path, bytes);

            SettingsFileProblem problem;
            if (f.key == ParamIdOf("prWw")) {
                CPreferences p;
                meta_.RegisterPreferences(p);
                EXPECT_TRUE(CPreferencesFile().Load(p, &problem));
                EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), c.read ? 1300 : 1150);
                EXPECT_EQ(p.GetValue(ParamIdOf("prJp")), 6);
                EXPECT_EQ(p.GetValue(ParamIdOf("prLa")), 1);  // the agreement stays accepted
            } else if (std::string(f.name) == "LastUsed.xml") {
                CSession session;
                session.SetValueList(schema_);
                EXPECT_TRUE(session.LoadLastUsed({UserPreset(u"A", u"G", 1)}, &problem));
                EXPECT_EQ(session.GetValueList()->GetValue(kStvP), c.read ? 5 : 0);
                EXPECT_EQ(session.GetValueList()->GetValue(kStvN), -7);
            } else {
                CPresetStore store;
                store.LoadPresets(false, nullptr, Location(), schema_);
                EXPECT_TRUE(store.Problems().empty());
                ASSERT_EQ(store.GetPresets().size(), 1u);
                const CPreset& read = store.GetPresets()[0];
                EXPECT_EQ(read.GetName(), u"Warm");
                EXPECT_EQ(read.Find(kStvN)->GetValue(), 2);
                const CSDKValueData* value = read.Find(kStvP);
                EXPECT_EQ(value != nullptr, c.read);
                if (value) {
                    EXPECT_EQ(value->GetValue(), 5);
                }
            }
            EXPECT_EQ(problem.why, "");
            EXPECT_TRUE(ReadBytes(path) == bytes);
            EXPECT_EQ(std::distance(fs::directory_iterator(Settings()), {}), 3);  // none moved
        }
    }

    // A preset file that is not a whole document is named and left out, and stays as it is.
    // (Preferences.xml and LastUsed.xml are moved aside instead, as tested above.)
    const std::string path = Settings() + "/Mine_Warm.xml";
    for (const Unreadable& u : kUnreadable) {
        SCOPED_TRACE(std::string("Mine_Warm.xml ") + u.kind);
        const std::string bytes = u.bytes(good["Mine_Warm.xml"]);
        WriteBytes(path, bytes);
        if (u.size) fs::resize_file(path, static_cast<uintmax_t>(u.size));
        CPresetStore store;
        store.LoadPresets(false, nullptr, Location(), schema_);
        EXPECT_TRUE(store.GetPresets().empty());
        ASSERT_EQ(store.Problems().size(), 1u);
        EXPECT_EQ(N(store.Problems()[0].path), path);
        EXPECT_NE(store.Problems()[0].why.find(u.said), std::string::npos);
        EXPECT_TRUE(store.Problems()[0].keptAs.empty());
        EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(u.size ? u.size : bytes.size()));
    }
}

// Preferences.xml lies among the preset files of the Settings folder. When it cannot be read and
// stays in place (it is only read, or cannot be moved aside), its own reader names it and the
// preset reader leaves it out without naming it a second time.
TEST_F(PresetFilesTest, UnreadablePreferencesAreNotNamedAgainAsAPreset) {
    const std::string cut = Utf16Bytes(kRdfLine + u"<cgs:V_1886541687>1200");
    WriteBytes(Settings() + "/Preferences.xml", cut);
    WriteBytes(Settings() + "/G_Cut.xml", cut);

    CPresetStore store;
    store.LoadPresets(true, &meta_, Location(), schema_);
    EXPECT_EQ(store.GetPresets().size(), 8u);
    ASSERT_EQ(store.Problems().size(), 1u);
    EXPECT_EQ(N(store.Problems()[0].path), Settings() + "/G_Cut.xml");

    // The check of a "-p" id reads the preferences and the presets and moves nothing.
    std::vector<SettingsFileProblem> problems;
    EXPECT_FALSE(PresetIdExists(12345, meta_, &problems));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].kind, SettingsFileKind::kPreferences);
    EXPECT_EQ(N(problems[0].path), Settings() + "/Preferences.xml");
    EXPECT_EQ(problems[1].kind, SettingsFileKind::kPreset);
    EXPECT_EQ(N(problems[1].path), Settings() + "/G_Cut.xml");
    EXPECT_TRUE(ReadBytes(Settings() + "/Preferences.xml") == cut);
}

// An unreadable preset is named and left out, stays where it is, and no save replaces it.
TEST_F(PresetFilesTest, AnUnreadablePresetIsNamedSkippedAndKept) {
    CPresetFile file;
    CPreset warm = UserPreset(u"Warm", u"Mine", 2);
    ASSERT_TRUE(file.Save(warm, false, true, schema_, Location()));
    const std::string path = Settings() + "/Mine_Warm.xml";
    const std::string cut = ReadBytes(path).substr(0, 301);
    WriteBytes(path, cut);

    CPresetStore store;
    const SettingsFileProblem problem = LoadWithOneUnreadablePreset(store, path);
    EXPECT_NE(problem.why.find("incomplete"), std::string::npos);
    EXPECT_TRUE(problem.keptAs.empty());
    EXPECT_EQ(DescribeSettingsProblem(problem),
              path + ": could not be read: " + problem.why +
                  "; the preset is left out and its file stays as it is");

    CSDKValueDataList values = UserPreset(u"", u"", 3);
    EXPECT_NE(store.SavePreset(u"Cool", u"Mine", u"", &values, schema_, Location()), nullptr);
    std::string why;
    EXPECT_EQ(store.SavePreset(u"Warm", u"Mine", u"", &values, schema_, Location(), &why),
              nullptr);
    EXPECT_EQ(why, path + " could not be read (" + problem.why + ") and is kept as it is");
    store.MigratePresets(prefs_, schema_);
    EXPECT_TRUE(ReadBytes(path) == cut);
    EXPECT_TRUE(fs::exists(Settings() + "/Mine_Cool.xml"));
}

// A whole preset document that still gives no preset (every setting left open, no setting at
// all, or no name) is named as an unreadable preset is, left out, and kept; a "-p" of its id
// names it too.
TEST_F(PresetFilesTest, APresetFileThatGivesNoPresetIsNamedAndKept) {
    CPreset warm = UserPreset(u"Warm", u"Mine", 2);
    CSDKValueData large;
    large.key = ParamIdOf("stvP");
    large.values = {{-1, 5}};
    warm.Add(large);
    warm.SetId(777);
    ASSERT_TRUE(CPresetFile().Save(warm, false, true, schema_, Location()));
    const std::string path = Settings() + "/Mine_Warm.xml";
    const std::u16string whole = TextFromUtf16Bytes(ReadBytes(path));
    // Removes every piece from `from` to `to` (inclusive; `to` itself kept when asked).
    const auto cut = [](std::u16string text, const std::u16string& from, const std::u16string& to,
                        bool keepTo) {
        for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at)) {
            const size_t end = text.find(to, at + from.size());
            text.erase(at, end + (keepTo ? 0 : to.size()) - at);
            if (keepTo) at += to.size();
        }
        return text;
    };
    const struct Case {
        const char* what;
        std::u16string text;
        const char* said;
    } cases[] = {
        {"every setting left open", cut(whole, u"</cgs:VM_", u">", false), "no setting"},
        {"no setting", cut(whole, u"<cgs:VM_", u"</cgs:VM_", false), "no setting"},
        {"no name", cut(whole, u"<cgs:Name>", u"</cgs:Name>", true), "no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.text, whole);
        ASSERT_EQ(WhyNotSettingsDocument(c.text), "");  // a whole document
        std::string bytes(reinterpret_cast<const char*>(c.text.data()), c.text.size() * 2);
        WriteBytes(path, bytes);
        CPresetStore store;
        const SettingsFileProblem problem = LoadWithOneUnreadablePreset(store, path);
        EXPECT_NE(problem.why.find(c.said), std::string::npos) << problem.why;
        EXPECT_EQ(DescribeSettingsProblem(problem),
                  path + ": could not be read: " + problem.why +
                      "; the preset is left out and its file stays as it is");

        std::vector<SettingsFileProblem> problems;
        EXPECT_FALSE(PresetIdExists(777, meta_, &problems));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(N(problems[0].path), path);

        // As it was named, it stays: a save of the same name does not write over it.
        CSDKValueDataList values = UserPreset(u"", u"", 3);
        std::string why;
        EXPECT_EQ(store.SavePreset(u"Warm", u"Mine", u"", &values, schema_, Location(), &why),
                  nullptr);
        EXPECT_EQ(why, path + " could not be read (" + problem.why + ") and is kept as it is");
        EXPECT_TRUE(ReadBytes(path) == bytes);
    }
    // The whole file is a preset again, found by its id.
    WriteBytes(path, std::string(reinterpret_cast<const char*>(whole.data()), whole.size() * 2));
    std::vector<SettingsFileProblem> problems;
    EXPECT_TRUE(PresetIdExists(777, meta_, &problems));
    EXPECT_TRUE(problems.empty());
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

    std::erase_if(store.GetPresets(),
                  [](const CPreset& p) { return p.GetId() == ParamIdOf("setE"); });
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

// A first run on an empty profile makes the previous version's Settings folder, finds no preset
// in it and copies nothing.
TEST_F(PresetFilesTest, FirstMigrationMakesThePreviousVersionsFolder) {
    fs::remove_all(root_ + "/config");
    CPresetStore store;
    EXPECT_TRUE(store.MigratePresets(prefs_, schema_));
    EXPECT_EQ(prefs_.GetValue(ParamIdOf("prIm")), 1);
    const std::string old = root_ + "/config/Kestrivane/SK3/3.0/Settings";
    EXPECT_TRUE(fs::is_directory(old));
    EXPECT_TRUE(fs::is_empty(old));
    EXPECT_EQ(std::distance(fs::directory_iterator(Settings()), {}), 1);  // Preferences.xml
}

}  // namespace

// Texts are text: a name or description that holds a tag reads back whole, and neither hides nor
// breaks the setting it names.
TEST_F(PresetFilesTest, TagsInsideATextAreText) {
    constexpr uint64_t kStvP = ParamIdOf("stvP");
    CPreset preset = UserPreset(u"a</cgs:Name>b<cgs:Name>", u"G", 2);
    preset.SetDescription(u"see <cgs:" + ValueElementName(kStvP) + u"> and <rdf:_1>");
    CSDKValueData large;
    large.key = kStvP;
    large.values = {{-1, 5}};
    preset.Add(large);
    ASSERT_TRUE(CPresetFile().Save(preset, false, true, schema_, Location()));

    CPreset back;
    back.SetFilePath(preset.GetFilePath());
    ASSERT_TRUE(CPresetFile().Load(back, false, schema_));
    EXPECT_EQ(back.GetName(), preset.GetName());
    EXPECT_EQ(back.GetDescription(), preset.GetDescription());
    ASSERT_NE(back.Find(kStvP), nullptr);
    EXPECT_EQ(back.Find(kStvP)->GetValue(), 5);
    EXPECT_EQ(back.Find(kStvN)->GetValue(), 2);
}

// Preferences without the usage-data consent count it as refused (0); only a profile without
// preferences has not been asked yet (-1). The other preferences read as they are.
TEST_F(PresetFilesTest, PreferencesWithoutTheConsentCountItAsRefused) {
    const std::u16string element = ValueElementName(ParamIdOf("prDc"));
    struct Case {
        const char* what;
        std::optional<int> stored;  // nothing: the element is taken out of the file
        bool file;
        int read;
    } cases[] = {
        {"no preferences", std::nullopt, false, -1},
        {"no consent in the file", std::nullopt, true, 0},
        {"not asked yet", -1, true, -1},
        {"refused", 0, true, 0},
        {"given", 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Settings() + "/Preferences.xml");
        if (c.file) {
            CPreferences written;
            meta_.RegisterPreferences(written);
            written.Find(ParamIdOf("prLa"))->SetValue(1);
            written.Find(ParamIdOf("prDc"))->SetValue(c.stored.value_or(1));
            ASSERT_TRUE(CPreferencesFile().Save(written));
            if (!c.stored) {
                std::u16string text;
                CGenericFile raw;
                raw.AssignPath(U(Settings() + "/Preferences.xml"));
                ASSERT_TRUE(raw.ReadText16(text));
                const size_t begin = text.find(u"<cgs:" + element + u">");
                const std::u16string close = u"</cgs:" + element + u">\r\n";
                const size_t end = text.find(close);
                ASSERT_TRUE(begin != std::u16string::npos && end != std::u16string::npos);
                text.erase(begin, end + close.size() - begin);
                WriteBytes(Settings() + "/Preferences.xml", Utf16Bytes(text));
            }
        }
        CPreferences p;
        meta_.RegisterPreferences(p);
        EXPECT_EQ(CPreferencesFile().Load(p), c.file);
        EXPECT_EQ(p.GetValue(ParamIdOf("prDc")), c.read);
        EXPECT_EQ(p.GetValue(ParamIdOf("prLa")), c.file ? 1 : 0);
    }
}

// A settings file that cannot be written fails like a photograph's save: nothing is left behind,
// the file as it was stays, and the failure is named (by the caller that asks for the reason,
// else in the list the program names when it ends). A later write of the file that succeeds
// takes its failure off that list.
TEST_F(PresetFilesTest, AWriteThatFailsIsNamedAndLeavesNothingBehind) {
    const std::string kinds[] = {"Preferences.xml", "LastUsed.xml", "Mine_Warm.xml"};
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind + ", file-size limit");
        TakeSettingsWriteFailures();
        ASSERT_TRUE(SaveSettingsFile(kind));
        const std::string path = Settings() + "/" + kind;
        const std::string before = ReadBytes(path);
        const std::set<std::string> files = FileNames(Settings());
        // The limit is the process's: the write runs in a child.
        const sk::test::LimitedRun run = SaveUnderFileSizeLimit(kind);
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        EXPECT_EQ(run.said, path +
                                ": could not be saved: the new file could not be written: the file "
                                "would be too large; the file is left as it was\n");
        EXPECT_TRUE(ReadBytes(path) == before);
        EXPECT_EQ(FileNames(Settings()), files);
    }

    // A folder that cannot be made: a regular file stands in its path (whoever runs the test).
    const std::string settings = Settings();
    const std::string plain = root_ + "/plain";
    WriteBytes(plain, "not a folder");
    prefs_.SetPresetLocation(U(plain + "/presets"));
    fs::remove_all(settings);
    WriteBytes(settings, "not a folder");
    struct Case {
        std::string kind, path, why;
    } cases[] = {
        {"Preferences.xml", settings + "/Preferences.xml",
         "the folder " + settings + " could not be made: a file that is not a folder has its name"},
        {"LastUsed.xml", settings + "/LastUsed.xml",
         "the folder " + settings + " could not be made: a file that is not a folder has its name"},
        {"Mine_Warm.xml", plain + "/presets/Mine_Warm.xml",
         "no new file could be made beside it: Not a directory"},
    };
    TakeSettingsWriteFailures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + ", no folder");
        EXPECT_FALSE(SaveSettingsFile(c.kind));
    }
    const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
    ASSERT_EQ(failures.size(), 3u);
    for (size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(DescribeSettingsWriteFailure(failures[i]),
                  cases[i].path + ": could not be saved: " + cases[i].why);
    }
    EXPECT_EQ(ReadBytes(settings), "not a folder");
    EXPECT_EQ(ReadBytes(plain), "not a folder");

    // Save Settings asks for the reason and says it itself: nothing is left for the end.
    CPresetStore store;
    CSDKValueDataList values = UserPreset(u"", u"", 3);
    std::string why;
    EXPECT_EQ(
        store.SavePreset(u"Warm", u"Mine", u"", &values, schema_, prefs_.GetPresetLocation(), &why),
        nullptr);
    EXPECT_EQ(why, cases[2].path + ": " + cases[2].why);
    EXPECT_TRUE(TakeSettingsWriteFailures().empty());

    // Written once the folder can be made: the failure is off the list.
    EXPECT_FALSE(SaveSettingsFile("LastUsed.xml"));
    fs::remove(settings);
    EXPECT_TRUE(SaveSettingsFile("LastUsed.xml"));
    EXPECT_TRUE(TakeSettingsWriteFailures().empty());
}

// Settings files kept as symbolic links (into a dotfiles folder) stay links: each write goes to
// the file the link names, through a temporary file beside it, and keeps its mode. A link that
// names nothing, or a file it names that cannot be written, is named as any settings file that
// cannot be written, and the link and the file stay as they were.
TEST_F(PresetFilesTest, SettingsKeptAsSymbolicLinksStayLinks) {
    const auto inode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string dotfiles = root_ + "/dotfiles";
    const struct Case {
        std::string kind, linkText;
    } cases[] = {
        {"Preferences.xml", dotfiles + "/Preferences.xml"},
        {"LastUsed.xml", "../../../../../dotfiles/LastUsed.xml"},
        {"Mine_Warm.xml", dotfiles + "/Mine_Warm.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Other content first, which the write through the link below replaces (a file that
        // would not change is not written).
        ASSERT_TRUE(SaveSettingsFile(c.kind, true));
        const std::string link = Settings() + "/" + c.kind;
        const std::string file = dotfiles + "/" + c.kind;
        const std::string written = ReadBytes(link);
        fs::create_directories(dotfiles);
        fs::rename(link, file);
        ::chmod(file.c_str(), 0640);
        fs::create_symlink(c.linkText, link);
        ASSERT_EQ(ReadBytes(link), written);
        const std::set<std::string> settingsNames = FileNames(Settings());
        const auto before = inode(file);

        TakeSettingsWriteFailures();
        ASSERT_TRUE(SaveSettingsFile(c.kind));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(inode(file), before);  // replaced by a rename beside it
        const std::string replaced = ReadBytes(file);
        EXPECT_FALSE(replaced.empty() || replaced == written);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(FileNames(Settings()), settingsNames);
        for (const std::string& name : FileNames(dotfiles))
            EXPECT_EQ(name.find(".sk-"), std::string::npos) << name;
        EXPECT_TRUE(TakeSettingsWriteFailures().empty());

        // The file it names cannot be written (a file-size limit): the link and the file stay.
        const sk::test::LimitedRun run = SaveUnderFileSizeLimit(c.kind);
        ASSERT_TRUE(run.exited) << "ended by signal " << run.code;
        EXPECT_EQ(run.said, link +
                                ": could not be saved: the new file could not be written: the "
                                "file would be too large; the file is left as it was\n");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ReadBytes(file), replaced);
        const std::set<std::string> dotNames = FileNames(dotfiles);

        // A link that names nothing: named, and left as it is.
        fs::rename(file, file + ".away");
        EXPECT_FALSE(SaveSettingsFile(c.kind));
        const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(DescribeSettingsWriteFailure(failures[0]),
                  link + ": could not be saved: it is a symbolic link that names no file");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(FileNames(Settings()), settingsNames);
        fs::rename(file + ".away", file);
        EXPECT_EQ(FileNames(dotfiles), dotNames);
    }
}

// A settings file kept as a symbolic link that leads to no file (a loop of links, or a link
// that names nothing) holds nothing to read: it is not taken for an unreadable file, so nothing
// is moved aside, and the settings start from their defaults. Nor does a folder in the file's
// place, or a link to one: there are no bytes to keep. Its write names it, and the links and
// folders stay as they are, with no file made in their place.
TEST_F(PresetFilesTest, SettingsNamesThatHoldNoFileAreNeitherReadNorWritten) {
    const std::string kinds[] = {"Preferences.xml", "LastUsed.xml", "Mine_Warm.xml"};
    enum class Shape { kLoop, kDangling, kLinkToFolder, kFolder };
    const struct Way {
        Shape shape;
        const char* what;
        std::string why;
    } ways[] = {
        {Shape::kLoop, "loop",
         "it is a symbolic link that cannot be followed: Too many levels of symbolic links"},
        {Shape::kDangling, "dangling", "it is a symbolic link that names no file"},
        {Shape::kLinkToFolder, "link to a folder", "it is a symbolic link to a folder"},
        {Shape::kFolder, "a folder", "a folder has its name"},
    };
    for (const std::string& kind : kinds) {
        for (const Way& way : ways) {
            SCOPED_TRACE(kind + ", " + way.what);
            fs::remove_all(Settings());
            fs::create_directories(Settings());
            const std::string link = Settings() + "/" + kind;
            // The loop: LastUsed.xml -> LastUsed.xml.loop -> LastUsed.xml. The folders hold a
            // file of their own, which stays.
            std::string linkText;
            switch (way.shape) {
                case Shape::kLoop:
                    linkText = kind + ".loop";
                    fs::create_symlink(kind, link + ".loop");
                    break;
                case Shape::kDangling:
                    linkText = "missing/" + kind;
                    break;
                case Shape::kLinkToFolder:
                    linkText = "../dotfiles";
                    WriteBytes(Settings() + "/../dotfiles/inside.txt", "the user's");
                    break;
                case Shape::kFolder:
                    WriteBytes(link + "/inside.txt", "the user's");
                    break;
            }
            if (!linkText.empty()) {
                fs::create_symlink(linkText, link);
            }
            const std::set<std::string> names = FileNames(Settings());

            SettingsFileProblem problem;
            if (kind == "Preferences.xml") {
                CPreferences p;
                meta_.RegisterPreferences(p);
                EXPECT_FALSE(CPreferencesFile().Load(p, &problem));
                EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1150);
            } else if (kind == "LastUsed.xml") {
                CSession session;
                session.SetValueList(schema_);
                EXPECT_FALSE(session.LoadLastUsed({}, &problem));
                EXPECT_EQ(session.GetValueList()->GetValue(kStvN), 0);
            } else {
                CPresetStore store;
                store.LoadPresets(false, nullptr, Location(), schema_);
                EXPECT_TRUE(store.GetPresets().empty());
                EXPECT_TRUE(store.Problems().empty());
            }
            EXPECT_EQ(problem.why, "");
            EXPECT_EQ(FileNames(Settings()), names);  // nothing moved aside

            TakeSettingsWriteFailures();
            EXPECT_FALSE(SaveSettingsFile(kind));
            const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(DescribeSettingsWriteFailure(failures[0]),
                      link + ": could not be saved: " + way.why);
            EXPECT_EQ(FileNames(Settings()), names);
            if (!linkText.empty()) {
                EXPECT_EQ(fs::read_symlink(link).string(), linkText);
            }
            if (way.shape == Shape::kLoop) {
                EXPECT_EQ(fs::read_symlink(link + ".loop").string(), kind);
            }
            if (way.shape == Shape::kLinkToFolder) {
                EXPECT_EQ(FileNames(Settings() + "/../dotfiles"),
                          std::set<std::string>{"inside.txt"});
            }
            if (way.shape == Shape::kFolder) {
                EXPECT_EQ(FileNames(link), std::set<std::string>{"inside.txt"});
            }
            EXPECT_FALSE(fs::exists(Settings() + "/missing"));
            fs::remove_all(Settings() + "/../dotfiles");
        }
    }
}

// A settings file the user made read-only (no write bit, which counts for root too), or a link to
// one, is read as usual but never replaced: its write is named with the reason and the file stays
// byte for byte. One that cannot be read is not moved aside either.
TEST_F(PresetFilesTest, ReadOnlySettingsFilesAreReadButNeverReplaced) {
    const std::string kinds[] = {"Preferences.xml", "LastUsed.xml", "Mine_Warm.xml"};
    for (const std::string& kind : kinds) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(kind + (linked ? ", a link to a read-only file" : ", read-only"));
            fs::remove_all(Settings());
            fs::remove_all(root_ + "/dotfiles");
            SaveKnownPreferencesAndLastUsed();
            ASSERT_TRUE(SaveSettingsFile("Mine_Warm.xml"));
            const std::string path = Settings() + "/" + kind;
            std::string file = path;
            if (linked) {
                file = root_ + "/dotfiles/" + kind;
                fs::create_directories(root_ + "/dotfiles");
                fs::rename(path, file);
                fs::create_symlink(file, path);
            }
            ::chmod(file.c_str(), 0444);
            const std::string bytes = ReadBytes(file);
            const std::set<std::string> names = FileNames(Settings());

            if (kind == "Preferences.xml") {
                CPreferences p;
                meta_.RegisterPreferences(p);
                EXPECT_TRUE(CPreferencesFile().Load(p));
                EXPECT_EQ(p.GetValue(ParamIdOf("prWw")), 1300);
            } else if (kind == "LastUsed.xml") {
                CSession session;
                session.SetValueList(schema_);
                EXPECT_TRUE(session.LoadLastUsed({}));
                EXPECT_EQ(session.GetValueList()->GetValue(kStvN), -7);
            } else {
                CPresetStore store;
                store.LoadPresets(false, nullptr, Location(), schema_);
                ASSERT_EQ(store.GetPresets().size(), 1u);
                EXPECT_EQ(N(store.GetPresets()[0].GetName()), "Warm");
            }

            // Other content than the file holds: the write is refused.
            TakeSettingsWriteFailures();
            EXPECT_FALSE(SaveSettingsFile(kind, true));
            const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(DescribeSettingsWriteFailure(failures[0]),
                      path + ": could not be saved: it is read-only; the file is left as it was");
            EXPECT_TRUE(ReadBytes(file) == bytes);
            EXPECT_EQ(FileNames(Settings()), names);
            EXPECT_EQ(fs::is_symlink(path), linked);
        }
    }

    // Unreadable as well: named, and left where it is, neither moved aside nor written over.
    for (const std::string kind : {"Preferences.xml", "LastUsed.xml"}) {
        SCOPED_TRACE(kind + ", read-only and unreadable");
        fs::remove_all(Settings());
        fs::create_directories(Settings());
        const std::string path = Settings() + "/" + kind;
        WriteBytes(path, "not settings");
        ::chmod(path.c_str(), 0444);
        SettingsFileProblem problem;
        if (kind == "Preferences.xml") {
            CPreferences p;
            meta_.RegisterPreferences(p);
            EXPECT_FALSE(CPreferencesFile().Load(p, &problem));
        } else {
            CSession session;
            session.SetValueList(schema_);
            EXPECT_FALSE(session.LoadLastUsed({}, &problem));
        }
        EXPECT_EQ(DescribeSettingsProblem(problem),
                  path +
                      ": could not be read: it holds no settings document; it could not be moved "
                      "aside (it is read-only), so it stays as it is and is not written over, "
                      "and the " +
                      (kind == "LastUsed.xml" ? "last-used settings" : "preferences") +
                      " start from their defaults");
        // Not written, which counts as a failure, marked as one its read named already.
        TakeSettingsWriteFailures();
        EXPECT_FALSE(SaveSettingsFile(kind));
        const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].unreadable);
        EXPECT_EQ(DescribeSettingsWriteFailure(failures[0]),
                  path +
                      ": could not be saved: it could not be read (it holds no settings "
                      "document); the file is left as it was");
        EXPECT_EQ(ReadBytes(path), "not settings");
        EXPECT_EQ(FileNames(Settings()), std::set<std::string>{kind});
    }
}

// A settings file that already holds what a write would put there is not written: nothing
// fails, also where the file (or the file a link leads to) is read-only, and the file keeps its
// bytes, its inode and its time, with no temporary file made. A failure noted for it before is
// taken off the list, as after any write that succeeds.
TEST_F(PresetFilesTest, ASettingsFileThatWouldNotChangeIsNotWritten) {
    const std::string kinds[] = {"Preferences.xml", "LastUsed.xml", "Mine_Warm.xml"};
    enum class Shape { kWritable, kReadOnly, kLinkToReadOnly };
    for (const std::string& kind : kinds) {
        for (const Shape shape : {Shape::kWritable, Shape::kReadOnly, Shape::kLinkToReadOnly}) {
            SCOPED_TRACE(kind + ", shape " + std::to_string(static_cast<int>(shape)));
            fs::remove_all(Settings());
            fs::remove_all(root_ + "/dotfiles");
            fs::create_directories(Settings());
            ASSERT_TRUE(SaveSettingsFile(kind));
            const std::string path = Settings() + "/" + kind;
            std::string file = path;
            if (shape == Shape::kLinkToReadOnly) {
                file = root_ + "/dotfiles/" + kind;
                fs::create_directories(root_ + "/dotfiles");
                fs::rename(path, file);
                fs::create_symlink(file, path);
            }
            if (shape != Shape::kWritable) ::chmod(file.c_str(), 0444);
            // An old time, which a write would change.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
            struct stat before {};
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
            const std::string bytes = ReadBytes(file);
            const std::set<std::string> names = FileNames(Settings());

            TakeSettingsWriteFailures();
            NoteSettingsWrite(U(path), "an earlier failure", true);
            EXPECT_TRUE(SaveSettingsFile(kind));
            EXPECT_TRUE(TakeSettingsWriteFailures().empty());
            struct stat after {};
            ASSERT_EQ(::stat(file.c_str(), &after), 0);
            EXPECT_TRUE(ReadBytes(file) == bytes);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
            EXPECT_EQ(FileNames(Settings()), names);
            EXPECT_EQ(fs::is_symlink(path), shape == Shape::kLinkToReadOnly);
            // Other content: written where it may be, refused where it is read-only.
            EXPECT_EQ(SaveSettingsFile(kind, true), shape == Shape::kWritable);
            EXPECT_EQ(ReadBytes(file) == bytes, shape != Shape::kWritable);
        }
    }
}

// The user's own copies beside the settings files and in a preset folder of their choosing stay
// through every write of those files; what a killed write of the file left goes.
TEST_F(PresetFilesTest, TheUsersCopiesBesideSettingsFilesSurviveTheirWrites) {
    const std::string chosen = root_ + "/my presets";
    fs::create_directories(chosen);
    prefs_.SetPresetLocation(U(chosen));
    const struct Case {
        std::string folder, name;
        std::function<bool()> save;
    } cases[] = {
        {Settings(), "Preferences.xml", [this] { return CPreferencesFile().Save(prefs_); }},
        {Settings(), "LastUsed.xml",
         [this] {
             CSession session;
             session.SetValueList(schema_);
             return session.SaveLastUsed();
         }},
        {chosen, "Mine_Portrait.xml",
         [this, chosen] {
             CPresetStore store;
             CSDKValueDataList values = UserPreset(u"", u"", 3);
             return store.SavePreset(u"Portrait", u"Mine", u"", &values, schema_, U(chosen)) !=
                    nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = c.folder + "/" + c.name;
        const std::string copies[] = {base + ".backup", base + ".copy01", base + ".old",
                                      base + ".Ab3xYz"};
        for (const std::string& copy : copies) WriteBytes(copy, "the user's copy");
        const std::string killed = c.folder + "/." + c.name + ".sk-Ab3xYz";
        WriteBytes(killed, "a killed write");
        for (int run = 0; run < 2; ++run) ASSERT_TRUE(c.save());
        for (const std::string& copy : copies)
            EXPECT_EQ(ReadBytes(copy), "the user's copy") << copy;
        EXPECT_FALSE(fs::exists(killed));
    }
}
