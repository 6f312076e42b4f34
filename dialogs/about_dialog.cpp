/*
 * Lays out the about box and wires its three buttons to the shared actions in about_actions.
 * CreateContent builds the controls, CreateWindows sizes them and lays them out, and Run drives
 * the modal loop. The Preferences button asks the host directly when the box is top level.
 * Otherwise it closes the box and sets a flag that Run reads after the modal loop returns, so
 * preferences open only once the about box is gone.
 */
#include "dialogs/about_dialog.h"

#include "dialogs/agreement_dialog.h"
#include "platform/text/utf.h"
#include "settings/ui_texts.h"

namespace sk {

CAboutDialog::CAboutDialog(DialogHost& host, void* application)
    : CGenericDialog(application), host_(host) {}

bool CAboutDialog::Run(CGenericControl* owner) {
    // Cleared on each run so that a request from an earlier run cannot reopen preferences.
    preferencesRequested_ = false;
    const bool ok = RunModal(owner, u"About Silkenshade 4", false);
    // The filter window's about box has closed itself first.
    if (preferencesRequested_) host_.ShowPreferences();
    return ok;
}

void CAboutDialog::CreateContent() {
    CFilterParamGroup* content = AddContentGroup(this);
    AddSpace(content, 10, 10);
    CFilterParamGroup* upper = content->AddGroup(u"");
    upper->SetGroupStyle(5);
    upper->SetHeight(285);
    upper->SetLeastHeight(130);  // room for its three buttons on a short screen
    // The row holds the button column, then a 20-unit gap, then the text column.
    CFilterParamGroup* columns = AddRow(upper);

    CFilterParamGroup* buttons = columns->AddGroup(u"");
    buttons->SetDrawsPanel(false);
    buttons->SetGroupStyle(5);
    buttons->SetLeadingOffset(0);
    // Wide enough for LICENSE AGREEMENT to stand clear of its button's rounded ends in the
    // toolkit's font.
    auto add = [&](const char16_t* text, const char16_t* tip, std::function<void()> action) {
        CDialogPushButton* b = AddPushButton(buttons, text, 155, 34, std::move(action));
        b->SetTooltipText(tip);
        b->SetPadding(3);
        return b;
    };
    // Only this first button gets SetHAlign(2); the other two keep the group's alignment.
    add(u"Check for Updates", u"Check for Updates", [this] { CheckUpdates(); })->SetHAlign(2);
    add(u"License Agreement", u"Open License Agreement", [this] { ShowLicenseAgreement(); });
    add(u"Preferences", u"Open Preferences", [this] { ShowPreferences(); });
    AddSpace(columns, 20, 20);

    CFilterParamGroup* texts = columns->AddGroup(u"");
    texts->SetDrawsPanel(false);
    texts->SetGroupStyle(5);
    auto* product = new CFilterLabel(texts, u"Silkenshade 4 Plug-in");
    product->SetFontId(6);
    product->SetWidth(200);
    product->SetHeight(20);
    texts->AddChildOrDelete(product);
    auto* version = new CFilterLabel(texts, AboutVersionText().c_str());
    version->SetWidth(200);
    version->SetHeight(20);
    texts->AddChildOrDelete(version);
    AddSpace(texts, 20, 20);

    AddSpace(content, 5, 5);
    CFilterParamGroup* bottom = AddRow(content);
    bottom->SetInset(0);
    bottom->SetHeight(50);
    bottom->SetLeadingOffset(0);
    AddSpace(bottom, 10, 10);
    // The same notice serves as the logo's tooltip and as the label beside it.
    const std::u16string& notice = g_UiTexts(133);
    // AddImageBox can yield no control, hence the check before the logo is styled.
    if (CImageBox* logo = AddImageBox(bottom, 203, 150, 30)) {
        logo->SetVAlign(3);
        logo->SetTooltipText(notice.c_str());
    }
    AddSpace(bottom, 20, 20);
    auto* label = new CFilterLabel(bottom, notice.c_str());
    label->SetFontId(7);
    label->SetWidth(230);
    label->SetHeight(34);
    label->SetVAlign(3);
    bottom->AddChildOrDelete(label);

    AddDialogButtons(this, false);
}

void CAboutDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    // The client area is fixed at 450 by 425 after the base windows exist and before LayoutDialog
    // fits the groups into it.
    SetClientSize(450, 425, true);
    LayoutDialog(2, 0, nullptr, false);
}

void CAboutDialog::OnClosedWithOK() {
    AboutClosedWithOK(host_);
}

void CAboutDialog::CheckUpdates() {
    CheckForUpdates(
        host_, UpdatesHost(), [this](const std::string& address) { return OpenFileA(address); },
        this);
}

void CAboutDialog::ShowLicenseAgreement() {
    ReportAboutButton(host_, u"agrmt");
    // The agreement opens view-only over this box, so its OK stores a changed consent by itself.
    CLicenseAgreementDialog agreement(host_, true, GetApplication());
    agreement.Run(this);
}

void CAboutDialog::ShowPreferences() {
    ReportAboutButton(host_, u"pref");
    // CMainAboutDialog is top level and opens preferences at once. The filter window's box must
    // end first, so it sets the flag and ends with result 1 for Run to act on.
    if (IsTopLevel()) {
        host_.ShowPreferences();
        return;
    }
    preferencesRequested_ = true;
    EndWithResult(1);
}

}  // namespace sk
