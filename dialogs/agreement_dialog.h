#pragma once
// The end-user agreement with the usage-data consent box. The first-run form (Accept and
// Decline) hands the answer to the start-up sequence, which stores it; the view-only form (OK)
// stores a changed consent itself.
#include "dialogs/consent.h"
#include "dialogs/dialog_parts.h"

namespace sk {

class CLicenseAgreementDialog : public CGenericDialog {
  public:
    CLicenseAgreementDialog(DialogHost& host, bool viewOnly, void* application = nullptr);
    ~CLicenseAgreementDialog() override;

    // Runs the dialog modally with the title "License Agreement"; true for OK ("Accept").
    bool Run(CGenericControl* owner);
    const LicenseConsent& Consent() const { return consent_; }
    CImageCheckButton* GetConsentBox() const { return consentBox_; }

    void CreateContent() override;
    void CreateWindows(bool refresh) override;
    bool IsTopLevel() const override { return !viewOnly_; }
    bool OnOK() override;
    void OnValuesChanged(CGenericControl* control, int code, bool now) override;

  private:
    DialogHost& host_;
    bool viewOnly_;
    LicenseConsent consent_;
    CImageCheckButton* consentBox_ = nullptr;
};

}  // namespace sk
