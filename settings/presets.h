#pragma once
// Presets, preferences and the last-used settings: their documents, their files in the settings
// folder, and the store of presets the application keeps.
#include "engine/values/value_list.h"
#include "settings/generic_file.h"
#include "settings/settings_text.h"

#include <string>
#include <vector>

class CApplication;
class CSKApplicationMeta;

// A named set of values with its group, description and file.
class CPreset : public CSDKValueDataList {
  public:
    explicit CPreset(CApplication* application = nullptr) : m_application(application) {}
    CPreset(CApplication* application, std::u16string name, std::u16string group,
            std::u16string description, const CSDKValueDataList* values = nullptr);

    // Appends the whole preset document; the values pass the context mask (1 for a preset
    // file, 2 for the last-used settings). A preset holding the root setting takes its value as
    // id first.
    bool Write(std::u16string& text, const CSDKValueList* schema, int32_t mask);
    // Fills the preset from a document: values (one per schema entry found), then ID, Name,
    // Group and Description; true when a value was read and the name is not empty.
    bool Read(const std::u16string& text, const CSDKValueList* schema);
    // The digits before a ".cgs" ending of the file path, else a new list identifier.
    int64_t IdFromFileName() const;

    CApplication* GetApplication() const { return m_application; }
    void SetApplication(CApplication* application) { m_application = application; }
    const std::u16string& GetName() const { return m_name; }
    void SetName(const std::u16string& name) { m_name = name; }
    void SetNameText(const char16_t* name) { m_name = name ? name : u""; }
    const std::u16string& GetGroup() const { return m_group; }
    void SetGroup(const std::u16string& group) { m_group = group; }
    void SetGroupText(const char16_t* group) { m_group = group ? group : u""; }
    const std::u16string& GetDescription() const { return m_description; }
    void SetDescription(const std::u16string& text) { m_description = text; }
    void SetDescriptionText(const char16_t* text) { m_description = text ? text : u""; }
    const std::u16string& GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::u16string& path) { m_filePath = path; }
    void SetFilePathText(const char16_t* path) { m_filePath = path ? path : u""; }
    bool IsFactory() const { return m_factory; }
    void SetFactory(bool factory) { m_factory = factory; }

  private:
    CApplication* m_application = nullptr;
    std::u16string m_name;
    std::u16string m_group;
    std::u16string m_description;
    std::u16string m_filePath;
    bool m_factory = false;
};

// The preference values and the folder of the user presets.
class CPreferences : public CSDKValueList {
  public:
    // The whole preferences document (the preset location is empty when it is the Settings
    // folder).
    bool WriteValues(std::u16string& text) const override;
    // Reads every preference and the preset location (empty, relative or with "." or ".."
    // components: the Settings folder); true when a preference value was read.
    bool ReadValues(const std::u16string& text) override;
    bool Write(std::u16string& text) const { return WriteValues(text); }
    bool Read(const std::u16string& text) { return ReadValues(text); }

    CApplication* GetOwner() const { return m_owner; }
    void SetOwner(CApplication* owner) { m_owner = owner; }
    const std::u16string& GetPresetLocation() const { return m_presetLocation; }
    void SetPresetLocation(const std::u16string& folder) { m_presetLocation = folder; }
    // Preset location = the Settings folder.
    void ResetPresetLocation();

    // prJp divided by its maximum.
    float JpegQuality() const;
    // From prTC: 0 keeps the source's compression (0), 2 is Deflate (8), anything else none (1).
    int TiffCompression() const;

  private:
    CApplication* m_owner = nullptr;
    std::u16string m_presetLocation;
};

// The file name of a user preset: Group, "_", Name and ".xml", with every character that a file
// name may not hold replaced by "_" (control characters and NUL included), cut so that it holds
// at most 255 bytes in UTF-8.
std::u16string PresetFileName(const std::u16string& group, const std::u16string& name);

class CPresetFile : public CGenericFile {
  public:
    // The preset files (".xml", then ".cgs") of the folder without the last-used files, sorted
    // by their paths with the letters A to Z lowered, equal paths kept in order.
    static void ListPresetFiles(const std::u16string& presetLocation,
                                std::vector<std::u16string>& list);
    // Reads the last-used file or the preset's own file against the schema. A file that cannot
    // be read fills `problem`; an unreadable last-used file is moved aside, a preset file stays.
    // A preset file that reads as a document but holds no setting that can be read, or no
    // name, fills `problem` too.
    bool Load(CPreset& preset, bool lastUsed, const CSDKValueList& schema,
              SettingsFileProblem* problem = nullptr);
    // Writes the last-used file or the preset's file in the preset location, when overwriting
    // is allowed or the file does not exist; true when written (the path is then the preset's).
    // A file there that cannot be read is never written over: false, and `why` says so.
    bool Save(CPreset& preset, bool lastUsed, bool overwrite, const CSDKValueList& schema,
              const std::u16string& presetLocation, std::string* why = nullptr);
    // Writes the preset over its own file (its path), whatever file name its name would give:
    // a copy of a preset file keeps its id and name, and each copy is written in its own file.
    // False without a path, and as Save for a file that cannot be written or read.
    bool SaveInOwnFile(CPreset& preset, const CSDKValueList& schema, std::string* why = nullptr);

