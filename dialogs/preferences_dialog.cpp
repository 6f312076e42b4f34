/*
 * Builds and runs the Preferences dialog over the host's live preference entries. CreateContent
 * lays out the tabs through BuildLayout, which first creates the PreferencesSession, so the
 * snapshot is taken before any control exists. BuildLayout records each slider, drop-down and
 * check it adds in bound_ under its parameter id. Every value change goes through OnValuesChanged,
 * which works out the brightness slider's state and both status labels again and repaints the main
 * window. OK, Cancel and Reset hand the preference logic to the session and then let the base
 * dialog finish.
 */
#include "dialogs/preferences_dialog.h"

#include "toolkit/tabs.h"

namespace sk {

CSKPreferencesDialog::CSKPreferencesDialog(DialogHost& host, void* application)
    : CGenericDialog(application), host_(host) {}

CSKPreferencesDialog::~CSKPreferencesDialog() = default;

bool CSKPreferencesDialog::Run(CGenericControl* owner) {
    return RunModal(owner, u"Preferences", false);
}

CSDKValue* CSKPreferencesDialog::Entry(const char (&id)[5]) const {
    // Looks the id up in the host's live preferences on every call; a missing entry gives null,
    // and the Add helpers then add nothing for it.
    return host_.Preferences().Find(ParamIdOf(id));
}

CGenericControl* CSKPreferencesDialog::FindBound(ParamId id) const {
    // A linear scan that returns the first control recorded for the id, or null when there is
    // none.
    for (const auto& [key, control] : bound_)
        if (key == id) return control;
    return nullptr;
}

void CSKPreferencesDialog::CreateContent() {
    CFilterParamGroup* container = AddContentGroup(this);
    container->SetLeadingOffset(1);
    container->SetSidePadding(1);
    container->SetSpacing(1);
    BuildLayout(container);
    AddDialogButtons(this, true);
    // The Reset button goes in the dialog's button row when there is one, otherwise directly on
    // the dialog.
    CGenericContainer* parent = GetButtonParent() ? GetButtonParent() : this;
    auto* reset = new CDialogPushButton(parent, u"Reset", [this] { Reset(); });
    reset->SetWidth(90);
    reset->SetHeight(22);
    if (parent->AddChildOrDelete(reset) != nullptr) {
        ExtraButtons().push_back(reset);
        StyleDialogButton(reset);
        // This is set after StyleDialogButton, which would otherwise keep the shared white colour
        // on Reset.
        reset->SetCustomColor(-1);
    }
}

CFilterParamGroup* CSKPreferencesDialog::AddPage(const char16_t* title) {
    CTabStrip* tab = tabBar_->AddTab(title, nullptr, title, true);
    CFilterParamGroup* page = tab ? tab->page : nullptr;
    if (page) {
        AddSpace(page, 3, 3);
        AddSpace(page, 3, 3);
    }
    return page;
}

CFilterParamGroup* CSKPreferencesDialog::AddBox(CFilterParamGroup* page, const char16_t* caption) {
    CFilterParamGroup* group = page->AddGroup(caption);
    group->SetGroupStyle(5);
    // On a short screen the caption band and the gap under it come down first.
    group->SetLeastCaptionHeight(28);
    if (CGenericControl* gap = AddSpace(group, 10, 10)) gap->SetLeastHeight(2);
    return group;
}

CFilterSlider* CSKPreferencesDialog::AddSlider(CFilterParamGroup* group, const char (&id)[5],
                                               int kind) {
    CSDKValue* entry = Entry(id);
    if (entry == nullptr) return nullptr;
    auto* slider = new CFilterSlider(group, entry->name.c_str(), entry, kind);
    slider->SetCaptionWidth(100);
    slider->SetLeftMargin(10);
    slider->SetWidth(400);
    slider->SetHAlign(1);
    slider = static_cast<CFilterSlider*>(group->AddChildOrDelete(slider));
    // Only a slider that the group kept is recorded under the id.
    if (slider) bound_.emplace_back(ParamIdOf(id), slider);
    return slider;
}

CFilterDropDown* CSKPreferencesDialog::AddDropDown(CFilterParamGroup* group, const char (&id)[5],
                                                   int fieldWidth, int width) {
    CSDKValue* entry = Entry(id);
    if (entry == nullptr) return nullptr;
    auto* drop = new CFilterDropDown(group, entry->name.c_str(), entry);
    drop->SetLeftMargin(10);
    drop->SetFieldWidth(fieldWidth);
    drop->SetWidth(width);
    drop->SetHeight(32);
    drop->SetHAlign(1);
    drop->SetStyle(4);
    drop->SetTextAlignment(1);
    drop->SetPadding(3);
    drop = static_cast<CFilterDropDown*>(group->AddChildOrDelete(drop));
    if (drop) bound_.emplace_back(ParamIdOf(id), drop);
    return drop;
}

void CSKPreferencesDialog::AddCheck(CFilterParamGroup* group, const char (&id)[5],
                                    const char16_t* label, bool reversed) {
    CSDKValue* entry = Entry(id);
    if (entry == nullptr) return;
    CImageCheckButton* box =
        AddCheckRow(group, new CImageCheckButton(group, entry, reversed), label, 350);
    bound_.emplace_back(ParamIdOf(id), box);
}

void CSKPreferencesDialog::BuildLayout(CFilterParamGroup* container) {
    // The session is created before any control binds to the live entries, so its snapshot holds
    // the opening values.
    session_ = std::make_unique<PreferencesSession>(host_);
    tabBar_ = AddTabBar(container);
    // Without a tab bar nothing more is built, but session_ already exists, so OK, Cancel and
    // Reset still reach it.
    if (tabBar_ == nullptr) return;
    tabBar_->SetHeight(35);
    if (CFilterParamGroup* pages = tabBar_->GetOrCreatePageGroup()) {
        pages->SetInset(0);
        pages->SetTopMargin(0);
        pages->SetLeftMargin(0);
    }
    tabBar_->SetPageHeight(380);
    if (CFilterParamGroup* pages = tabBar_->GetOrCreatePageGroup()) pages->SetLeastHeight(120);

    CFilterParamGroup* masking = AddPage(u"Masking");
    CFilterParamGroup* mask = AddBox(masking, u"Mask Defaults");
    AddSlider(mask, "prMl", 0);
    AddCheck(mask, "prSe", u"Auto-switch to \"Expand Mask Color\"", false);
    AddCheck(mask, "prMe", u"Always Show Mask Preview", true);
    AddSpace(mask, 5, 5);

    CFilterParamGroup* ui = AddPage(u"Interface");
    AddSpace(ui, 3, 3);
    AddSpace(ui, 3, 3);
    CFilterParamGroup* theme = AddBox(ui, u"Color Theme");
    AddDropDown(theme, "prTm", 100);
    // Kept so that OnValuesChanged can enable or disable it whenever the theme entry changes.
    brightness_ = AddSlider(theme, "prBl", 1);
    AddSpace(theme, 5, 5);
    AddSpace(ui, 3, 3);
    AddSpace(ui, 3, 3);
    CFilterParamGroup* background = AddBox(ui, u"Image Background Color");
    AddSlider(background, "prPb", 1);
    // The text stays empty until the OnValuesChanged call at the end of BuildLayout names the grey
    // for the current level.
    greyLabel_ = new CFilterLabel(background, u"");
    greyLabel_->SetLeftMargin(120);
    greyLabel_->SetWidth(100);
    greyLabel_->SetHeight(15);
    greyLabel_->SetHAlign(1);
    greyLabel_->SetFontId(7);
    greyLabel_ = static_cast<CFilterLabel*>(background->AddChildOrDelete(greyLabel_));
    AddCheck(background, "prMm", u"Match Background with Mask Color", false);
    AddSpace(background, 5, 5);

    CFilterParamGroup* performance = AddPage(u"Performance");
    CFilterParamGroup* threads = AddBox(performance, u"Multiprocessor Support");
    AddDropDown(threads, "prTc", 120);
    AddSpace(threads, 5, 5);
    AddSpace(performance, 10, 10);
    auto* note = new CFilterLabel(performance,
                                  u"Changes to \"Performance\" parameters will take "
                                  u"effect next time you start the filter.");
    note->SetFontId(0);
    note->SetLeftMargin(10);
    note->SetWidth(400);
    note->SetHeight(60);
    note->SetHAlign(1);
    performance->AddChildOrDelete(note);
    AddSpace(performance, 10, 10);

    CFilterParamGroup* files = AddPage(u"File Settings");
    CFilterParamGroup* batch = AddBox(files, u"Batch Settings");
    AddCheck(batch, "prBo", u"Use Parameters From Last Session As Default", false);
    AddSpace(files, 3, 3);
    CFilterParamGroup* jpeg = AddBox(files, u"JPEG Settings");
    CFilterParamGroup* jpegRow = AddRow(jpeg);
    // The quality label is created only when the slider exists, so qualityLabel_ stays null
    // without the JPEG entry.
    if (CFilterSlider* quality = AddSlider(jpegRow, "prJp", 0)) {
        quality->SetWidth(300);
        qualityLabel_ = new CFilterLabel(jpegRow, u"");
        qualityLabel_->SetWidth(90);
        qualityLabel_->SetHeight(quality->GetHeight());
        qualityLabel_->SetMultiLine(false);
        qualityLabel_ = static_cast<CFilterLabel*>(jpegRow->AddChildOrDelete(qualityLabel_));
    }
    AddSpace(files, 3, 3);
    CFilterParamGroup* tiff = AddBox(files, u"Tiff Settings");
    CFilterParamGroup* tiffRow = AddRow(tiff);
    // Wide enough for "SAME AS ORIGINAL" in the field.
    AddDropDown(tiffRow, "prTC", 90, 250);

    // Every page starts hidden; the loop stops at the first missing tab, and CreateWindows later
    // selects tab 0.
    for (int i = 0; tabBar_->TabAt(i) != nullptr; ++i)
        if (CFilterParamGroup* page = tabBar_->TabAt(i)->page) page->Show(false);
    // One pass sets the labels and the brightness state from the values as they are when the
    // dialog opens.
    OnValuesChanged(nullptr, 0, true);
}

void CSKPreferencesDialog::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    // The base windows must exist first; the client size is then fixed at 480 by 465 before the
    // first tab is selected and the dialog is laid out.
    SetClientSize(480, 465, true);
    if (tabBar_) tabBar_->SelectTab(0);
    LayoutDialog(2, 2, nullptr, false);
}

