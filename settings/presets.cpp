/*
 * Reads, writes and keeps the program's presets and preferences as XML documents wrapped in an RDF
 * element, stored in the per-user settings tree. CPreset holds a name, group, description and
 * value entries, and turns them into a document and back. CPresetFile and CPreferencesFile place
 * those documents at their paths and refuse to write over a file that cannot be read. They send
 * each write outcome either to the caller's `why` or to the closing report. CPresetStore loads the
 * factory presets and a folder's preset files into one vector, and on a save it changes that
 * vector only after the file is written.
 */
#include "settings/presets.h"

#include "engine/values/value_serializer.h"
#include "platform/text/utf.h"
#include "settings/parameter_schema.h"
#include "settings/ui_texts.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kFilterNamespace = u"http://ns.kestrivane.com/SK/2.0/filter/";
constexpr std::u16string_view kPrefsNamespace = u"http://ns.kestrivane.com/SK/2.0/prefs/";
constexpr std::u16string_view kRdf = u"rdf";

// Only A–Z are folded; every other code unit, non-ASCII letters included, is left as it is, so
// comparisons built on this ignore case for ASCII only.
char16_t LowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

std::u16string LowerAscii(std::u16string text) {
    for (char16_t& c : text) c = LowerAscii(c);
    return text;
}

// Comparing sizes first skips lowering two copies when the lengths already differ.
bool EqualIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// Closes the document body before the outer RDF element, the reverse of the order in which Write
// and WriteValues open them.
void AppendDocumentClose(std::u16string& text) {
    AppendDocumentEnd(text);
    AppendCloseTag(text, kRdf, u"RDF");
}

// A preset location must name a folder by an absolute path without "." or ".." components.
bool IsUsableFolder(const std::u16string& folder) {
    // Each part between slashes is checked: "/home/u/./x" fails at ".". Empty parts, as in "/a//b"
    // or "/a/", are accepted.
    if (folder.empty() || folder[0] != u'/') return false;
    size_t start = 1;
    while (start <= folder.size()) {
        size_t end = folder.find(u'/', start);
        if (end == std::u16string::npos) end = folder.size();
        const std::u16string_view part(folder.data() + start, end - start);
        if (part == u"." || part == u"..") return false;
        start = end + 1;
    }
    // A zero code unit anywhere in the text also makes the folder unusable.
    return folder.find(u'\0') == std::u16string::npos;
}

// The preferences lie among the preset files of the Settings folder and are listed with them;
// they never read as a preset. When they cannot be read, their own reader names them: they are
// left out without being named a second time as a preset. No preset file has this name, since
// every one holds the "_" between its group and its name.
bool IsPreferencesFile(std::u16string_view path) {
    // A "/" must come right before the name, or the path must be the name alone, so
    // "MyPreferences.xml" is not taken for the preferences.
    constexpr std::u16string_view kName = u"Preferences.xml";
    return EndsWith(path, kName) &&
           (path.size() == kName.size() || path[path.size() - kName.size() - 1] == u'/');
}

}  // namespace

// ---- CPreset ----

CPreset::CPreset(CApplication* application, std::u16string name, std::u16string group,
                 std::u16string description, const CSDKValueDataList* values)
    : m_application(application),
      m_name(std::move(name)),
      m_group(std::move(group)),
      m_description(std::move(description)) {
    // Without values the preset starts with no entries.
    if (values) m_entries = values->Entries();
}

bool CPreset::Write(std::u16string& text, const CSDKValueList* schema, int32_t mask) {
    // The root entry carries the current preset identifier, so when it is present its value
    // replaces m_id before the ID element is written.
    if (const CSDKValueData* root = Find(kRootParameterId)) m_id = root->GetValue();
    AppendRdfHeader(text);
    AppendDocumentStart(text, kSettingsPrefix, kFilterNamespace);
    std::u16string id;
    // Only the low 32 bits of the identifier survive, written as a signed number: 4294967295 is
    // written as -1.
    AppendInt(id, static_cast<int32_t>(static_cast<uint32_t>(m_id)));
    AppendElement(text, kSettingsPrefix, u"ID", id, false);
    AppendElement(text, kSettingsPrefix, u"Name", m_name, true);
    AppendElement(text, kSettingsPrefix, u"Group", m_group, true);
    AppendElement(text, kSettingsPrefix, u"Description", m_description, true);
    // The mask picks which values are written; the callers in this file pass kContextLastUsed or
    // kContextPresetFile.
    CSDKValueDataList::WriteValues(text, schema, mask);
    AppendDocumentClose(text);
    return true;
}

