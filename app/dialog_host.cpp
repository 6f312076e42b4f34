/*
 * Carries out the application's dialog commands and the dialog host's operations over the current
 * main window. Each command wraps the application in a CApplicationDialogHost and runs one dialog
 * modally. Where needed, a ThemeSource makes the toolkit read the theme preferences while the
 * dialog lives, and a MainWindowScope makes the dialog the main window until it returns.
 * RunBatchWindow passes the job to the progress dialog through an adapter, or runs it with silent
 * progress when the dialog never started it. For stand-alone applications it then shows a summary
 * with one name per record.
 */
#include "app/dialog_host.h"

#include "app/sk_function.h"
#include "app/standalone_application.h"
#include "dialogs/about_dialog.h"
#include "dialogs/agreement_dialog.h"
#include "dialogs/bracketing_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/progress_dialog.h"
#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "settings/ui_texts.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/toolkit_sources.h"

namespace {

// The dialog stands as the main window while it runs.
class MainWindowScope {
  public:
    // The previous main window is saved before the new one is set, so nested scopes restore in
    // reverse order as they end.
    explicit MainWindowScope(CGenericDialog* window) : previous_(sk::MainWindow()) {
        sk::SetMainWindow(window);
    }
    ~MainWindowScope() { sk::SetMainWindow(previous_); }

  private:
    CGenericDialog* previous_;
};

// The batch's reports into the progress dialog.
class DialogBatchProgress : public sk::BatchProgress {
  public:
    explicit DialogBatchProgress(sk::CFilterProgressDialog& dialog) : dialog_(dialog) {}
    void Start(int) override {}
    void ImageStarted(int index, int count, const std::string& fileName) override {
        dialog_.ImageStarted(index, count, platform::Utf8ToUtf16(fileName));
    }
    void SetImageProgress(int percent) override { dialog_.SetImageProgress(percent); }
    bool IsCancelled() override { return dialog_.IsCancelled(); }
    void Finish() override {}
    // Hands over the dialog's own cancel byte, which the engine can poll directly instead of
    // calling IsCancelled.
    std::atomic<uint8_t>* CancelByte() override { return dialog_.State().CancelByte(); }

  private:
    sk::CFilterProgressDialog& dialog_;
};

// Used only when the progress dialog never ran the job: it reports nothing and never cancels.
class SilentBatchProgress : public sk::BatchProgress {
  public:
    void Start(int) override {}
    void ImageStarted(int, int, const std::string&) override {}
    void SetImageProgress(int) override {}
    bool IsCancelled() override { return false; }
    void Finish() override {}
};

}  // namespace

void CApplicationDialogHost::ShowPreferences() {
    sk::ShowPreferences(m_application);
}

void CApplicationDialogHost::RebuildSkinMask() {
    // Only a CSKFunction has a skin mask to rebuild; with any other function this does nothing.
    if (auto* function = dynamic_cast<CSKFunction*>(m_application.GetFunction()))
        function->RebuildSkinMask();
}

void CApplicationDialogHost::RepaintMainWindow() {
    if (CGenericDialog* window = sk::MainWindow()) window->Invalidate(true, true);
}

void CApplicationDialogHost::UpdateModeControls() {
    if (CGenericDialog* window = sk::MainWindow()) window->UpdateModeControls();
}

