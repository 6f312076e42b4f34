#pragma once
// The filter window with presets: a private settings folder, the factory presets and the user
// presets of the folder, reached by the window through a dialog host over its session.
#include <cstdlib>
#include <filesystem>

#include "dialogs/dialog_host.h"
#include "engine/values/value_clock.h"
#include "filterwindow/preset_dropdown.h"
#include "platform/text/utf.h"
#include "tests/filterwindow/filter_window_fixture.h"
#include "toolkit/standard_window_controls.h"

class SessionDialogHost : public sk::DialogHost {
  public:
    explicit SessionDialogHost(FakeFilterWindowHost& window) : window_(window) {}
    CPreferences& Preferences() override { return window_.preferences; }
    CPresetStore& Presets() override { return presets; }
    CSDKValueList& CurrentValues() override { return *window_.session.GetValueList(); }
    bool SavePreferences() override { return CPreferencesFile().Save(window_.preferences); }
    void LoadPresets(bool withFactory) override {
        presets.LoadPresets(withFactory, &window_.meta, PresetLocation(), CurrentValues());
    }
    std::u16string PresetLocation() override {
        const std::u16string& location = window_.preferences.GetPresetLocation();
        return location.empty() ? SettingsFolder() : location;
    }
    std::u16string SettingsFolder() override { return CPreferencesFile::SettingsFolder(); }
    // As the application does: every entry the preset holds takes the preset's values.
    bool ApplyPresetById(int64_t id) override {
        const CPreset* preset = presets.FindPresetById(id);
        if (preset == nullptr) return false;
        ApplyPreset(*preset);
        return true;
    }
    void ApplyPreset(const CPreset& preset) override {
        for (CSDKValue& entry : CurrentValues())
            if (const CSDKValueData* data = preset.Find(entry.key)) {
                entry.values = data->values;
                entry.currentIndex = data->currentIndex;
            }
    }

    CPresetStore presets;

  private:
    FakeFilterWindowHost& window_;
};

class PresetWindowTest : public FilterWindowTest {
  protected:
    PresetWindowTest() : dialogs_(host_) {
        char pattern[] = "/tmp/sk_presets_XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "/tmp";
        previousFolder_ = SetApplicationDataFolder(platform::Utf8ToUtf16(root_ + "/config"));
        ResetValueListIdCounter();
        previousClock_ = SetSettingsClock([this] { return now_; });
        host_.preferences.ResetPresetLocation();
        host_.dialogHost = &dialogs_;
        dialogs_.LoadPresets(true);
        sk::g_DialogMessageBox = [this](CGenericControl*, const std::u16string& text, unsigned) {
            messages_.push_back(text);
            return 6;  // Yes
        };
    }
    ~PresetWindowTest() override {
        sk::g_DialogMessageBox = nullptr;
        g_BrowseForFolder = nullptr;
        SetApplicationDataFolder(previousFolder_);
        SetSettingsClock(previousClock_);
        ResetValueListIdCounter();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // A user preset of the folder holding the given smoothing values, loaded into the list.
    CPreset& AddUserPreset(const std::u16string& name, const std::u16string& group,
                           int32_t strength) {
        CSDKValueDataList values;
        CSDKValueData data;
        data.key = ParamIdOf("stvB");
        data.values = {{-1, strength}};
        values.Add(data);
        CPreset preset(nullptr, name, group, u"", &values);
        preset.SetId(NewValueListId());
        CPresetFile file;
        EXPECT_TRUE(file.Save(preset, false, true, *host_.session.GetValueList(),
                              dialogs_.PresetLocation()));
        dialogs_.presets.GetPresets().push_back(preset);
        return dialogs_.presets.GetPresets().back();
    }
    // The session as it is after choosing a preset before the window opens: its values applied
    // and its identifier selected, so the window's preset matching keeps it.
    void StartWithPreset(int64_t id) {
        dialogs_.ApplyPresetById(id);
        host_.session.GetValueList()->Find(ParamIdOf("stvS"))->SetValue(static_cast<int32_t>(id));
    }
    // The dialog whose window is active (the one a nested modal run shows).
    template <class T>
    T* ActiveDialog() {
        platform::WindowSystem* ui = ws_.get();
        return dynamic_cast<T*>(
            reinterpret_cast<CGenericControl*>(ui->GetUserData(ui->GetActiveWindow())));
    }
    // The names of the drop-down's list: group headings in brackets, then their presets.
    static std::vector<std::u16string> ListNames(CFilterPresetDropDown* d) {
        std::vector<std::u16string> names;
        for (TreeItem& group : d->GetTree()->GetRoot()->Children()) {
            names.push_back(u"[" + group.name + u"]");
            for (TreeItem& item : group.Children()) names.push_back(item.name);
        }
        return names;
    }
    // The name the field shows: its text, or the tooltip when the text had to be cut.
    static std::u16string FieldText(CFilterPresetDropDown* d) {
        const std::u16string tip = d->GetSelectionButton()->GetTooltipText({});
        return tip.empty() ? d->GetSelectionButton()->GetText() : u"  " + tip;
    }
    static TreeItem* Item(CFilterPresetDropDown* d, const std::u16string& name) {
        for (TreeItem& group : d->GetTree()->GetRoot()->Children())
            for (TreeItem& item : group.Children())
                if (item.name == name) return &item;
        return nullptr;
    }

    // Moves the settings clock past the history's merge window: the next change is a new step.
    void Later() { now_ += 1000; }

    // Picks the preset of that name from the drop-down's list, as a new step of the history.
    void Pick(CFilterPresetDropDown* d, const std::u16string& name) {
        Later();
        d->ShowList(true);
        d->GetTree()->SetSelectedItem(Item(d, name), true, true);
    }

    SessionDialogHost dialogs_;
    uint64_t now_ = 1700000000000;
    std::function<uint64_t()> previousClock_;
    std::string root_;
    std::u16string previousFolder_;
    std::vector<std::u16string> messages_;
};