bool CPreset::Read(const std::u16string& text, const CSDKValueList* schema) {
    // A document whose values cannot be read fails here, before any name, group or description is
    // taken from it.
    if (!CSDKValueDataList::ReadValues(text, schema)) return false;
    std::u16string id;
    ReadElement(id, text, kSettingsPrefix, u"ID");
    ReadElement(m_name, text, kSettingsPrefix, u"Name");
    ReadElement(m_group, text, kSettingsPrefix, u"Group");
    ReadElement(m_description, text, kSettingsPrefix, u"Description");
    // When the parsed ID is zero, the identifier comes from the file name instead, so m_filePath
    // must be set before Read.
    m_id = ParseInt32(id);
    if (m_id == 0) m_id = IdFromFileName();
    // A document with values but no name is not a preset; Load relies on this false to name the
    // file as a problem.
    return !m_name.empty();
}

int64_t CPreset::IdFromFileName() const {
    constexpr size_t kExtension = 4;
    const std::u16string& path = m_filePath;
    // The extension is matched ignoring ASCII case. For "Soft 12.cgs", the digits right before
    // ".cgs" give 12. "Soft.CGS", with no digits, or any ".xml" file gets a fresh identifier
    // instead.
    if (path.size() >= kExtension && LowerAscii(path.substr(path.size() - kExtension)) == u".cgs") {
        const size_t end = path.size() - kExtension;
        size_t start = end;
        while (start > 0 && path[start - 1] >= u'0' && path[start - 1] <= u'9') --start;
        if (start < end) return ParseInt64(std::u16string_view(path).substr(start, end - start));
    }
    return NewValueListId();
}

// ---- CPreferences ----

bool CPreferences::WriteValues(std::u16string& text) const {
    AppendRdfHeader(text);
    AppendDocumentStart(text, kSettingsPrefix, kPrefsNamespace);
    // The default Settings folder is stored as an empty element. On reading, the empty text fails
    // IsUsableFolder and is reset to the default, so the file never pins the default's absolute
    // path.
    const bool isSettings = m_presetLocation == CPreferencesFile::SettingsFolder();
    AppendElement(text, kSettingsPrefix, u"PresetLocation",
                  isSettings ? std::u16string() : m_presetLocation, true);
    CSDKValueList::WriteValues(text);
    AppendDocumentClose(text);
    return true;
}

bool CPreferences::ReadValues(const std::u16string& text) {
    // The result reports only the values read; the consent and location handling below run either
    // way.
    const bool any = CSDKValueList::ReadValues(text);
    // Preferences without the usage-data consent count it as refused (0), so that an agreement
    // accepted before is not asked for again; only without preferences is it "not asked yet".
    if (CSDKValue* consent = Find(ParamIdOf("prDc"))) {
        // The read goes into a copy, and only its success is used: when the document holds no
        // readable consent, the real entry is set to 0.
        CSDKValue probe = *consent;
        CValueSerializer reader;
        reader.SetValueData(&probe);
        reader.SetValueEntry(consent);
        if (!reader.Read(text)) consent->SetValue(0);
    }
    ReadElement(m_presetLocation, text, kSettingsPrefix, u"PresetLocation");
    // An empty, relative or dotted location, or a missing one, falls back to the Settings folder.
    if (!IsUsableFolder(m_presetLocation)) ResetPresetLocation();
    return any;
}

void CPreferences::ResetPresetLocation() {
    m_presetLocation = CPreferencesFile::SettingsFolder();
}

float CPreferences::JpegQuality() const {
    const CSDKValue* entry = Find(ParamIdOf("prJp"));
    // A zero maximum would divide by zero, so it gives 0. Otherwise, for example, value 85 with
    // maximum 100 gives 0.85.
    if (!entry || entry->maximum == 0) return 0.0f;
    return static_cast<float>(entry->GetValue()) / static_cast<float>(entry->maximum);
}