namespace sk {

ThemeSource::ThemeSource(CApplication& application) {
    SetThemePreferenceSource([&application] {
        const CPreferences& p = application.GetPreferences();
        // The id is four characters plus the terminator; the fallback applies when the preferences
        // hold no value for it.
        auto value = [&p](const char(&id)[5], int fallback) {
            return PreferenceValue(p, ParamIdOf(id), fallback);
        };
        ThemePreferences theme;
        theme.theme = value("prTm", 0);
        theme.brightness = value("prBl", 80);
        theme.preview_level = value("prPb", 50);
        theme.thumbnail_level = value("prTb", 20);
        return theme;
    });
}

ThemeSource::~ThemeSource() {
    // Setting an empty source means the toolkit stops reading this application's preferences once
    // the object ends.
    SetThemePreferenceSource({});
}

CGenericDialog* MainWindow() {
    return ApplicationMainWindow();
}

void SetMainWindow(CGenericDialog* window) {
    SetApplicationMainWindow(window);
}

void ShowAbout(CApplication& application) {
    CApplicationDialogHost host(application);
    CAboutDialog about(host, &application);
    about.Run(MainWindow());
}

bool ShowMainAbout(CApplication& application) {
    // Loaded first because the ThemeSource below reads them at every paint.
    application.LoadPreferences();
    CApplicationDialogHost host(application);
    ThemeSource theme(application);
    CMainAboutDialog about(host, &application);
    // Declared after the dialog, so it ends first and restores the previous main window while the
    // dialog still exists.
    MainWindowScope scope(&about);
    return about.Run(nullptr);
}

void ShowHelp(CApplication&) {
    CGenericDialog* window = MainWindow();
    // The prefix from text 2 is joined with the file name; with no main window, or when opening
    // fails, the warning from text 203 is shown.
    const std::u16string name = g_UiTexts(2) + u"PluginUsersGuide.pdf";
    if (window != nullptr && window->OpenUrl(name)) return;
    DialogMessageBox(window, g_UiTexts(203), platform::MB_OK | platform::MB_ICONWARNING);
}

bool ShowPreferences(CApplication& application) {
    CApplicationDialogHost host(application);
    CSKPreferencesDialog preferences(host, &application);
    return preferences.Run(MainWindow());
}

bool ShowBracketing(CApplication& application, CGenericControl* owner) {
    CApplicationDialogHost host(application);
    CBracketingDialog bracketing(host, &application);
    return bracketing.Run(owner);
}

BatchResult RunBatchWindow(CApplication& application, int imageCount, const BatchJob& job) {
    BatchResult result;
    bool ran = false;
    {
        ThemeSource theme(application);
        CFilterProgressDialog dialog(
            imageCount,
            [&](CFilterProgressDialog& d) {
                // Set only when the dialog calls the worker; otherwise the job runs again below
                // without progress.
                ran = true;
                DialogBatchProgress progress(d);
                result = job(progress);
            },
            &application);
        MainWindowScope scope(&dialog);
        dialog.RunBatch(nullptr);
    }
    if (!ran) {
        SilentBatchProgress silent;
        result = job(silent);
    }
    if (auto* files = dynamic_cast<CStandalonePluginApplication*>(&application)) {
        std::vector<std::string> names;
        for (int i = 0; i < files->RecordCount(); ++i)
            names.push_back(files->ImageAt(i) ? FileNameOf(files->ImageAt(i)->Path()) : "");
        std::string summary = BatchSummary(result, names);
        if (!summary.empty()) {
            summary.pop_back();
            // A fresh ThemeSource is needed because the one in the block above has already ended.
            ThemeSource theme(application);
            ShowMessage(summary);
        }
    }
    return result;
}

void StopWindowRun(CApplication* application, platform::WindowSystem& windows) {
    if (application) application->SetCancelled(true);
    // Only a progress dialog standing as the main window is cancelled; any other window is left to
    // the quit message.
    if (auto* batch = dynamic_cast<CFilterProgressDialog*>(MainWindow())) batch->State().Cancel();
    windows.PostQuitMessage(0);
}

void ShowMessage(const std::string& text) {
    DialogMessageBox(MainWindow(), platform::Utf8ToUtf16(text),
                     platform::MB_OK | platform::MB_ICONWARNING);
}

AgreementAnswer WindowAgreementPrompt::Ask(int) {
    // The dialog reads the stored consent itself (missing counts as 0, -1 leaves the box empty).
    CLicenseAgreementDialog dialog(m_host, false);
    AgreementAnswer answer;
    // The consent is read after Run whichever button ended it, and the int argument is not used.
    answer.accepted = dialog.Run(nullptr);
    answer.consent = dialog.Consent().Answer();
    return answer;
}

}  // namespace sk
