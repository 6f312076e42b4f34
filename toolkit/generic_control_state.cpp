// The control's state: shown, enabled, redrawn, its cursor, focus and mouse capture, the
// context menu on a right click, and measuring text.
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_control.h"
#include "toolkit/generic_dialog.h"

// ---- State ----

void CGenericControl::Show(bool on) {
    // The flag is kept even without a window, so CreateControlWindow can apply it later through
    // WS_VISIBLE.
    visible_ = on;
    if (window_ == 0 || Ui() == nullptr) return;
    Ui()->ShowWindow(window_, on ? static_cast<int>(platform::WindowSystem::SW_SHOW)
                                 : static_cast<int>(platform::WindowSystem::SW_HIDE));
    // A shown window is also raised to the top of its siblings' order, without being moved or
    // sized.
    if (on)
        Ui()->SetWindowPos(window_, platform::WindowSystem::HWND_TOP, 0, 0, 0, 0,
                           platform::WindowSystem::SWP_NOMOVE | platform::WindowSystem::SWP_NOSIZE);
}

void CGenericControl::ReapplyVisibility() {
    // Only a control that is meant to be visible is shown again; a hidden one stays hidden.
    if (IsVisible()) Show(true);
}

void CGenericControl::Enable(bool on) {
    // Whether the focus has to move is decided before the flag changes, since it needs the control
    // to have been enabled and focused.
    const bool handOn = !on && enabled_ && HasFocus();
    enabled_ = on;
    if (window_ == 0 || Ui() == nullptr) return;
    Ui()->EnableWindow(window_, on);
    Ui()->RedrawWindow(window_, true, false);
    // A disabled control takes no keys: the focus goes on to the next stop that can take it,
    // shown there, rather than nowhere (where Enter would close the dialog with its default).
    if (CGenericDialog* dialog = handOn ? GetDialog() : nullptr;
        dialog != nullptr && dialog != this)
        dialog->FocusStopAfter(this, false);
}

void CGenericControl::SetRedraw(bool on) {
    redraw_ = on;
    // Turning redraw back on repaints at once; turning it off only stops later Invalidate calls
    // from doing anything.
    if (on && window_ != 0) Invalidate(true, false);
}

void CGenericControl::Invalidate(bool update_now, bool erase) {
    if (window_ == 0 || !IsRedrawEnabled() || Ui() == nullptr) return;
    Ui()->InvalidateRect(window_, nullptr, erase);
    if (update_now) Ui()->UpdateWindow(window_);
}

void CGenericControl::SetResourceCursor(int id) {
    // The id is remembered for GetCursorId even when there is no window system.
    cursor_id_ = id;
    if (Ui()) Ui()->SetCursor(id);
}

// The stock cursors below leave the remembered cursor id unchanged.
void CGenericControl::SetArrowCursor() {
    if (Ui()) Ui()->SetCursor(platform::IDC_ARROW);
}
void CGenericControl::SetWaitCursor() {
    if (Ui()) Ui()->SetCursor(platform::IDC_WAIT);
}
void CGenericControl::SetTextCursor() {
    if (Ui()) Ui()->SetCursor(platform::IDC_IBEAM);
}

bool CGenericControl::HasFocus() const {
    return window_ != 0 && Ui() != nullptr && Ui()->GetFocus() == window_;
}

void CGenericControl::SetFocus() {
    if (window_ == 0 || Ui() == nullptr) return;
    // The focus moves only while the control's dialog window is the active one, so a dialog in the
    // background does not take it.
    if (Ui()->GetActiveWindow() == GetDialogWindow()) Ui()->SetFocus(window_);
}

bool CGenericControl::HasCapture() {
    // Capture here is the dialog's own record of a control, not the window system's mouse capture.
    CGenericDialog* d = GetDialog();
    return d != nullptr && d->GetCapturedControl() == this;
}

void CGenericControl::CaptureMouse() {
    if (CGenericDialog* d = GetDialog()) d->SetCapturedControl(this);
}

void CGenericControl::ReleaseMouse() {
    if (CGenericDialog* d = GetDialog()) d->SetCapturedControl(nullptr);
}

bool CGenericControl::OnSetCursor(Point) {
    SetArrowCursor();
    return true;
}

// The unit point is scaled to pixels and offset by the window rectangle to a screen point, then
// made relative to the control's own window when it has one; e.g. point 10,4 at scale 1.5 in a
// window at 200,100 gives screen 215,106.
void CGenericControl::OnRightButtonDown(Point point) {
    Rect w = GetWindowRect();
    Point screen{
        static_cast<int>(static_cast<float>(point.x) * g_DpiScaleX + static_cast<float>(w.left)),
        static_cast<int>(static_cast<float>(point.y) * g_DpiScaleY + static_cast<float>(w.top))};
    Point client = window_ && Ui() ? Ui()->ScreenToClient(window_, screen) : screen;
    ShowContextMenu(client);
}

int CGenericControl::MonitorFromPoint(Point screen) const {
    // The nearest monitor is taken when the point lies on none; without a window system the result
    // is 0.
    return Ui() ? Ui()->MonitorFromPoint(screen, platform::WindowSystem::MONITOR_DEFAULTTONEAREST)
                : 0;
}

void CGenericControl::MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                                  bool wrap) {
    WinControlDC::MeasureTextUnscaled(text, font_id, width, height, wrap);
}
