/*
 * Runs drop-down controls whose pop-up list is a tree control inside a borderless modeless dialog.
 * The drop-down keeps the open/closed state and, on each open, sizes and places the pop-up against
 * the monitor's work area. The arrow and selection buttons forward clicks, keys and the wheel to
 * their drop-down. The pop-up reports selection changes back to the drop-down and closes it on its
 * own deactivation, Enter or Escape. The reopen-suppressed flag stops the click that deactivated
 * the list from reopening it at once.
 */
#include "toolkit/dropdowns.h"

#include <algorithm>

// ---- Pop-up list ----

void CGenericDropDownTreeControl::OnSelectionChanged(bool closing) {
    // Reports every selection change to the owner, but closes the list only when the change is
    // closing and leaves an item selected.
    owner_->OnItemSelected(GetSelectedItem(), closing);
    owner_->Invalidate(false, false);
    if (closing && GetSelectedItem() != nullptr) owner_->ShowList(false);
}

// Expanding or collapsing changes the content size, so the list is re-sized; with reset_left false
// it keeps its left edge unless that edge would push it off the right of the work area.
void CGenericDropDownTreeControl::OnExpandChanged() { owner_->PlaceList(true, false); }

void CGenericDropDownDlg::CreateContent() {
    // The root group may already exist; only a missing one is created.
    if (GetRootGroup() == nullptr) CreateRootGroup();
    list_group_ = GetRootGroup()->AddGroup(u"");
    if (list_group_ == nullptr) return;
    list_group_->SetInset(0);
    list_group_->SetGroupStyle(3);
    list_group_->SetDirection(2);
    auto* tree = new CGenericDropDownTreeControl(list_group_, owner_);
    // AddChildOrDelete can yield null, so every use of tree_ here and through GetTree is
    // null-checked.
    tree_ = static_cast<CGenericDropDownTreeControl*>(list_group_->AddChildOrDelete(tree));
    if (tree_ != nullptr) {
        tree_->SetInset(0);
        tree_->SetVAlign(4);
        tree_->SetHAlign(0);
        tree_->SetInset(1);
    }
    // The owner gets the list group only after the tree is in it, so it can add its own content
    // beside the tree.
    if (owner_ != nullptr) owner_->OnListCreated(list_group_);
    SetAuxValue(true);
}

void CGenericDropDownDlg::CreateWindows(bool refresh) {
    CGenericDialog::CreateWindows(refresh);
    SetClientSize(400, 370, true);
    // Redraw stays off during the layout so that children are not painted once per placement step.
    if (GetRootGroup()) GetRootGroup()->SetRedraw(false);
    Rect size = GetSizeRect();
    LayoutChildren(&size, 2, 0);
    if (GetRootGroup()) GetRootGroup()->SetRedraw(true);
}

void CGenericDropDownDlg::OnSizeChanged(int, int) {
    Rect size = GetSizeRect();
    if (GetRootGroup()) {
        // The root group takes the new client size before the children are laid out in it.
        GetRootGroup()->SetRect(size);
        GetRootGroup()->SetRedraw(false);
    }
    LayoutChildren(&size, 2, 0);
    if (GetRootGroup()) GetRootGroup()->SetRedraw(true);
    Invalidate(false, false);
}

void CGenericDropDownDlg::OnActivate(bool active) {
    // Only a deactivation that is not suspended closes the list.
    if (active || IsDeactivationSuspended() || owner_ == nullptr) return;
    const bool was_open = owner_->IsListOpen();
    owner_->ShowList(false);
    // The list was open and the pointer is on the field, so the click that deactivated the pop-up
    // is on the field; the flag makes that click's OnClick clear it instead of reopening the list.
    if (was_open && owner_->IsHovered()) owner_->SetReopenSuppressed(true);
}

bool CGenericDropDownDlg::OnKeyDown(std::uint32_t key) {
    // Other keys return false, so the dialog's default handling still gets them.
    if (key != platform::VK_RETURN && key != platform::VK_ESCAPE) return false;
    if (owner_ != nullptr) owner_->ShowList(false);
    return true;
}

