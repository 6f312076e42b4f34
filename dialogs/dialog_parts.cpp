/*
 * Builds the small controls and layout steps that the dialogs are put together from. Most Add
 * helpers create a control with its parent, shape it and hand it to the parent's AddChildOrDelete,
 * then return what that call returns, so a caller must check for null before using the result.
 * CImageCheckButton picks its image from the bound value each time it paints, not when the value
 * changes. AddCheckRow puts a button the caller has already built into a row with a spacer and a
 * label.
 */
#include "dialogs/dialog_parts.h"

namespace sk {

CBlankSpace::CBlankSpace(CGenericContainer* parent, int width, int height)
    : CGenericControl(parent, nullptr) {
    SetWidth(width);
    SetHeight(height);
    // A spacer only takes up room in the layout and needs no window of its own.
    SetNeedsWindow(false);
}

CGenericControl* AddSpace(CGenericContainer* container, int width, int height) {
    return container ? container->AddChildOrDelete(new CBlankSpace(container, width, height))
                     : nullptr;
}

CFilterParamGroup* AddContentGroup(CGenericDialog* dialog) {
    // The root group is created on first use, so this can be called on a fresh dialog.
    if (dialog->GetRootGroup() == nullptr) dialog->CreateRootGroup();
    CFilterParamGroup* content = dialog->GetRootGroup()->AddGroup(u"");
    content->SetGroupStyle(4);
    content->SetVAlign(4);
    content->SetHAlign(0);
    content->SetInset(5);
    content->SetTopMargin(0);
    content->SetBottomMargin(50);
    return content;
}

CFilterParamGroup* AddRow(CFilterParamGroup* parent) {
    CFilterParamGroup* row = parent->AddGroup(u"");
    row->SetDirection(1);
    row->SetDrawsPanel(false);
    return row;
}

void StyleDialogButton(CPushButton* button) {
    if (button == nullptr) return;
    button->SetStyle(4);
    button->SetHeight(34);
    button->SetPadding(3);
    button->SetCustomColor(0xFFFFFF);
    button->SetTabStop(true);
}

void AddDialogButtons(CGenericDialog* dialog, bool withCancel) {
    StyleDialogButton(dialog->AddOKButton());
    if (withCancel) StyleDialogButton(dialog->AddCancelButton());
    dialog->SetAuxValue(true);
}

CImageBox::CImageBox(CGenericContainer* parent, int imageId, int width, int height)
    : CGenericButton(parent, u"") {
    SetWidth(width);
    SetHeight(height);
    SetInset(0);
    SetImageMargin(0);
    SetImageId(imageId);
}

void CImageBox::DrawFace(ControlDraw& draw, const Rect& rect, bool, const float*) {
    // Fills the rectangle with the background colour alone, so the image sits on the dialog's
    // background with no button face.
    draw.FillRect(rect, GetBackgroundColor(draw));
}

CImageBox* AddImageBox(CGenericContainer* parent, int imageId, int width, int height) {
    return static_cast<CImageBox*>(
        parent->AddChildOrDelete(new CImageBox(parent, imageId, width, height)));
}

CDialogPushButton::CDialogPushButton(CGenericContainer* parent, const char16_t* text,
                                     std::function<void()> action)
    : CPushButton(parent, text), action_(std::move(action)) {}

void CDialogPushButton::OnClick(Point point) {
    // The base click handling runs first; when the action is empty, only the base behaviour
    // remains.
    CPushButton::OnClick(point);
    if (action_) action_();
}

CDialogPushButton* AddPushButton(CGenericContainer* parent, const char16_t* text, int width,
                                 int height, std::function<void()> action) {
    auto* button = new CDialogPushButton(parent, text, std::move(action));
    button->SetStyle(4);
    button->SetWidth(width);
    button->SetHeight(height);
    button->SetTooltipText(text);
    button->SetTabStop(true);
    return static_cast<CDialogPushButton*>(parent->AddChildOrDelete(button));
}

CImageCheckButton::CImageCheckButton(CGenericContainer* parent, std::int32_t* variable,
                                     bool reversed)
    : CFilterCheckbox(parent, u"", variable), reversed_(reversed) {
    Shape();
}

CImageCheckButton::CImageCheckButton(CGenericContainer* parent, CSDKValue* entry, bool reversed)
    : CFilterCheckbox(parent, u"", entry), reversed_(reversed) {
    Shape();
}

// Both constructors call this, so a button bound to a variable and one bound to an entry look the
// same.
void CImageCheckButton::Shape() {
    SetStyle(4);
    SetWidth(32);
    SetHeight(32);
    SetImageMargin(0);
    SetInset(0);
    SetPadding(3);
    SetHAlign(1);
}

bool CImageCheckButton::IsChecked() const {
    // The cast allows GetValue to be called from this const method. When reversed, values 0 and 2
    // both read as checked and only 1 reads as unchecked.
    const std::int32_t value = const_cast<CImageCheckButton*>(this)->GetValue();
    return reversed_ ? value != 1 : value == 1;
}

void CImageCheckButton::Paint(ControlDraw& draw) {
    // The button face draws the image it holds; the image follows the check state.
    const bool checked = IsChecked();
    // The image is chosen again on every paint, so a value changed elsewhere appears at the next
    // repaint; image id 0 shows no check mark.
    SetImageId(checked ? 10004 : 0);
    SetDisabledImageId(checked ? 20004 : 0);
    CGenericButton::Paint(draw);
}

CImageCheckButton* AddCheckRow(CFilterParamGroup* parent, CImageCheckButton* button,
                               const char16_t* label, int labelWidth) {
    // The spacer goes above the row, so check rows that follow each other are 3 pixels apart.
    AddSpace(parent, 3, 3);
    CFilterParamGroup* row = AddRow(parent);
    row->AddChildOrDelete(button);
    AddSpace(row, 3, 3);
    auto* text = new CFilterLabel(row, label);
    text->SetWidth(labelWidth);
    // The 32-pixel height matches the button, so the label lines up with it.
    text->SetHeight(32);
    text->SetPadding(3);
    text->SetTextAlignment(0);
    text->SetMultiLine(false);
    row->AddChildOrDelete(text);
    return button;
}

}  // namespace sk
