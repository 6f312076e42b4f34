#pragma once
// The about box: product line and version, the maker's logo and notice, and the buttons Check
// for Updates, License Agreement and Preferences. CAboutDialog belongs to the filter window;
// CMainAboutDialog stands alone as the program's main window.
#include "dialogs/about_actions.h"
#include "dialogs/dialog_parts.h"

namespace sk {

class CAboutDialog : public CGenericDialog {
  public:
    CAboutDialog(DialogHost& host, void* application = nullptr);

    // Runs modally with the title "About Silkenshade 4"; true for OK.
    bool Run(CGenericControl* owner);

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    void OnClosedWithOK() override;

    void CheckUpdates();
    void ShowLicenseAgreement();
    void ShowPreferences();

  private:
    DialogHost& host_;
    bool preferencesRequested_ = false;
};

class CMainAboutDialog : public CAboutDialog {
  public:
    using CAboutDialog::CAboutDialog;
    bool IsTopLevel() const override { return true; }
};

}  // namespace sk