int CPreferences::TiffCompression() const {
    const CSDKValue* entry = Find(ParamIdOf("prTC"));
    if (!entry) return 1;
    // Stored choice 0 gives 0, choice 2 gives 8, and choice 1, any other value or a missing entry
    // gives 1.
    switch (entry->GetValue()) {
        case 0:
            return 0;
        case 2:
            return 8;
        default:
            return 1;
    }
}

// ---- files ----

std::u16string PresetFileName(const std::u16string& group, const std::u16string& name) {
    // Characters that are reserved in file names, and control characters below 0x20, become "_".
    // Group "My" with name "a/b?" gives "My_a_b_".
    std::u16string file = group + u"_" + name;
    for (char16_t& c : file) {
        const bool reserved =
            std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos;
        if (reserved || c < 0x20) c = u'_';
    }
    // A file name holds at most 255 bytes of UTF-8: a longer one is cut at a whole character,
    // leaving room for the extension (the preset keeps its full name inside the file). The
    // temporary file it is written through, ".<name>.sk-XXXXXX", shortens its name part
    // itself to fit; the bytes kept free here only keep the names of existing presets as they
    // were.
    constexpr size_t kMaxBaseBytes = 255 - 4 - 7;
    // The limit is 244 bytes. UTF-8 sizes are counted per character: 1 to 3 bytes for one code
    // unit, 4 for a surrogate pair, and 3 for a lone surrogate. The cut never splits a pair, so
    // 300 ASCII characters keep 244 before ".xml" is added.
    size_t bytes = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        const char16_t c = file[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < file.size() &&
                          file[i + 1] >= 0xDC00 && file[i + 1] <= 0xDFFF;
        const size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > kMaxBaseBytes) {
            file.resize(i);
            break;
        }
        bytes += size;
        if (pair) ++i;
    }
    return file + u".xml";
}

void CPresetFile::ListPresetFiles(const std::u16string& presetLocation,
                                  std::vector<std::u16string>& list) {
    CGenericFile folder;
    folder.AssignPath(presetLocation);
    std::vector<std::u16string> found;
    folder.ListFiles(found, u"xml");
    folder.ListFiles(found, u"cgs");
    // Last-used files are dropped by how their names end, in either spelling.
    std::erase_if(found, [](const std::u16string& path) {
        return EndsWith(path, u"Last Used.cgs") || EndsWith(path, u"LastUsed.xml");
    });
    // The list is sorted by the full path lowered for ASCII. The stable sort keeps listing order
    // among paths that differ only in case, so an ".xml" file comes before a ".cgs" file of the
    // same lowered key.
    std::vector<std::pair<std::u16string, std::u16string>> keyed;
    keyed.reserve(found.size());
    for (std::u16string& path : found) keyed.emplace_back(LowerAscii(path), std::move(path));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : keyed) list.push_back(std::move(entry.second));
}

bool CPresetFile::Load(CPreset& preset, bool lastUsed, const CSDKValueList& schema,
                       SettingsFileProblem* problem) {
    if (lastUsed) {
        // Last-used state always lives in the Settings folder. When that folder cannot be made,
        // the load fails without setting `problem`.
        if (!SetPath(u"Settings", u"LastUsed", u"xml")) return false;
    } else {
        if (preset.GetFilePath().empty()) return false;
        AssignPath(preset.GetFilePath());
    }
    std::u16string text;
    const SettingsFileKind kind =
        lastUsed ? SettingsFileKind::kLastUsed : SettingsFileKind::kPreset;
    if (ReadSettingsFile(*this, kind, lastUsed, text, problem) != SettingsTextResult::kRead)
        return false;
    // The last-used document has no name, so its read never succeeds; its values count all the
    // same.
    const bool read = preset.Read(text, &schema);
    // For the last-used file, any values read count even though it has no name.
    if (lastUsed || read) return true;
    // A whole document that still gives no preset is named as an unreadable one is, and stays.
    if (problem)
        *problem = {SettingsFileKind::kPreset,
                    GetPath(),
                    preset.Entries().empty()
                        ? "it holds no setting that can be read (none, or only ones left open "
                          "or unknown)"
                        : "its preset has no name",
                    {},
                    {}};
    return false;
}

