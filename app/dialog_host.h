#pragma once
// The application as the dialogs see it: its preferences, presets and session settings, and the
// few operations the dialogs call.
#include "app/application.h"
#include "dialogs/dialog_host.h"

class CApplicationDialogHost : public sk::DialogHost {
  public:
    explicit CApplicationDialogHost(CApplication& application) : m_application(application) {}

    CPreferences& Preferences() override { return m_application.GetPreferences(); }
    CPresetStore& Presets() override { return m_application.GetPresets(); }
    CSDKValueList& CurrentValues() override { return *m_application.GetSession().GetValueList(); }
    bool SavePreferences() override { return m_application.SavePreferences(); }
    void LoadPresets(bool withFactoryPresets) override {
        m_application.LoadPresets(withFactoryPresets);
    }
    std::u16string PresetLocation() override { return m_application.PresetLocation(); }
    std::u16string SettingsFolder() override { return CPreferencesFile::SettingsFolder(); }
    bool ApplyPresetById(int64_t id) override { return m_application.ApplyPresetById(id); }
    int UsageLevel() override { return m_application.UsageLevel(); }
    void ReportUsageEvent(std::u16string_view name, std::u16string_view key,
                          std::u16string_view value) override {
        m_application.ReportUsageEvent(name, {{std::u16string(key), std::u16string(value)}});
    }
    void DiscardUsageLogs() override { m_application.DiscardUsageLogs(); }

  private:
    CApplication& m_application;
};

namespace sk {

// The agreement as a window (the first-run form): the consent box starts unticked unless consent
// was given before; Decline or closing the window answers "not accepted" and nothing is stored.
class WindowAgreementPrompt : public AgreementPrompt {
  public:
    explicit WindowAgreementPrompt(CApplication& application) : m_host(application) {}
    AgreementAnswer Ask(int consent) override;

  private:
    CApplicationDialogHost m_host;
};

}  // namespace sk