// ---- Field buttons ----

void CDropDownFieldButton::OnLeftButtonDown(const Point* p) {
    // The button's own press handling runs first, then the drop-down's.
    CPushButton::OnLeftButtonDown(p);
    owner_->OnLeftButtonDown(p);
}

void CDropDownFieldButton::OnLeftButtonUp(Point p) {
    CPushButton::OnLeftButtonUp(p);
    owner_->OnLeftButtonUp(p);
}

void CDropDownFieldButton::OnMouseWheel(Point p, int delta) { owner_->OnMouseWheel(p, delta); }
void CDropDownFieldButton::OnClick(Point p) { owner_->OnClick(p); }
bool CDropDownFieldButton::OnKeyDown(std::uint32_t key) { return owner_->OnKeyDown(key); }
bool CDropDownFieldButton::OnKeyUp(std::uint32_t key) { return owner_->OnKeyUp(key); }

CMenuButton::CMenuButton(CGenericContainer* parent, CGenericDropDown* owner)
    : CDropDownFieldButton(parent, u"", owner) {
    SetStyle(4);
    SetCornerSelection(6);
}

void CMenuButton::PlaceAtRightEnd(const Rect& r) {
    // A square of the owner's height, e.g. owner {0,0,200,20} gives {180,0,200,20}, matching the
    // part GetFieldRect cuts off.
    CGenericControl::SetRect({r.right - r.Height(), r.top, r.right, r.bottom});
}