void CSKPreferencesDialog::OnValuesChanged(CGenericControl*, int, bool) {
    if (brightness_) brightness_->Enable(session_ && session_->BrightnessEnabled());
    if (greyLabel_) {
        // The value is read fresh from the host; a missing entry falls back to 0, which gives
        // Black.
        greyLabel_->SetText(
            GreyName(PreferenceValue(host_.Preferences(), ParamIdOf("prPb"))).c_str());
        greyLabel_->Refresh();
    }
    if (qualityLabel_) {
        const CSDKValue* jpeg = Entry("prJp");
        // Uses the entry's own range, so with 0 to 100 the thresholds are the ones traced in
        // JpegQualityText.
        if (jpeg)
            qualityLabel_->SetText(
                JpegQualityText(jpeg->GetValue(), jpeg->minimum, jpeg->maximum).c_str());
        qualityLabel_->Refresh();
    }
    Invalidate(true, false);
    // Preferences such as the background appear in the main window at once, so it repaints on
    // every change.
    host_.RepaintMainWindow();
}

void CSKPreferencesDialog::Reset() {
    if (session_) session_->ResetDefaults();
    // Controls read their entries again after the defaults are written, and the derived labels are
    // updated after that.
    RefreshBoundControls();
    OnValuesChanged(nullptr, 0, true);
}

bool CSKPreferencesDialog::OnOK() {
    // The file is written and the mask rebuilt before the base OnOK closes the dialog.
    if (session_) session_->Accept();
    return CGenericDialog::OnOK();
}

void CSKPreferencesDialog::OnClosedWithOK() {
    host_.UpdateModeControls();
}

bool CSKPreferencesDialog::OnCancel(bool fromClose) {
    // The values go back before the base handler closes the dialog, whether Cancel or closing the
    // window started it.
    if (session_) session_->Restore();
    return CGenericDialog::OnCancel(fromClose);
}

}  // namespace sk
