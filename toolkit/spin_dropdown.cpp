/*
 * A drop-down with two step buttons that share its field: the back button takes the left part and
 * the forward button the right part. Both are created as siblings in the parent and listed as
 * field controls. SetRect lays out the drop-down first and then places the buttons in the
 * resulting field. A press calls the owner's step method only when the owner allows that step.
 */
#include "toolkit/spin_dropdown.h"

CSpinDropDownButton::CSpinDropDownButton(CGenericContainer* parent, CSpinDropDown* owner,
                                         bool forward)
    : CPushButton(parent, u""), owner_(owner), forward_(forward) {}

void CSpinDropDownButton::PlaceInField() {
    const int p = owner_->GetPadding();
    SetPadding(p);
    const Rect F = owner_->GetFieldRect();
    // The midpoint is shifted right by the padding; with left 10, right 90 and p 2, mid is 52, so
    // back spans 10 to 52 and forward spans 53 to 89.
    const int mid = (F.left + F.right + 2 * p) / 2;
    Rect r = forward_ ? Rect{mid + 1, F.top, F.right - 1, F.bottom} : Rect{F.left, F.top, mid, F.bottom};
    if (GetStyle() > 0) r.right += 1;
    CGenericControl::SetRect(r);
}

void CSpinDropDownButton::PerformStep() {
    if (forward_) {
        if (owner_->CanStepForward()) owner_->StepForward();
    } else if (owner_->CanStepBack()) {
        owner_->StepBack();
    }
}

void CSpinDropDownButton::OnLeftButtonDown(const Point* p) {
    CPushButton::OnLeftButtonDown(p);
    // With the face option on, the step fires on press, otherwise on click in OnClick, so a press
    // steps in only one of the two handlers.
    if (GetFaceOption()) PerformStep();
}

void CSpinDropDownButton::OnClick(Point p) {
    CPushButton::OnClick(p);
    if (!GetFaceOption()) PerformStep();
}

void CSpinDropDownButton::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    const int p = owner_->GetPadding();
    SetPadding(p);
    Rect C = GetClientRect();
    C = C.Offset(-C.left, -C.top);
    draw.FillRect(C, GetBackgroundColor(draw));
    // Entries 1 and 2 are padding fractions of the face width; for forward with width 40 and p 2
    // they become 0.05 and 0.95. They stay -1 for a zero or negative width.
    float face[3] = {1, -1, -1};
    Rect F, content;
    if (forward_) {
        F = {C.left - p, C.top + p, C.right + p, C.bottom - p};
        const float w = static_cast<float>(F.Width());
        face[1] = w > 0 ? static_cast<float>(p) / w : -1;
        face[2] = w > 0 ? 1.0f - static_cast<float>(p) / w : -1;
        face[0] = IsHovered() ? 3 : 2;
        content = {C.left, C.top + p, C.right, C.bottom - p};
    } else {
        F = {C.left + 2 * p, C.top + p, C.right + p, C.bottom - p};
        const float w = static_cast<float>(F.Width());
        face[1] = w > 0 ? 1.0f - static_cast<float>(p) / w : -1;
        face[0] = IsHovered() ? 2 : 1;
        content = {C.left + 2 * p, C.top + p, C.right, C.bottom - p};
    }
    // The face looks enabled only when the owner is enabled and its list can open, not by the
    // button's own state.
    const bool enabled = owner_ ? owner_->IsEnabled() && owner_->CanOpenList() : IsEnabled();
    DrawFace(draw, F, enabled, face);
    DrawContent(draw, content);
    draw.EndBuffer();
}

CSpinDropDown::CSpinDropDown(CGenericContainer* parent, const char16_t* caption,
                             CGenericDialog* owning)
    : CGenericDropDown(parent, caption, owning) {
    forward_ = new CSpinDropDownButton(parent, this, true);
    back_ = new CSpinDropDownButton(parent, this, false);
    for (CSpinDropDownButton* b : {forward_, back_}) {
        if (parent != nullptr) parent->AddChildOrDelete(b);
        FieldControls().push_back(b);
    }
    for (CGenericControl* c : {static_cast<CGenericControl*>(forward_),
                               static_cast<CGenericControl*>(back_),
                               static_cast<CGenericControl*>(GetArrowButton())}) {
        c->SetHAlign(99);
        c->SetVAlign(99);
    }
}

void CSpinDropDown::UpdateButtonStates() {
    const bool on = IsEnabled();
    forward_->Enable(on && CanStepForward());
    back_->Enable(on && CanStepBack());
    GetArrowButton()->Enable(on && CanOpenList());
    for (CGenericControl* c : {static_cast<CGenericControl*>(forward_),
                               static_cast<CGenericControl*>(back_),
                               static_cast<CGenericControl*>(GetArrowButton())})
        c->Invalidate(false, false);
}

void CSpinDropDown::Enable(bool on) {
    CGenericDropDown::Enable(on);
    UpdateButtonStates();
}

void CSpinDropDown::SetButtonImageMargin(int m) {
    forward_->SetImageMargin(m);
    back_->SetImageMargin(m);
    GetArrowButton()->SetImageMargin(m);
}

void CSpinDropDown::SetButtonStyle(int style) {
    forward_->SetStyle(style);
    back_->SetStyle(style);
    GetArrowButton()->SetStyle(style);
}

void CSpinDropDown::SetRect(const Rect& r) {
    // The buttons take the drop-down's height before the base layout runs; this is skipped while
    // the height is 0.
    if (GetHeight() != 0)
        for (CGenericControl* c : {static_cast<CGenericControl*>(forward_),
                                   static_cast<CGenericControl*>(back_),
                                   static_cast<CGenericControl*>(GetArrowButton())})
            c->SetHeight(GetHeight());
    CGenericDropDown::SetRect(r);
    // Placing must come after the base SetRect because PlaceInField reads the field rectangle that
    // it computes.
    forward_->PlaceInField();
    back_->PlaceInField();
}
