// The filter window's own controls: check boxes drawn as buttons (on/off, automatic mask,
// pickers) and the undo/redo drop-down.
#include "filterwindow/filter_mob.h"
#include "filterwindow/filter_mob_internal.h"
#include "settings/ui_texts.h"
#include "toolkit/toolkit_sources.h"

namespace {

using filter_mob_internal::Text;

}  // namespace

// ---- Check boxes drawn as buttons ----

void CImageCheckbox::Paint(ControlDraw& draw) {
    CGenericButton::Paint(draw);
}

void CPickerButton::Paint(ControlDraw& draw) {
    const int id = GetImageId();
    const int thousands = (id / 1000) % 10;
    const int wanted = sk::ReadThemePreferenceSource().theme == 1 && IsChecked() ? 1 : 0;
    if (id > 0 && thousands != wanted) SetImageId(id + (wanted - thousands) * 1000);
    CImageCheckbox::Paint(draw);
}

COnOffCheckBox::COnOffCheckBox(CGenericContainer* parent, const char16_t* text, CSDKValue* entry)
    : CImageCheckbox(parent, text, entry) {}

namespace {
// Changes the caption only when it differs: setting a text repaints.
void FollowCheck(CGenericControl* c, bool checked, int onText, int offText) {
    const std::u16string& text = g_UiTexts(checked ? onText : offText);
    if (c->GetText() != text) c->SetText(text.c_str());
}
}  // namespace

void COnOffCheckBox::Paint(ControlDraw& draw) {
    FollowCheck(this, IsChecked(), 362, 363);
    CImageCheckbox::Paint(draw);
}

void COnOffCheckBox::DrawContent(ControlDraw& draw, const Rect& rect) {
    // A checked round face is filled with the text colour, so its caption takes the colour of
    // the background it stands on.
    COLORREF colour = draw.GetDisabledTextColor();
    if (IsEnabled()) colour = IsChecked() ? GetBackgroundColor(draw) : draw.GetTextColor();
    Rect text = rect;
    text.bottom -= 1;
    draw.BeginBuffer();
    draw.DrawText(GetText(), GetFontId(), text, colour, 1, false);
    draw.EndBuffer();
}

CAutoMaskCheckBox::CAutoMaskCheckBox(CGenericContainer* parent, const char16_t* text,
                                     CSDKValue* entry)
    : CImageCheckbox(parent, text, entry) {}

void CAutoMaskCheckBox::Paint(ControlDraw& draw) {
    FollowCheck(this, IsChecked(), 19, 20);
    CImageCheckbox::Paint(draw);
}

// ---- Undo/redo ----

CUndoRedoDropDown::CUndoRedoDropDown(CGenericContainer* parent, const char16_t* text,
                                     CGenericDialog* owning)
    : CSpinDropDown(parent, text, owning), dialog_(owning) {
    SetListWidth(250);
    if (CSpinDropDownButton* b = GetForwardButton()) {
        b->SetImageId(10006);
        b->SetDisabledImageId(20006);
        b->SetTooltipText(Text(51));
        b->SetFontId(7);
    }
    if (CSpinDropDownButton* b = GetBackButton()) {
        b->SetImageId(10005);
        b->SetDisabledImageId(20005);
        b->SetTooltipText(Text(50));
        b->SetFontId(7);
    }
}

void CUndoRedoDropDown::StepForward() {
    if (dialog_ != nullptr) dialog_->Redo();
    UpdateButtonStates();
}

void CUndoRedoDropDown::StepBack() {
    if (dialog_ != nullptr) dialog_->Undo();
    UpdateButtonStates();
}

bool CUndoRedoDropDown::CanStepForward() {
    return dialog_ != nullptr && dialog_->CanRedo();
}

bool CUndoRedoDropDown::CanStepBack() {
    return dialog_ != nullptr && dialog_->CanUndo();
}