bool CPresetFile::Save(CPreset& preset, bool lastUsed, bool overwrite, const CSDKValueList& schema,
                       const std::u16string& presetLocation, std::string* why) {
    if (lastUsed) {
        // Reported passes the SetPath failure to `why` or to the closing report.
        if (!SetPath(u"Settings", u"LastUsed", u"xml")) return Reported(false, why);
    } else {
        if (presetLocation.empty()) return false;
        AssignPath(presetLocation);
        SetName(PresetFileName(preset.GetGroup(), preset.GetName()).c_str());
    }
    // Without overwrite, an existing file is left alone and false is returned with nothing noted.
    // This is how MigratePresets avoids replacing a preset that is already in the location.
    if (!overwrite && Exists()) return false;
    return WriteDocument(preset, lastUsed, schema, why);
}

bool CPresetFile::SaveInOwnFile(CPreset& preset, const CSDKValueList& schema, std::string* why) {
    if (preset.GetFilePath().empty()) return false;
    AssignPath(preset.GetFilePath());
    return WriteDocument(preset, false, schema, why);
}

bool CPresetFile::WriteDocument(CPreset& preset, bool lastUsed, const CSDKValueList& schema,
                                std::string* why) {
    // A file that cannot be read is kept; so is a preset file that gives no preset, which the
    // list names as such.
    std::string refusal;
    if (lastUsed) {
        // The last-used file has its own check. Preset files are checked by loading the current
        // file into a scratch preset and taking the reason that load gives.
        refusal = WhyNotWriteOver(*this);
    } else {
        CPreset existing;
        existing.SetFilePath(GetPath());
        SettingsFileProblem problem;
        // A file that loads as a preset leaves problem.why empty, so the write goes ahead.
        CPresetFile().Load(existing, false, schema, &problem);
        refusal = std::move(problem.why);
    }
    if (!refusal.empty()) {
        // Not written is a failure like any other: told to the caller that asks, and otherwise
        // kept for the program's closing report (and its exit status).
        if (why)
            *why = platform::Utf16ToUtf8(GetPath()) + " could not be read (" + refusal +
                   ") and is kept as it is";
        else
            NoteSettingsWrite(GetPath(), "it could not be read (" + refusal + ")", true, true);
        return false;
    }
    std::u16string text;
    // Write's result is not checked here.
    preset.Write(text, &schema, lastUsed ? kContextLastUsed : kContextPresetFile);
    if (!Reported(WriteText(text), why)) return false;
    // The preset takes its new path only after a successful write, so later SaveInOwnFile calls go
    // to that file.
    preset.SetFilePath(GetPath());
    return true;
}

bool CPresetFile::Reported(bool written, std::string* why) const {
    // A failed write is told to the caller when it asks, and otherwise kept for the program's
    // closing report.
    if (!written && why) {
        *why = platform::Utf16ToUtf8(FailedPath()) + ": " + LastError();
    } else {
        NoteWrite(written);
    }
    return written;
}

std::u16string CPreferencesFile::SettingsFolder() {
    CGenericFile folder;
    // SetPath also creates the folder chain; when it cannot, the result is empty.
    return folder.SetPath(u"Settings") ? folder.GetPath() : std::u16string();
}

bool CPreferencesFile::Load(CPreferences& preferences, SettingsFileProblem* problem,
                            bool moveAside) {
    // The location is reset first, so any failure below leaves the default location in place.
    preferences.ResetPresetLocation();
    if (!SetPath(u"Settings", u"Preferences", u"xml")) return false;
    std::u16string text;
    if (ReadSettingsFile(*this, SettingsFileKind::kPreferences, moveAside, text, problem) !=
        SettingsTextResult::kRead)
        return false;
    return preferences.Read(text);
}

bool CPreferencesFile::Save(const CPreferences& preferences) {
    if (!SetPath(u"Settings", u"Preferences", u"xml")) {
        // NoteWrite(false) reports the reason SetPath left in LastError.
        NoteWrite(false);
        return false;
    }
    // A file that cannot be read stays as it is: not written, which the program's closing
    // report counts as a failure.
    if (const std::string refusal = WhyNotWriteOver(*this); !refusal.empty()) {
        NoteSettingsWrite(GetPath(), "it could not be read (" + refusal + ")", true, true);
        return false;
    }
    std::u16string text;
    preferences.Write(text);
    const bool written = WriteText(text);
    NoteWrite(written);
    return written;
}

