/*
 * FakeDialogHost answers each DialogHost call from its own lists and preference store, and it
 * counts or records each side effect. Tests can then check saves, log discards, skin rebuilds,
 * repaints and reported events by number. DialogTest builds a host on top of SettingsFolderTest's
 * folder and hooks the global message box and folder chooser to queues that the test fills. It
 * unhooks them before the host and the folder go away. AddPreset writes a test's presets both to
 * disk and to the host's store, and Named finds a user preset by name.
 */
#pragma once
// A dialog host over a private settings folder: the registered parameters and preferences, the
// factory presets and the user presets of the folder, with the message boxes and the folder
// chooser scripted.
#include <deque>
#include <string>
#include <vector>

#include "settings/parameter_schema.h"
#include "dialogs/dialog_host.h"
#include "platform/ui/message_box.h"
#include "tests/settings/settings_fixture.h"
#include "toolkit/standard_window_controls.h"

class FakeDialogHost : public sk::DialogHost {
  public:
    // Parameters and preferences come from a fresh meta at construction. Resetting the preset
    // location leaves it empty, so PresetLocation falls back to the settings folder.
    FakeDialogHost() {
        meta.RegisterParameters(values);
        meta.RegisterPreferences(preferences);
        preferences.ResetPresetLocation();
    }
    CPreferences& Preferences() override { return preferences; }
    CPresetStore& Presets() override { return presets; }
    CSDKValueList& CurrentValues() override { return values; }
    // Counts every call, whether or not the write succeeds, and returns the file's result.
    bool SavePreferences() override {
        ++preferenceSaves;
        return CPreferencesFile().Save(preferences);
    }
    void LoadPresets(bool withFactory) override {
        presets.LoadPresets(withFactory, &meta, PresetLocation(), values);
    }
    // An empty stored location means the settings folder.
    std::u16string PresetLocation() override {
        return preferences.GetPresetLocation().empty() ? SettingsFolder()
                                                       : preferences.GetPresetLocation();
    }
    std::u16string SettingsFolder() override { return CPreferencesFile::SettingsFolder(); }
    // The id is recorded even when no preset has it, and the return says whether the store holds
    // one.
    bool ApplyPresetById(int64_t id) override {
        applied.push_back(id);
        return presets.FindPresetById(id) != nullptr;
    }
    void ApplyPreset(const CPreset& preset) override { applied.push_back(preset.GetId()); }
    int UsageLevel() override { return usageLevel; }
    void ReportUsageEvent(std::u16string_view name, std::u16string_view key,
                          std::u16string_view value) override {
        // Each event is kept as name:key=value, e.g. sk_abt:btn=upd for the updates button.
        events.push_back(std::u16string(name) + u":" + std::u16string(key) + u"=" +
                         std::u16string(value));
    }
    void DiscardUsageLogs() override { ++discards; }
    void RebuildSkinMask() override { ++rebuilds; }
    void RepaintMainWindow() override { ++repaints; }

    CSKApplicationMeta meta;
    CSDKValueList values;
    CPreferences preferences;
    CPresetStore presets;
    std::vector<int64_t> applied;
    std::vector<std::u16string> events;
    // Tests set this to choose which usage events get reported.
    int usageLevel = 0;
    int preferenceSaves = 0;
    int discards = 0;
    int rebuilds = 0;
    int repaints = 0;
};

// Scripted answers of the message boxes and the folder chooser; every message is recorded.
class DialogTest : public SettingsFolderTest {
  protected:
    void SetUp() override {
        // The settings folder is set up first, so the host's preferences and presets belong to it.
        SettingsFolderTest::SetUp();
        host_ = std::make_unique<FakeDialogHost>();
        // Each message is recorded with its flags. Answers are taken in order from answers_, and
        // once they run out every box gets 7.
        sk::g_DialogMessageBox = [this](CGenericControl*, const std::u16string& text,
                                        unsigned flags) {
            messages_.push_back(text);
            flags_.push_back(flags);
            if (answers_.empty()) return 7;  // No
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        };
        // With no folder queued, the chooser reports a cancel and leaves path as it was.
        g_BrowseForFolder = [this](std::u16string* path, CGenericControl*, const char16_t*) {
            if (folders_.empty()) return false;
            *path = folders_.front();
            folders_.pop_front();
            return true;
        };
    }
    void TearDown() override {
        // Both hooks capture this, so they are cleared before the fixture goes away.
        sk::g_DialogMessageBox = nullptr;
        g_BrowseForFolder = nullptr;
        host_.reset();
        SettingsFolderTest::TearDown();
    }

    // A user preset written into the folder (the Settings folder by default).
    CPreset& AddPreset(const std::u16string& name, const std::u16string& group,
                       std::u16string folder = {}) {
        if (folder.empty()) folder = host_->PresetLocation();
        CSDKValueDataList values;
        values.AssignFromValueList(host_->values);
        // The root parameter is left out of the preset's values.
        std::erase_if(values.Entries(),
                      [](const CSDKValueData& d) { return d.key == kRootParameterId; });
        CPreset preset(nullptr, name, group, u"", &values);
        // Each preset gets a new id, so two presets with the same name stay apart.
        preset.SetId(NewValueListId());
        CPresetFile file;
        // The file is written before the store entry is added, so both the folder and the store
        // hold the preset.
        EXPECT_TRUE(file.Save(preset, false, true, host_->values, folder));
        host_->presets.GetPresets().push_back(preset);
        return host_->presets.GetPresets().back();
    }
    CPreset* Named(const std::u16string& name) {
        for (CPreset& preset : host_->presets.GetPresets())
            if (preset.GetName() == name && !preset.IsFactory()) return &preset;
        return nullptr;
    }
    static bool Exists(const std::u16string& path) {
        return std::filesystem::exists(platform::Utf16ToUtf8(path));
    }

    std::unique_ptr<FakeDialogHost> host_;
    std::vector<std::u16string> messages_;
    std::vector<unsigned> flags_;  // the flags of each message, in the same order
    std::deque<int> answers_;
    std::deque<std::u16string> folders_;
};