  private:
    // Writes the document at the file's path, unless a file there cannot be read.
    bool WriteDocument(CPreset& preset, bool lastUsed, const CSDKValueList& schema,
                       std::string* why);
    bool Reported(bool written, std::string* why) const;
};

class CPreferencesFile : public CGenericFile {
  public:
    // The path of the Settings folder (created when missing); empty when it cannot be made.
    static std::u16string SettingsFolder();
    // Reads "Preferences.xml"; false when there is none or it cannot be read. An unreadable
    // file fills `problem` and, with `moveAside`, is moved aside.
    bool Load(CPreferences& preferences, SettingsFileProblem* problem = nullptr,
              bool moveAside = true);
    // Writes "Preferences.xml", unless a file there cannot be read (it is never written over).
    bool Save(const CPreferences& preferences);
};

// The application's presets: the factory presets first, then the user presets of the preset
// location in listing order.
class CPresetStore {
  public:
    explicit CPresetStore(CApplication* application = nullptr) : m_application(application) {}

    std::vector<CPreset>& GetPresets() { return m_presets; }
    const std::vector<CPreset>& GetPresets() const { return m_presets; }
    void SetApplication(CApplication* application) { m_application = application; }

    // Empties the store; adds the factory presets when asked (and a schema layer is given);
    // then every preset file of the location that reads successfully. The files that cannot be
    // read are left out and named in Problems().
    void LoadPresets(bool withFactory, const CSKApplicationMeta* meta,
                     const std::u16string& presetLocation, const CSDKValueList& schema);
    // The preset files the last LoadPresets could not read.
    const std::vector<SettingsFileProblem>& Problems() const { return m_problems; }
    // What a save under the name and group writes over, by one rule for the question, the
    // check and the save itself.
    struct SaveTarget {
        // The user preset the save replaces: of the name (letters A to Z without regard to
        // case) and in the file the name and group lead to (that very path first, else that
        // path with A to Z without regard to case, as a file system that ignores case would
        // find it). Null: the save adds a preset in a new file, and any other preset of the
        // name stays in its own file and in the list.
        const CPreset* replaced = nullptr;
        // Another user preset in the file the save would write (two names may lead to the same
        // file name); the save is refused.
        const CPreset* occupant = nullptr;
        // The file the save writes: the replaced preset's own file, else Group_Name.xml in the
        // preset location.
        std::u16string path;
    };
    SaveTarget FindSaveTarget(const std::u16string& name, const std::u16string& group,
                              const std::u16string& presetLocation) const;
    // Saves the values under the name, group and description with a new id: over the preset
    // FindSaveTarget gives, in its own file and its place in the list, or as a new preset
    // appended: every other preset stays in the list as its file holds it. Returns the preset
    // saved; null when nothing was written (another preset's file, or a file that could not be
    // written or read; `why` says why when known), the list then left as it was.
    CPreset* SavePreset(const std::u16string& name, const std::u16string& group,
                        const std::u16string& description, const CSDKValueDataList* values,
                        const CSDKValueList& schema, const std::u16string& presetLocation,
                        std::string* why = nullptr);
    CPreset* FindPresetById(int64_t id);
    const CPreset* FindPresetById(int64_t id) const;
    // Once per user (prIm): copies the presets of the previous version's Settings folder into the
    // preset location without overwriting, then sets prIm and saves the preferences. True when
    // the preferences were saved. The previous version's folders are made when missing; its
    // preset files that cannot be read are added to `problems`.
    bool MigratePresets(CPreferences& preferences, const CSDKValueList& schema,
                        std::vector<SettingsFileProblem>* problems = nullptr);

  private:
    CApplication* m_application = nullptr;
    std::vector<CPreset> m_presets;
    std::vector<SettingsFileProblem> m_problems;
};

// Whether a start would find a preset with the id: a factory preset, a readable preset file of
// the preset location, or, before the presets of the previous version were taken over, one of
// those. Only reads: no file or folder is made, moved or written. The preset files (and the
// preferences) that cannot be read are added to `problems`.
bool PresetIdExists(int64_t id, const CSKApplicationMeta& meta,
                    std::vector<SettingsFileProblem>* problems = nullptr);