// ---- CPresetStore ----

void CPresetStore::LoadPresets(bool withFactory, const CSKApplicationMeta* meta,
                               const std::u16string& presetLocation, const CSDKValueList& schema) {
    // Both lists are emptied, so pointers into m_presets from before this call no longer hold.
    // Factory presets are added first and come before every file preset.
    m_presets.clear();
    m_problems.clear();
    if (withFactory && meta) meta->CreateFactoryPresets(g_UiTexts(106), m_presets, m_application);
    std::vector<std::u16string> files;
    CPresetFile::ListPresetFiles(presetLocation, files);
    for (const std::u16string& path : files) {
        CPreset preset(m_application);
        preset.SetFilePath(path);
        CPresetFile file;
        SettingsFileProblem problem;
        // A failed load with no reason is dropped silently. The preferences file is also left out,
        // because its own reader names it.
        if (file.Load(preset, false, schema, &problem))
            m_presets.push_back(std::move(preset));
        else if (!problem.why.empty() && !IsPreferencesFile(path))
            m_problems.push_back(std::move(problem));
    }
}

CPresetStore::SaveTarget CPresetStore::FindSaveTarget(const std::u16string& name,
                                                      const std::u16string& group,
                                                      const std::u16string& presetLocation) const {
    SaveTarget target;
    target.path = presetLocation;
    AppendPathName(target.path, PresetFileName(group, name));
    // The folder part is compared as it is: only the file name may differ in case.
    const size_t slash = target.path.find_last_of(u'/');
    const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    const std::u16string lowered = LowerAscii(target.path.substr(nameStart));
    const CPreset* ignoringCase = nullptr;
    for (const CPreset& preset : m_presets) {
        if (preset.IsFactory() || !EqualIgnoringAsciiCase(preset.GetName(), name)) continue;
        const std::u16string& path = preset.GetFilePath();
        if (path == target.path) {
            target.replaced = &preset;
            break;
        }
        if (ignoringCase == nullptr && path.size() == target.path.size() &&
            path.compare(0, nameStart, target.path, 0, nameStart) == 0 &&
            LowerAscii(path.substr(nameStart)) == lowered)
            ignoringCase = &preset;
    }
    // An exact path match wins over a match that ignores case.
    if (target.replaced == nullptr) target.replaced = ignoringCase;
    if (target.replaced != nullptr) target.path = target.replaced->GetFilePath();
    // The occupant is another user preset already at the target path, for example a preset with a
    // different name that maps to the same file name. When several qualify, the last one is kept.
    for (const CPreset& preset : m_presets)
        if (!preset.IsFactory() && &preset != target.replaced &&
            preset.GetFilePath() == target.path)
            target.occupant = &preset;
    return target;
}

CPreset* CPresetStore::SavePreset(const std::u16string& name, const std::u16string& group,
                                  const std::u16string& description,
                                  const CSDKValueDataList* values, const CSDKValueList& schema,
                                  const std::u16string& presetLocation, std::string* why) {
    const SaveTarget target = FindSaveTarget(name, group, presetLocation);
    if (target.occupant != nullptr) {
        if (why)
            *why = platform::Utf16ToUtf8(target.path) + " holds another preset, '" +
                   platform::Utf16ToUtf8(target.occupant->GetName()) + "'";
        return nullptr;
    }
    // The list changes only once the file is written.
    CPreset preset = target.replaced != nullptr ? *target.replaced : CPreset(m_application);
    preset.SetName(name);
    preset.SetGroup(group);
    preset.SetDescription(description);
    preset.Entries() = values ? values->Entries() : std::vector<CSDKValueData>();
    // Every save gets a fresh identifier, including one that replaces an existing preset.
    preset.SetId(NewValueListId());
    CPresetFile file;
    // A replaced preset is written to its own path. A new one goes through Save with overwrite
    // set, since FindSaveTarget found no preset at that path.
    const bool written = target.replaced != nullptr
                             ? file.SaveInOwnFile(preset, schema, why)
                             : file.Save(preset, false, true, schema, presetLocation, why);
    if (!written) return nullptr;
    if (target.replaced != nullptr) {
        // The index comes from the pointer FindSaveTarget returned. It is still valid because
        // m_presets has not changed since that call.
        CPreset& slot = m_presets[static_cast<size_t>(target.replaced - m_presets.data())];
        slot = std::move(preset);
        return &slot;
    }
    m_presets.push_back(std::move(preset));
    return &m_presets.back();
}

