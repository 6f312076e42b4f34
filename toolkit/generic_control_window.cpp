// The control's geometry and its window: rectangles in units and pixels, text and tooltip,
// and making and destroying the control's own window.
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_control.h"
#include "toolkit/generic_dialog.h"

// ---- Geometry and the window side ----

namespace {
// The offset of a control's window inside its windowed ancestor's window, in units.
Point AncestorOffset(CGenericControl* control) {
    // Children of the dialog's window are placed in its client area directly, so no offset
    // applies; under any other windowed ancestor that ancestor's top-left is subtracted.
    CGenericControl* ancestor = control->GetWindowedAncestor();
    if (ancestor == nullptr || ancestor == control->GetDialog()) return {0, 0};
    return {ancestor->GetRect().left, ancestor->GetRect().top};
}
}  // namespace

void CGenericControl::SetRect(const Rect& rect) {
    rect_ = rect;
    // The rectangle is stored first, so a deferred move or a windowless control still keeps its
    // geometry for the next SetRect.
    if (IsMoveDeferred() || window_ == 0 || Ui() == nullptr) return;
    platform::WindowSystem& ui = *Ui();
    // A child window is placed relative to its windowed ancestor and converted to pixels; e.g.
    // left 120 under an ancestor at left 20 becomes 100 units before scaling.
    if (ui.GetStyle(window_) & platform::WS_CHILD) {
        Point o = AncestorOffset(this);
        Rect r = rect.Offset(-o.x, -o.y);
        ui.MoveWindow(window_, ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.Width()),
                      ToPixelsY(r.Height()), false);
        ui.RedrawWindow(window_, true, true);
    } else {
        // A window that is not a child is moved without changing its z-order.
        ui.SetWindowPos(window_, 0, rect.left, rect.top, rect.Width(), rect.Height(),
                        platform::WindowSystem::SWP_NOZORDER);
    }
}

void CGenericControl::SetSize(int width, int height) {
    Rect r = rect_;
    // The top-left corner stays; only the right and bottom edges follow the new size.
    r.right = r.left + width;
    r.bottom = r.top + height;
    SetRect(r);
}

void CGenericControl::MoveBy(int dx, int dy) {
    SetRect(rect_.Offset(dx, dy));
}

void CGenericControl::MoveTo(int x, int y) {
    // MoveTo is expressed as a relative move, so an override of MoveBy also sees absolute moves.
    MoveBy(x - rect_.left, y - rect_.top);
}

void CGenericControl::SetText(const char16_t* text) {
    // A null text is stored as the empty string.
    text_ = text ? text : u"";
    if (window_ != 0 && Ui()) Ui()->SetWindowText(window_, text_);
}

void CGenericControl::SetTooltipText(const char16_t* text) {
    // A null tooltip is stored as the empty string.
    tooltip_ = text ? text : u"";
    // A tip shown for this control follows the new text.
    if (CGenericDialog* d = parent_ ? GetDialog() : nullptr; d && d->GetTooltipControl() == this)
        d->RefreshTooltip(this);
}

Rect CGenericControl::GetSizeRect() {
    // Only the width and height of the window rectangle are kept, at 0,0; without a window that is
    // the unit rectangle's size.
    Rect r = GetWindowRect();
    return {0, 0, r.Width(), r.Height()};
}

Rect CGenericControl::GetWindowRect() {
    if (window_ == 0 || Ui() == nullptr) return rect_;
    Rect r;
    Ui()->GetWindowRect(window_, &r);
    return r;
}

Rect CGenericControl::GetClientRect() {
    if (window_ == 0 || Ui() == nullptr) return rect_;
    Rect w;
    Ui()->GetWindowRect(window_, &w);
    // The rectangle starts at origin_ and adds the window's pixel size before being turned back
    // into units.
    return {ToUnitsX(origin_.x), ToUnitsY(origin_.y), ToUnitsX(origin_.x + w.Width()),
            ToUnitsY(origin_.y + w.Height())};
}

Rect CGenericControl::GetScreenRect() {
    // The unit rectangle lies in the dialog's client area, so it is scaled to pixels and mapped
    // through the dialog window to the screen; without a dialog window the pixel values come back
    // unmapped.
    Point a{ToPixelsX(rect_.left), ToPixelsY(rect_.top)};
    Point b{ToPixelsX(rect_.right), ToPixelsY(rect_.bottom)};
    HWND dlg = GetDialogWindow();
    if (Ui() && dlg) {
        a = Ui()->ClientToScreen(dlg, a);
        b = Ui()->ClientToScreen(dlg, b);
    }
    return {a.x, a.y, b.x, b.y};
}