void CMenuButton::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    SetPadding(Owner()->GetPadding());
    Rect C = GetClientRect();
    // Painting goes into a buffer, so the client rect is moved to the origin.
    C = C.Offset(-C.left, -C.top);
    const int p = GetPadding();
    draw.FillRect(C, GetBackgroundColor(draw));
    float face[2] = {2, -1};
    Rect F = C;
    Rect content = C;
    if (GetStyle() == 4) {
        // With p = 2 and C = {0,0,20,20}: F = {-2,2,16,18}, width 18, face[1] = 2/18, about 0.11.
        F = {C.left - p, C.top + p, C.right - 2 * p, C.bottom - p};
        face[1] = F.Width() > 0 ? static_cast<float>(p) / static_cast<float>(F.Width()) : -1;
        content = {C.left, F.top, F.right, F.bottom};
        SetImageId(10007);
        SetDisabledImageId(20007);
    }
    DrawFace(draw, F, IsEnabled(), face);
    if (GetImageId() != 0) {
        DrawContent(draw, content);
    } else {
        const int cx = (content.left + content.right) / 2, cy = (content.top + content.bottom) / 2;
        // A downward triangle: apex at cy + 2, base 8 wide at cy - 2; the first point is repeated
        // to close the outline.
        std::vector<Point> tri{{cx, cy + 2}, {cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
        const COLORREF c = IsEnabled() ? draw.GetTextColor() : draw.GetDisabledTextColor();
        draw.FillPolygon(tri, c);
        draw.DrawPolyline(tri, c);
    }
    draw.EndBuffer();
}

// ---- Drop-down ----

CGenericDropDown::CGenericDropDown(CGenericContainer* parent, const char16_t* caption,
                                   CGenericDialog* owning)
    : CGenericContainer(parent, nullptr), popup_(this) {
    // Without an explicit owning dialog, the parent's dialog is used.
    owning_ = owning ? owning : (parent ? parent->GetDialog() : nullptr);
    // A null owner marks the pop-up as not yet created; CreateWindows tests it.
    popup_.SetOwner(nullptr);
    arrow_ = new CMenuButton(parent, this);
    if (parent != nullptr) parent->AddChildOrDelete(arrow_);
    // fields_ gets every control that Show, Enable and Refresh must reach, since these are
    // children of the parent and not of this container.
    fields_.push_back(arrow_);
    if (caption != nullptr && caption[0] != 0) {
        caption_ = new CFilterLabel(parent, caption);
        caption_->SetWidth(0);
        caption_->SetHeight(0);
        caption_->SetMultiLine(false);
        if (parent != nullptr) parent->AddChildOrDelete(caption_);
    }
}

CGenericDropDown::~CGenericDropDown() {
    // With the owning dialog still open, the normal close also clears its open pop-up and title
    // state.
    if (g_OpenDialogList.IsOpenDialog(owning_)) {
        ShowList(false);
    } else {
        // The guard makes any ShowList(false) raised while hiding return at once, so the closed
        // dialog is not touched.
        closing_guard_ = true;
        if (popup_.GetDialogWindow() != 0) popup_.Show(false);
    }
    if (Ui() != nullptr && popup_.GetDialogWindow() != 0) popup_.DestroyControlWindow();
    // A null parent means no parent took the field controls, so the drop-down frees them.
    if (GetParent() == nullptr) {
        // Field controls without a parent belong to the drop-down.
        for (CGenericControl* c : fields_) delete c;
        delete caption_;
    }
}

Rect CGenericDropDown::GetFieldRect() const {
    Rect r = GetRect();
    // With field rect {85,0,300,20}, the arrow takes 20 pixels: {85,0,280,20}.
    r.right -= arrow_ ? r.Height() : 0;
    return r;
}

void CGenericDropDown::SetCaptionWidth(int w) {
    caption_width_ = w;
    // Re-applying the rect through the virtual SetRect also refits subclass field controls.
    SetRect(GetRect());
}

void CGenericDropDown::SetRect(const Rect& r) {
    if (caption_ != nullptr && !caption_->GetText().empty()) {
        // With r = {0,0,300,20} and width 85: caption {0,0,85,20}, drop-down {85,0,300,20}, arrow
        // {280,0,300,20}.
        caption_->CGenericControl::SetRect({r.left, r.top, r.left + caption_width_, r.bottom});
        CGenericControl::SetRect({r.left + caption_width_, r.top, r.right, r.bottom});
    } else {
        if (caption_ != nullptr) caption_->Show(false);
        CGenericControl::SetRect(r);
    }
    arrow_->PlaceAtRightEnd(GetRect());
}

void CGenericDropDown::CreateWindows(bool refresh) {
    CGenericContainer::CreateWindows(refresh);
    // The pop-up window is made once, and only when a window system exists; FillList runs on every
    // call.
    if (popup_.GetOwner() == nullptr && Ui() != nullptr) {
        popup_.SetOwner(this);
        popup_.CreateModeless(owning_, nullptr, false);
    }
    FillList();
}

void CGenericDropDown::Refresh() {
    CGenericContainer::Refresh();
    for (CGenericControl* c : fields_) c->Refresh();
}

void CGenericDropDown::Show(bool on) {
    CGenericContainer::Show(on);
    for (CGenericControl* c : fields_) c->Show(on);
}

void CGenericDropDown::Enable(bool on) {
    CGenericContainer::Enable(on);
    for (CGenericControl* c : fields_) c->Enable(on);
}

bool CGenericDropDown::IsHovered() const { return arrow_ != nullptr && arrow_->IsHovered(); }

void CGenericDropDown::ShowList(bool open) {
    CGenericDialog* dialog = GetDialog();
    if (open) {
        // While the list has the activation, the dialog keeps its title shown as active, unless
        // deactivation is suspended.
        if (dialog && !dialog->IsDeactivationSuspended()) dialog->SetKeepTitleActive(true);
        PlaceList(true, true);
        // The list is re-placed on every open, but shown and focused only when it goes from closed
        // to open.
        if (list_closed_ && popup_.GetDialogWindow() != 0) {
            popup_.Show(true);
            if (GetTree()) GetTree()->SetFocus();
        }
        popup_.Invalidate(false, false);
        if (dialog) dialog->SetOpenPopup(&popup_);
        list_closed_ = false;
        return;
    }
    // Closing an already closed list, or closing during the guarded hide, does nothing.
    if (list_closed_ || closing_guard_) return;
    // Closed before the pop-up hides: its deactivation then sees a list closed on purpose
    // (Escape, Enter, a picked entry) and lets the next click on the arrow open it again.
    list_closed_ = true;
    closing_guard_ = true;
    if (popup_.GetDialogWindow() != 0) popup_.Show(false);
    closing_guard_ = false;
    if (dialog) {
        dialog->SetOpenPopup(nullptr);
        if (!dialog->IsDeactivationSuspended()) dialog->SetKeepTitleActive(false);
    }
}

void CGenericDropDown::PlaceList(bool place, bool reset_left) {
    CGenericDropDownTreeControl* tree = GetTree();
    platform::WindowSystem* ui = Ui();
    if (tree == nullptr || ui == nullptr) return;
    // Everything in screen pixels; the tree lays out in units (pixels over the scale).
    const Rect S = GetScreenRect();
    platform::MonitorInfo info;
    // The monitor is taken from the owning dialog's window when it has one, else from this
    // control's dialog window.
    const HWND anchor = owning_ && owning_->GetDialogWindow() ? owning_->GetDialogWindow()
                                                              : GetDialogWindow();
    if (!ui->GetMonitorInfo(ui->MonitorFromWindow(anchor, platform::WindowSystem::MONITOR_DEFAULTTONEAREST),
                            &info))
        return;
    const Rect W = info.work;
    const int chrome_x = ToPixelsX(2 * tree->GetInset() + tree->GetLeftMargin() + tree->GetRightMargin());
    const int chrome_y = ToPixelsY(2 * tree->GetInset() + tree->GetTopMargin() + tree->GetBottomMargin());
    const int above = S.top - W.top, below = W.bottom - S.bottom;
    // list_width_ is in units; 0 means the field's own pixel width.
    int width = list_width_ != 0 ? ToPixelsX(list_width_) : S.Width();
    width = std::min(width, W.Width());
    int content_w = width - chrome_x;
    const int widest = W.Width() - chrome_x;
    // The list can open above or below, so it may use the larger of the two spaces.
    int available = std::max(above, below);
    if (max_list_height_ != 0) available = std::min(available, ToPixelsY(max_list_height_));
    available -= chrome_y;
    int w = 0;
    // Grid or non-fitting trees keep their natural width; fitting trees lay out to the given
    // width.
    if (tree->IsGridLayout() || !tree->IsFitToWidth()) {
        tree->LayoutItems(0);
        w = ToPixelsX(tree->GetContentWidth());
        // Rows taller than the space will overflow, so the width grows by 17 units.
        if (ToPixelsY(tree->GetContentHeight()) > available) w += ToPixelsX(17);
    } else {
        tree->LayoutItems(ToUnitsX(content_w));
        if (ToPixelsY(tree->GetContentHeight()) > available)
            tree->LayoutItems(ToUnitsX(content_w) - 17);
        w = content_w;
    }
    // The content width only grows, up to the work area's width, and is never narrower than the
    // width worked out above.
    if (w >= content_w) content_w = std::min(w, widest);
    const int list_w = content_w + chrome_x;
    const int list_h = chrome_y + std::min(available, ToPixelsY(tree->GetContentHeight()));
    Rect R = popup_.GetWindowRect();
    // An existing window's real rect replaces the stored one.
    if (ui->IsWindow(popup_.GetDialogWindow())) ui->GetWindowRect(popup_.GetDialogWindow(), &R);
    if (place) {
        // It opens above only if it won't fit below and more room is above, e.g. S.top 700,
        // S.bottom 720, work bottom 1040: above 700, below 320, a 500-pixel list opens at 200.
        const int top = list_h > below && above > below ? S.top - list_h : S.bottom;
        // This keeps the right edge on the work area, e.g. S.left 1800, list_w 300, W.right 1920
        // gives 1620.
        const int left_limit = std::min(S.left, W.right - list_w);
        R.left = reset_left ? left_limit : std::min(R.left, left_limit);
        R.top = top;
    }
    R.right = R.left + list_w;
    R.bottom = R.top + list_h;
    popup_.SetRect(R);
}

void CGenericDropDown::OnClick(Point) {
    // A suppressed click only clears the flag, so the next click opens the list.
    if (!reopen_suppressed_) {
        ShowList(true);
    } else {
        reopen_suppressed_ = false;
    }
}

bool CGenericDropDown::OnKeyDown(std::uint32_t key) {
    if (!list_closed_ && (key == platform::VK_RETURN || key == platform::VK_ESCAPE)) {
        ShowList(false);
        return true;
    }
    CGenericDropDownTreeControl* tree = GetTree();
    int kind = -1;
    // Navigation keys act on the tree selection even while the list is closed.
    if (key == platform::VK_END) kind = 3;
    if (key == platform::VK_HOME) kind = 2;
    if (key == platform::VK_UP) kind = 0;
    if (key == platform::VK_DOWN) kind = 1;
    // Other keys, or a missing tree, go back unhandled.
    if (kind < 0 || tree == nullptr) return false;
    tree->MoveSelection(kind, true, false);
    return true;
}

void CGenericDropDown::OnMouseWheel(Point, int delta) {
    // One step per wheel event whatever its size: a positive delta moves as Up, a negative one as
    // Down.
    if (delta != 0 && GetTree() != nullptr) GetTree()->MoveSelection(delta > 0 ? 0 : 1, true, false);
}

// ---- Selection button and combo ----

CSelectionButton::CSelectionButton(CGenericContainer* parent, const char16_t* text,
                                   CComboDropDown* combo)
    : CDropDownFieldButton(parent, text, combo), combo_(combo) {
    SetTextAlignment(0);
}

void CSelectionButton::FitToCombo() {
    SetPadding(combo_->GetPadding());
    // Covers the field left of the arrow, with the combo's padding.
    CGenericControl::SetRect(combo_->GetFieldRect());
}

void CSelectionButton::UpdateText() {
    CGenericDropDownTreeControl* tree = combo_->GetTree();
    TreeItem* item = tree ? tree->GetSelectedItem() : nullptr;
    // Without a selected item, the stored value text is shown.
    const std::u16string text = u"  " + (item ? item->name : value_text_);
    SetText(text.c_str());
    Invalidate(true, false);
}

void CSelectionButton::Paint(ControlDraw& draw) {
    draw.BeginBuffer();
    Rect C = GetClientRect();
    C = C.Offset(-C.left, -C.top);
    draw.FillRect(C, GetBackgroundColor(draw));
    const int p = GetPadding();
    Rect F{C.left + p, C.top + p, C.right - p, C.bottom - p};
    float face[2] = {1, -1};
    if (GetStyle() == 4) {
        // With p = 2 and C = {0,0,100,20}: F becomes {4,2,102,18}, width 98, face[1] = 1 - 2/98,
        // about 0.98.
        F = F.Offset(p, 0);
        F.right += p;
        face[0] = 2;
        face[1] = F.Width() > 0 ? 1.0f - static_cast<float>(p) / static_cast<float>(F.Width()) : -1;
    }
    DrawFace(draw, F, IsEnabled(), face);
    // The content is drawn one pixel below the face rect.
    DrawContent(draw, F.Offset(0, 1));
    draw.EndBuffer();
}

CComboDropDown::CComboDropDown(CGenericContainer* parent, const char16_t* caption,
                               CGenericDialog* owning)
    : CGenericDropDown(parent, caption, owning) {
    selection_ = new CSelectionButton(parent, u"", this);
    if (parent != nullptr) parent->AddChildOrDelete(selection_);
    // Listed as a field control, so Show, Enable and Refresh reach it, and a parentless combo
    // deletes it.
    FieldControls().push_back(selection_);
}

void CComboDropDown::SetRect(const Rect& r) {
    CGenericDropDown::SetRect(r);
    // The base must set the rect first, since FitToCombo reads GetFieldRect.
    selection_->FitToCombo();
}

void CComboDropDown::SetFocus() { selection_->SetFocus(); }

bool CComboDropDown::IsHovered() const {
    // Hovering the face also counts, so a click on it that deactivates the list does not reopen
    // it.
    return CGenericDropDown::IsHovered() || selection_->IsHovered();
}

// The text follows every selection change, whether or not the list closes.
void CComboDropDown::OnItemSelected(TreeItem*, bool) { selection_->UpdateText(); }