// The first match wins, so factory presets, loaded first, win over files with the same identifier.
CPreset* CPresetStore::FindPresetById(int64_t id) {
    for (CPreset& preset : m_presets)
        if (preset.GetId() == id) return &preset;
    return nullptr;
}

const CPreset* CPresetStore::FindPresetById(int64_t id) const {
    for (const CPreset& preset : m_presets)
        if (preset.GetId() == id) return &preset;
    return nullptr;
}

bool CPresetStore::MigratePresets(CPreferences& preferences, const CSDKValueList& schema,
                                  std::vector<SettingsFileProblem>* problems) {
    CSDKValue* imported = preferences.Find(ParamIdOf("prIm"));
    // Once the import flag is set, nothing is migrated and false is returned. When the entry is
    // missing, every call migrates again.
    if (imported && imported->GetValue() != 0) return false;
    // The previous version's Settings folder, made when it is missing.
    CGenericFile previous;
    // Unlike PresetIdExists, this uses SetPath, which creates the previous version's folder chain
    // when it is missing.
    if (previous.SetPath(u"Settings", nullptr, nullptr, u"Kestrivane", u"SK3", u"3.0"))
        LoadPresets(false, nullptr, previous.GetPath(), schema);
    else
        m_presets.clear();
    // Load problems are copied out before the lists are cleared below.
    if (problems) problems->insert(problems->end(), m_problems.begin(), m_problems.end());
    for (CPreset& preset : m_presets) {
        CPresetFile file;
        // With overwrite off, a preset whose file already exists in the current location is not
        // copied. Failed writes go to the closing report because no `why` is passed.
        file.Save(preset, false, false, schema, preferences.GetPresetLocation());
    }
    m_presets.clear();
    m_problems.clear();
    // The flag is set even when some presets were not copied; the result is whether the
    // preferences were saved.
    if (imported) imported->SetValue(1);
    CPreferencesFile file;
    return file.Save(preferences);
}

bool PresetIdExists(int64_t id, const CSKApplicationMeta& meta,
                    std::vector<SettingsFileProblem>* problems) {
    CSDKValueList schema;
    meta.RegisterParameters(schema);
    CPresetStore store;
    const auto found = [&](const std::u16string& folder) {
        store.LoadPresets(false, nullptr, folder, schema);
        if (problems)
            problems->insert(problems->end(), store.Problems().begin(), store.Problems().end());
        return store.FindPresetById(id) != nullptr;
    };
    // Factory presets are searched first, with an empty location.
    store.LoadPresets(true, &meta, std::u16string(), schema);
    if (store.FindPresetById(id)) return true;

    CPreferences preferences;
    meta.RegisterPreferences(preferences);
    // The preferences only where they can be: reading them makes the Settings folder otherwise.
    CGenericFile settings;
    // FindPath creates nothing, and Exists guards the load, because the load's SetPath would
    // otherwise create the Settings folder. Passing false means unreadable preferences are not
    // moved aside.
    if (settings.FindPath(u"Settings") && settings.Exists()) {
        SettingsFileProblem problem;
        CPreferencesFile().Load(preferences, &problem, false);
        if (problems && !problem.why.empty()) problems->push_back(std::move(problem));
        if (found(preferences.GetPresetLocation())) return true;
    }
    // The previous version's folder is searched only when the import has not happened. FindPath
    // leaves that folder uncreated when it is absent.
    const CSDKValue* imported = preferences.Find(ParamIdOf("prIm"));
    CGenericFile previous;
    return (!imported || imported->GetValue() == 0) &&
           previous.FindPath(u"Settings", nullptr, nullptr, u"Kestrivane", u"SK3", u"3.0") &&
           found(previous.GetPath());
}