void CGenericControl::CreateControlWindow() {
    const WindowClassSpec* request = GetWindowClass();
    CGenericDialog* dialog = GetDialog();
    // Nothing is made for a control that wants no window, already has one, has no class, or is not
    // inside a dialog.
    if (!NeedsWindow() || window_ != 0 || request == nullptr || Ui() == nullptr ||
        dialog == nullptr)
        return;
    platform::WindowSystem& ui = *Ui();
    // A nonzero item id means the window already exists in the dialog's window; it is only looked
    // up by that id.
    if (dialog_item_id_ != 0) {
        window_ = ui.GetDlgItem(dialog->GetDialogWindow(), dialog_item_id_);
    } else {
        CGenericControl* ancestor = GetWindowedAncestor();
        HWND parent_window = ancestor ? ancestor->GetWindowHandle() : 0;
        // Without a windowed ancestor that has a handle there is nowhere to put the child, and the
        // control stays windowless.
        if (parent_window == 0) return;
        Point o = AncestorOffset(this);
        Rect r = rect_.Offset(-o.x, -o.y);
        platform::CreateParams p;
        p.ex_style = request->ex_style;
        p.style = platform::WS_CHILD | platform::WS_CLIPSIBLINGS | platform::WS_CLIPCHILDREN |
                  (visible_ ? static_cast<std::uint32_t>(platform::WS_VISIBLE) : 0u) |
                  request->style;
        // Only native alignments 1 and 2 are added to the style bits; the default 3 adds none.
        if (native_alignment_ == 1 || native_alignment_ == 2)
            p.style |= static_cast<std::uint32_t>(native_alignment_);
        p.class_name = request->class_name;
        p.text = text_;
        // Placed in pixels at once; the next SetRect keeps it there.
        p.rect = {ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.right), ToPixelsY(r.bottom)};
        p.parent = parent_window;
        // The dialog hands out the id, and storing it lets a later lookup by id find this window.
        p.id = dialog->TakeNextItemId();
        dialog_item_id_ = p.id;
        window_ = ui.CreateWindowEx(p);
        if (window_ != 0) {
            // Controls that draw themselves get the unscaled font (their drawing is scaled);
            // the layer's stand-ins draw in pixels and get the DPI-scaled one.
            platform::ControlFont font = GetDialogControlFont(GetFontId(), !PaintsItself());
            ui.SendMessage(window_, platform::WM_SETFONT, reinterpret_cast<platform::WParam>(&font),
                           0);
        }
    }
    if (window_ == 0) return;
    // User data links the window back to this control for ControlWindowProc, and it is set before
    // subclassing so the new procedure can find the control from its first message; the old
    // procedure is saved for forwarding.
    ui.SetUserData(window_, reinterpret_cast<platform::LParam>(this));
    original_proc_ = ui.SetWindowProc(window_, &CGenericControl::ControlWindowProc);
    // A control disabled before it had a window is disabled now.
    if (!enabled_) ui.EnableWindow(window_, false);
}

void CGenericControl::DestroyControlWindow() {
    if (window_ == 0) return;
    if (platform::WindowSystem* ui = Ui()) {
        // User data is cleared before destruction, so ControlWindowProc hands the window's last
        // messages to the default procedure.
        if (second_window_ != 0) ui->DestroyWindow(second_window_);
        ui->SetUserData(window_, 0);
        ui->DestroyWindow(window_);
    }
    // The handles are cleared even when there is no window system.
    second_window_ = 0;
    window_ = 0;
}

void CGenericControl::CreateWindows(bool refresh) {
    // A control that already has a window is not created or registered again.
    if (window_ != 0) return;
    CreateControlWindow();
    if (refresh) Refresh();
    // Registration happens even when window creation failed; the collection's order drives the
    // dialog's hit tests and tab order.
    if (CGenericDialog* d = GetDialog()) d->RegisterControl(this);
}

void CGenericControl::RefreshBoundControls() {
    // Only controls bound to a value refresh; containers override this for their children.
    if (IsValueBound()) Refresh();
}
