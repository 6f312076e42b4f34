#pragma once
// The application as the dialogs see it: its preferences, presets and session settings, and the
// few operations the dialogs call.
#include <functional>

#include "app/application.h"
#include "app/batch_job.h"
#include "dialogs/dialog_host.h"
#include "platform/ui/window_system.h"

class CGenericControl;
class CGenericDialog;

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
    void ApplyPreset(const CPreset& preset) override { m_application.ApplyPreset(preset); }
    int UsageLevel() override { return m_application.UsageLevel(); }
    void ReportUsageEvent(std::u16string_view name, std::u16string_view key,
                          std::u16string_view value) override {
        m_application.ReportUsageEvent(name, {{std::u16string(key), std::u16string(value)}});
    }
    void DiscardUsageLogs() override { m_application.DiscardUsageLogs(); }
    // Over the main window (the filter window while it runs): the preferences dialog, the skin
    // mask from the new mask defaults, the repaint after a theme change and the mode controls.
    void ShowPreferences() override;
    void RebuildSkinMask() override;
    void RepaintMainWindow() override;
    void UpdateModeControls() override;

  private:
    CApplication& m_application;
};

namespace sk {

// The toolkit draws in the theme of the application's preferences (colour theme, brightness,
// background levels) while the object lives, read at every paint so that changes show at once.
class ThemeSource {
  public:
    explicit ThemeSource(CApplication& application);
    ~ThemeSource();
    ThemeSource(const ThemeSource&) = delete;
    ThemeSource& operator=(const ThemeSource&) = delete;
};

// The dialog shown as the application's main window (the filter window, the progress dialog
// of the batch, the stand-alone About box), null when none.
CGenericDialog* MainWindow();
void SetMainWindow(CGenericDialog* window);

// The application's commands. The About box over the main window; the stand-alone About box
// as the main window (after loading the preferences), true for OK; the user's guide
// "Silkenshade 4PluginUsersGuide.pdf" beside the program or one folder up, or the warning
// "Unable to locate help file"; the Preferences over the main window, true for OK; the
// Parameter Bracketing dialog over the owner, true for OK.
void ShowAbout(CApplication& application);
bool ShowMainAbout(CApplication& application);
void ShowHelp(CApplication& application);
bool ShowPreferences(CApplication& application);
bool ShowBracketing(CApplication& application, CGenericControl* owner);

// The batch under its progress dialog, which stands as the main window while it runs: the job
// runs on the dialog's worker and reports through it; the dialog's Cancel stops it. Without a
// window system the job runs here without progress.
// When images were not retouched, a summary names each one and why as the dialog ends.
using BatchJob = std::function<BatchResult(BatchProgress& progress)>;
BatchResult RunBatchWindow(CApplication& application, int imageCount, const BatchJob& job);

// A warning message box over the main window (or over no window).
void ShowMessage(const std::string& text);

// Ends the window's run at once when the program is asked to stop: the application (when there
// is one) counts as cancelled, the batch in hand stops as its Cancel button stops it (after the
// image it is saving), and every modal loop of `windows` ends, so that nothing waits for the
// user.
void StopWindowRun(CApplication* application, platform::WindowSystem& windows);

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
