/*
 * Builds the license agreement dialog: the agreement text, a consent check box bound to a
 * LicenseConsent, and OK and Cancel, renamed Accept and Decline in the first-run form. The consent
 * is read from prDc once, at construction. The check box edits it in place, OnValuesChanged
 * relabels OK to match, and OnOK stores it only in the view-only form.
 */
#include "dialogs/agreement_dialog.h"

#include "toolkit/standard_window_controls.h"

namespace sk {

namespace {
std::optional<int> StoredConsent(DialogHost& host) {
    const CSDKValue* entry = host.Preferences().Find(ParamIdOf("prDc"));
    // A missing prDc gives nothing, which LicenseConsent counts as 0.
    return entry ? std::optional<int>(entry->GetValue()) : std::nullopt;
}
}  // namespace

CLicenseAgreementDialog::CLicenseAgreementDialog(DialogHost& host, bool viewOnly, void* application)
    : CGenericDialog(application),
      host_(host),
      viewOnly_(viewOnly),
      consent_(StoredConsent(host)) {}

CLicenseAgreementDialog::~CLicenseAgreementDialog() = default;

bool CLicenseAgreementDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"License Agreement", false);
}

void CLicenseAgreementDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    AddSpace(content, 5, 5);
    auto* text = new CRichEdit(content, u"");
    text->SetWidth(250);
    text->SetHeight(310);
    text->SetLeastHeight(60);  // on a short screen the text scrolls; the consent row stays
    text->LoadRtfResource("SKlicense.rtf");
    content->AddChildOrDelete(text);
    AddSpace(content, 5, 5);
    CFilterParamGroup* row = AddRow(content);
    // The check box writes straight into the consent's edited value, so there is no copy to bring
    // in line on OK.
    consentBox_ = new CImageCheckButton(row, consent_.Slot());
    consentBox_->SetWidth(34);
    consentBox_->SetHeight(34);
    consentBox_->SetVAlign(3);
    consentBox_ = static_cast<CImageCheckButton*>(row->AddChildOrDelete(consentBox_));
    AddSpace(row, 10, 10);
    auto* label = new CFilterLabel(
        row,
        u"Please help us improve your experience with our products, services and customer "
        u"support by automatically sending diagnostic and usage data.");
    label->SetWidth(400);
    label->SetHeight(34);
    label->SetFontId(7);
    label->SetVAlign(3);
    row->AddChildOrDelete(label);

    AddDialogButtons(this, !viewOnly_);
    if (!viewOnly_) {
        GetOKButton()->SetText(u"Accept");
        GetCancelButton()->SetText(u"Decline");
    }
}

void CLicenseAgreementDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(500, 434, true);
    LayoutDialog(2, 0, nullptr, false);
}

void CLicenseAgreementDialog::OnValuesChanged(CGenericControl*, int, bool) {
    if (COKButton* ok = GetOKButton()) {
        // Example: stored 0 with the edited value changed to 1 reads Accept; changed back to 0 it
        // reads OK.
        ok->SetText(consent_.ReadsAccept() ? u"Accept" : u"OK");
        ok->Refresh();
    }
}

bool CLicenseAgreementDialog::OnOK() {
    // Only the view-only form stores here; the first-run form leaves storing to whoever reads
    // Consent() after Run.
    if (viewOnly_) consent_.Store(host_);
    return CGenericDialog::OnOK();
}

}  // namespace sk
