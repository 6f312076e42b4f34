#pragma once
// What the dialogs need of the application: its preferences, presets and session settings, and a
// few operations. The application implements the interface and hands it to each dialog, so the
// dialogs never depend on the application itself.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "settings/presets.h"
#include "engine/values/value_list.h"

class CGenericControl;

namespace sk {

class DialogHost {
  public:
    virtual ~DialogHost() = default;

    virtual CPreferences& Preferences() = 0;
    virtual CPresetStore& Presets() = 0;
    // The session's current value list (also the schema of the preset files).
    virtual CSDKValueList& CurrentValues() = 0;
    // Writes the preferences file (through a temporary file); false when that failed.
    virtual bool SavePreferences() = 0;
    // Reloads the preset list from the folder the preferences name.
    virtual void LoadPresets(bool withFactoryPresets) = 0;
    // The folder of the user presets: the preferences' location, else the Settings folder.
    virtual std::u16string PresetLocation() = 0;
    virtual std::u16string SettingsFolder() = 0;
    // Applies the preset's values to the session; false when there is no such preset.
    virtual bool ApplyPresetById(int64_t id) = 0;
    // Applies that very preset of Presets() to the session: an entry picked from a list, whose
    // id another preset (a user's copy of its file) may share.
    virtual void ApplyPreset(const CPreset& preset) = 0;

    // Usage reporting: the client's level (0 without one) and one event with one parameter.
    virtual int UsageLevel() { return 0; }
    virtual void ReportUsageEvent(std::u16string_view /*name*/, std::u16string_view /*key*/,
                                  std::u16string_view /*value*/) {}
    // Ends the usage session, waits for a running upload and deletes the local usage logs.
    virtual void DiscardUsageLogs() {}

    // The filter window, when one is open: the preferences dialog, the skin mask rebuilt from
    // the mask defaults, a repaint after a theme change, the mode controls after Preferences.
    virtual void ShowPreferences() {}
    virtual void RebuildSkinMask() {}
    virtual void RepaintMainWindow() {}
    virtual void UpdateModeControls() {}
};

// The title of the dialogs' message boxes.
inline constexpr char16_t kMessageTitle[] = u"Silkenshade 4";

// Shows a message box (flags and answers as platform::MessageBox) titled "Silkenshade 4" over
// the owner's dialog, or over no window; tests replace it through g_DialogMessageBox.
int DialogMessageBox(CGenericControl* owner, const std::u16string& text, unsigned flags);
extern std::function<int(CGenericControl* owner, const std::u16string& text, unsigned flags)>
    g_DialogMessageBox;

// A preference's value; `fallback` when the preferences lack it.
int PreferenceValue(const CSDKValueList& preferences, uint64_t id, int fallback = 0);
// Stores the value at the entry's current index and at index -1, without a range check (some
// entries, such as the bracketing parameter, have an open range); false without the entry.
bool StorePreference(CSDKValueList& preferences, uint64_t id, int value);

// The text after the last "/" (the whole text when there is none).
std::u16string FileNamePart(const std::u16string& path);

}  // namespace sk
