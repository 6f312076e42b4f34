/*
 * Implements the control tree of a dialog-style UI on top of a platform window layer. Controls are
 * linked by a parent pointer and a first-child/next-sibling chain, and each node owns its children
 * and the siblings after it. Geometry is kept in units in rect_ and is converted to pixels through
 * the global DPI scales only when a native window is created or moved. Window creation,
 * registration, capture and tooltips all reach the dialog through the parent chain, so they act
 * only once that chain leads to a dialog. ControlWindowProc routes native messages back to the
 * control stored in each window's user data, and containers pass state calls on to their children
 * and lay them out along a direction.
 */
#include "toolkit/generic_control.h"

#include <algorithm>

#include "toolkit/context_menu.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_dialog.h"

// Pixels per unit on each axis; 1.0 leaves conversions unchanged. The helpers below read these on
// every call, so a change affects later conversions but not windows already placed.
float g_DpiScaleX = 1.0f;
float g_DpiScaleY = 1.0f;

namespace {
// Rounds half up for non-negative values: Scale(3, 1.5f) gives 4.5 + 0.5, which truncates to 5.
// Negative values truncate toward zero after the 0.5 is added, so Scale(-3, 1.5f) gives -4.
int Scale(int v, float s) {
    return static_cast<int>(static_cast<double>(static_cast<float>(v) * s) + 0.5);
}
// Example: Unscale(5, 1.5f) gives 3.33 + 0.5, which truncates to 3.
int Unscale(int v, float s) {
    return static_cast<int>(static_cast<double>(static_cast<float>(v) / s) + 0.5);
}
}  // namespace

int ToPixelsX(int units) {
    return Scale(units, g_DpiScaleX);
}
int ToPixelsY(int units) {
    return Scale(units, g_DpiScaleY);
}
int ToUnitsX(int pixels) {
    return Unscale(pixels, g_DpiScaleX);
}
int ToUnitsY(int pixels) {
    return Unscale(pixels, g_DpiScaleY);
}

// Callers below check this for null before every platform call.
platform::WindowSystem* Ui() {
    return platform::WindowSystem::Current();
}

// A negative key state counts as down. With no window system, every key reads as up.
bool IsKeyDown(std::uint32_t vk) {
    return Ui() != nullptr && Ui()->GetKeyState(vk) < 0;
}
bool IsAltKeyDown() {
    return IsKeyDown(platform::VK_MENU);
}
bool IsCtrlKeyDown() {
    return IsKeyDown(platform::VK_CONTROL);
}
bool IsShiftKeyDown() {
    return IsKeyDown(platform::VK_SHIFT);
}

// ---- Construction and the tree ----

CGenericControl::CGenericControl(CGenericContainer* parent, const char16_t* text)
    : text_(text ? text : u""), parent_(parent) {}

CGenericControl::~CGenericControl() {
    // Children and following siblings go with the control: it owns both.
    delete first_child_;
    first_child_ = nullptr;
    delete next_sibling_;
    next_sibling_ = nullptr;
    // Deleting next_sibling_ recursively destroys the whole rest of the chain. Dialog bookkeeping
    // is undone only when there is a parent: the registration, and any mouse capture or shown
    // tooltip that points at this control.
    if (CGenericDialog* d = parent_ ? parent_->GetDialog() : nullptr) {
        d->UnregisterControl(this);
        if (d->GetCapturedControl() == this) d->SetCapturedControl(nullptr);
        if (d->GetTooltipControl() == this) d->HideTooltip();
    }
    DestroyControlWindow();
    SetContextMenuProvider(nullptr);
}

// The control holds one provider reference. The new provider is stored before the old one is
// released.
void CGenericControl::SetContextMenuProvider(CContextMenuProvider* provider) {
    CContextMenuProvider* old = context_menu_provider_;
    context_menu_provider_ = provider;
    if (old != nullptr) old->Release();
}

// client_pixels is turned into units before the provider's menu sees it; without a provider
// nothing happens.
void CGenericControl::ShowContextMenu(Point client_pixels) {
    if (context_menu_provider_ != nullptr)
        ShowProviderMenu(this, context_menu_provider_,
                         {ToUnitsX(client_pixels.x), ToUnitsY(client_pixels.y)});
}

// Appends at the tail, walking at most GetMaxChildren links from the first child. It returns false
// for a null child or when the tail is not reached within those links, and in that case the caller
// still owns child.
bool CGenericControl::AddChild(CGenericControl* child) {
    if (child == nullptr) return false;
    if (first_child_ == nullptr) {
        first_child_ = child;
        return true;
    }
    CGenericControl* node = first_child_;
    for (int links = 0; links < GetMaxChildren(); ++links) {
        if (node->next_sibling_ == nullptr) {
            node->next_sibling_ = child;
            return true;
        }
        node = node->next_sibling_;
    }
    return false;
}

// Takes ownership either way: a child that could not be linked is deleted and nullptr is returned.
// Callers must use the returned pointer, not the one they passed.
CGenericControl* CGenericControl::AddChildOrDelete(CGenericControl* child) {
    if (AddChild(child)) return child;
    delete child;
    return nullptr;
}

// Rejects the insert once the count reaches GetMaxChildren. A null before, or before equal to the
// first child, puts child at the front; a before not found among the children appends child at the
// tail instead of failing.
bool CGenericControl::InsertChildBefore(CGenericControl* before, CGenericControl* child) {
    if (child == nullptr || GetChildCount() >= GetMaxChildren()) return false;
    if (first_child_ == nullptr || before == nullptr || before == first_child_) {
        child->next_sibling_ = first_child_;
        first_child_ = child;
        return true;
    }
    CGenericControl* node = first_child_;
    for (int links = 0; links < GetMaxChildren() && node != nullptr; ++links) {
        if (node->next_sibling_ == before || node->next_sibling_ == nullptr) {
            child->next_sibling_ = node->next_sibling_;
            node->next_sibling_ = child;
            return true;
        }
        node = node->next_sibling_;
    }
    return false;
}

CGenericControl* CGenericControl::InsertChildBeforeOrDelete(CGenericControl* before,
                                                            CGenericControl* child) {
    if (InsertChildBefore(before, child)) return child;
    delete child;
    return nullptr;
}

// Walks the addresses of the links, so removing the first child needs no special case. A negative
// or past-the-end index returns nullptr; otherwise the caller owns the returned node.
CGenericControl* CGenericControl::DetachChild(int index) {
    CGenericControl** link = &first_child_;
    for (int i = 0; *link != nullptr; ++i) {
        if (i == index) {
            CGenericControl* node = *link;
            *link = node->next_sibling_;
            // The link must be cut before any delete, since the destructor deletes next_sibling_
            // and would take every later sibling with it.
            node->next_sibling_ = nullptr;
            return node;
        }
        link = &(*link)->next_sibling_;
    }
    return nullptr;
}

// Returns true only when a child existed at index.
bool CGenericControl::DeleteChild(int index) {
    CGenericControl* child = DetachChild(index);
    delete child;
    return child != nullptr;
}

CGenericControl* CGenericControl::GetChild(int index) const {
    if (index < 0) return nullptr;
    CGenericControl* node = first_child_;
    for (int i = 0; node != nullptr && i < index; ++i) node = node->next_sibling_;
    return node;
}

int CGenericControl::GetChildCount() const {
    int n = 0;
    for (CGenericControl* c = first_child_; c != nullptr; c = c->next_sibling_) ++n;
    return n;
}

// A deferred ancestor defers its whole subtree. SetRect then only stores the rect, and
// LayoutChildren skips such children.
bool CGenericControl::IsMoveDeferred() const {
    return move_deferred_ || (parent_ != nullptr && parent_->IsMoveDeferred());
}

// The control's own handler sees the action first. If there is none, or it returns false, the same
// sender, data and code go to the parent and on up; a control with no parent reports the action as
// handled.
bool CGenericControl::OnControlAction(CGenericControl* sender, void* data, ControlActionCode code) {
    if (action_handler_ != nullptr && action_handler_->OnControlAction(sender, data, code))
        return true;
    if (parent_ != nullptr) return parent_->OnControlAction(sender, data, code);
    return true;
}

// ---- Tree queries ----

CGenericDialog* CGenericControl::GetDialog() {
    // Asks up the parent chain; a control with no parent gets nullptr here.
    return parent_ ? parent_->GetDialog() : nullptr;
}

void* CGenericControl::GetDialogApplication() {
    CGenericDialog* d = GetDialog();
    return d ? d->GetApplication() : nullptr;
}

HWND CGenericControl::GetDialogWindow() const {
    return parent_ ? parent_->GetDialogWindow() : 0;
}

HWND CGenericControl::GetDialogOwnerWindow() const {
    return parent_ ? parent_->GetDialogOwnerWindow() : 0;
}

// Returns the nearest ancestor that has a window, or whatever GetDialog gives when the chain runs
// out. Child windows are created inside this ancestor's window.
CGenericControl* CGenericControl::GetWindowedAncestor() {
    if (parent_ == nullptr) return GetDialog();
    if (parent_->HasWindow()) return parent_;
    return parent_->GetWindowedAncestor();
}

// The colour comes from the nearest ancestor that answers, with draw's black at the root.
COLORREF CGenericControl::GetBackgroundColor(ControlDraw& draw) {
    return parent_ ? parent_->GetBackgroundColor(draw) : draw.GetBlackColor();
}

// Redraw counts as off if it is off here or on any ancestor.
bool CGenericControl::IsRedrawEnabled() const {
    if (!redraw_) return false;
    return parent_ == nullptr || parent_->IsRedrawEnabled();
}

// All four edges count as inside, so a point on the right or bottom edge matches too.
bool CGenericControl::ContainsPoint(Point p) const {
    return p.x >= rect_.left && p.x <= rect_.right && p.y >= rect_.top && p.y <= rect_.bottom;
}

// ---- Geometry and the window side ----

namespace {
// The offset of a control's window inside its windowed ancestor's window, in units.
Point AncestorOffset(CGenericControl* control) {
    CGenericControl* ancestor = control->GetWindowedAncestor();
    // Windows placed directly in the dialog use rect_ as it is. Example: an ancestor at left 100,
    // top 20 and a control at 110, 30 give a window at 10, 10 inside the ancestor.
    if (ancestor == nullptr || ancestor == control->GetDialog()) return {0, 0};
    return {ancestor->GetRect().left, ancestor->GetRect().top};
}
}  // namespace

void CGenericControl::SetRect(const Rect& rect) {
    // rect_ is updated in every case, so a deferred or windowless control still has the new rect
    // when its window is made or moved later.
    rect_ = rect;
    if (IsMoveDeferred() || window_ == 0 || Ui() == nullptr) return;
    platform::WindowSystem& ui = *Ui();
    // A child window is moved relative to its windowed ancestor and in pixels, with no repaint
    // from MoveWindow, then redrawn once. Any other window gets rect's values unconverted and
    // keeps its Z-order.
    if (ui.GetStyle(window_) & platform::WS_CHILD) {
        Point o = AncestorOffset(this);
        Rect r = rect.Offset(-o.x, -o.y);
        ui.MoveWindow(window_, ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.Width()),
                      ToPixelsY(r.Height()), false);
        ui.RedrawWindow(window_, true, true);
    } else {
        ui.SetWindowPos(window_, 0, rect.left, rect.top, rect.Width(), rect.Height(),
                        platform::WindowSystem::SWP_NOZORDER);
    }
}

// Keeps the top-left corner and goes through SetRect, so the window follows.
void CGenericControl::SetSize(int width, int height) {
    Rect r = rect_;
    r.right = r.left + width;
    r.bottom = r.top + height;
    SetRect(r);
}

void CGenericControl::MoveBy(int dx, int dy) {
    SetRect(rect_.Offset(dx, dy));
}

// Turns the target corner into a delta, so MoveBy and SetRect do the work.
void CGenericControl::MoveTo(int x, int y) {
    MoveBy(x - rect_.left, y - rect_.top);
}

// A null text becomes empty, and the window's text follows only when a window exists.
void CGenericControl::SetText(const char16_t* text) {
    text_ = text ? text : u"";
    if (window_ != 0 && Ui()) Ui()->SetWindowText(window_, text_);
}

void CGenericControl::SetTooltipText(const char16_t* text) {
    tooltip_ = text ? text : u"";
    // A tip shown for this control follows the new text.
    if (CGenericDialog* d = parent_ ? GetDialog() : nullptr; d && d->GetTooltipControl() == this)
        d->RefreshTooltip(this);
}

// The size of GetWindowRect placed at 0,0. It comes from the window system when a window exists
// and from rect_ otherwise.
Rect CGenericControl::GetSizeRect() {
    Rect r = GetWindowRect();
    return {0, 0, r.Width(), r.Height()};
}

Rect CGenericControl::GetWindowRect() {
    if (window_ == 0 || Ui() == nullptr) return rect_;
    Rect r;
    Ui()->GetWindowRect(window_, &r);
    return r;
}

// The size comes from the window rect and the corner from origin_, both converted to units. A
// windowless control returns rect_.
Rect CGenericControl::GetClientRect() {
    if (window_ == 0 || Ui() == nullptr) return rect_;
    Rect w;
    Ui()->GetWindowRect(window_, &w);
    return {ToUnitsX(origin_.x), ToUnitsY(origin_.y), ToUnitsX(origin_.x + w.Width()),
            ToUnitsY(origin_.y + w.Height())};
}

// rect_ is converted to pixels and mapped from the dialog window's client area to the screen.
// Without a dialog window, the pixel values come back unmapped.
Rect CGenericControl::GetScreenRect() {
    Point a{ToPixelsX(rect_.left), ToPixelsY(rect_.top)};
    Point b{ToPixelsX(rect_.right), ToPixelsY(rect_.bottom)};
    HWND dlg = GetDialogWindow();
    if (Ui() && dlg) {
        a = Ui()->ClientToScreen(dlg, a);
        b = Ui()->ClientToScreen(dlg, b);
    }
    return {a.x, a.y, b.x, b.y};
}

// Does nothing unless the control needs a window, has none yet, names a class and sits under a
// dialog. With dialog_item_id_ set, the dialog's existing window with that id is adopted;
// otherwise a child window is created in the windowed ancestor's window.
void CGenericControl::CreateControlWindow() {
    const WindowClassSpec* request = GetWindowClass();
    CGenericDialog* dialog = GetDialog();
    if (!NeedsWindow() || window_ != 0 || request == nullptr || Ui() == nullptr ||
        dialog == nullptr)
        return;
    platform::WindowSystem& ui = *Ui();
    if (dialog_item_id_ != 0) {
        window_ = ui.GetDlgItem(dialog->GetDialogWindow(), dialog_item_id_);
    } else {
        CGenericControl* ancestor = GetWindowedAncestor();
        HWND parent_window = ancestor ? ancestor->GetWindowHandle() : 0;
        // A missing ancestor window leaves the control windowless, and a later call can try again.
        if (parent_window == 0) return;
        Point o = AncestorOffset(this);
        Rect r = rect_.Offset(-o.x, -o.y);
        platform::CreateParams p;
        p.ex_style = request->ex_style;
        p.style = platform::WS_CHILD | platform::WS_CLIPSIBLINGS | platform::WS_CLIPCHILDREN |
                  (visible_ ? static_cast<std::uint32_t>(platform::WS_VISIBLE) : 0u) |
                  request->style;
        // Only the values 1 and 2 of native_alignment_ are ORed into the style, as they are.
        if (native_alignment_ == 1 || native_alignment_ == 2)
            p.style |= static_cast<std::uint32_t>(native_alignment_);
        p.class_name = request->class_name;
        p.text = text_;
        // Placed in pixels at once; the next SetRect keeps it there.
        p.rect = {ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.right), ToPixelsY(r.bottom)};
        p.parent = parent_window;
        // The new id is kept in dialog_item_id_. DestroyControlWindow does not clear it, so a
        // later creation goes through GetDlgItem.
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
    // Both paths end here. The user data lets ControlWindowProc find this control, and the
    // previous procedure is kept so messages can be passed on to it.
    ui.SetUserData(window_, reinterpret_cast<platform::LParam>(this));
    original_proc_ = ui.SetWindowProc(window_, &CGenericControl::ControlWindowProc);
    // The style carries no disabled bit, so a control disabled before its window existed is
    // disabled here.
    if (!enabled_) ui.EnableWindow(window_, false);
}

// The user data is cleared before the window is destroyed, so messages that arrive meanwhile fall
// to DefWindowProc. The handles are zeroed even without a window system.
void CGenericControl::DestroyControlWindow() {
    if (window_ == 0) return;
    if (platform::WindowSystem* ui = Ui()) {
        if (second_window_ != 0) ui->DestroyWindow(second_window_);
        ui->SetUserData(window_, 0);
        ui->DestroyWindow(window_);
    }
    second_window_ = 0;
    window_ = 0;
}

// Returns at once when a window exists, so a repeated call neither refreshes nor registers again.
// Registration happens even when no window was made, as for controls that need none.
void CGenericControl::CreateWindows(bool refresh) {
    if (window_ != 0) return;
    CreateControlWindow();
    if (refresh) Refresh();
    if (CGenericDialog* d = GetDialog()) d->RegisterControl(this);
}

// Only controls bound to a value refresh here; containers pass the call to each child.
void CGenericControl::RefreshBoundControls() {
    if (IsValueBound()) Refresh();
}

// ---- State ----

void CGenericControl::Show(bool on) {
    // visible_ is stored first, so a window created later starts with WS_VISIBLE to match. Showing
    // also raises the window to the top without moving or sizing it.
    visible_ = on;
    if (window_ == 0 || Ui() == nullptr) return;
    Ui()->ShowWindow(window_, on ? static_cast<int>(platform::WindowSystem::SW_SHOW)
                                 : static_cast<int>(platform::WindowSystem::SW_HIDE));
    if (on)
        Ui()->SetWindowPos(window_, platform::WindowSystem::HWND_TOP, 0, 0, 0, 0,
                           platform::WindowSystem::SWP_NOMOVE | platform::WindowSystem::SWP_NOSIZE);
}

void CGenericControl::ReapplyVisibility() {
    if (IsVisible()) Show(true);
}

// enabled_ is kept for CreateControlWindow; an existing window is enabled or disabled and then
// redrawn.
void CGenericControl::Enable(bool on) {
    enabled_ = on;
    if (window_ == 0 || Ui() == nullptr) return;
    Ui()->EnableWindow(window_, on);
    Ui()->RedrawWindow(window_, true, false);
}

// Turning redraw back on repaints at once. Turning it off only blocks later Invalidate calls and
// WM_PAINT drawing.
void CGenericControl::SetRedraw(bool on) {
    redraw_ = on;
    if (on && window_ != 0) Invalidate(true, false);
}

// Does nothing while redraw is off here or on any ancestor. update_now forces the paint instead of
// leaving it queued.
void CGenericControl::Invalidate(bool update_now, bool erase) {
    if (window_ == 0 || !IsRedrawEnabled() || Ui() == nullptr) return;
    Ui()->InvalidateRect(window_, nullptr, erase);
    if (update_now) Ui()->UpdateWindow(window_);
}

void CGenericControl::SetResourceCursor(int id) {
    cursor_id_ = id;
    if (Ui()) Ui()->SetCursor(id);
}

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

// Focus is set only while the dialog's window is active, so a control in a background dialog
// cannot take focus.
void CGenericControl::SetFocus() {
    if (window_ == 0 || Ui() == nullptr) return;
    if (Ui()->GetActiveWindow() == GetDialogWindow()) Ui()->SetFocus(window_);
}

// Capture here is the dialog's record of a control, not the window system's capture.
bool CGenericControl::HasCapture() {
    CGenericDialog* d = GetDialog();
    return d != nullptr && d->GetCapturedControl() == this;
}

void CGenericControl::CaptureMouse() {
    if (CGenericDialog* d = GetDialog()) d->SetCapturedControl(this);
}

void CGenericControl::ReleaseMouse() {
    if (CGenericDialog* d = GetDialog()) d->SetCapturedControl(nullptr);
}

// By default a control shows the arrow cursor and reports the cursor as handled.
bool CGenericControl::OnSetCursor(Point) {
    SetArrowCursor();
    return true;
}

// point is in units: it is scaled to pixels, offset by the window rect's left and top, then mapped
// into the window's client area. Example: point 10, 4 at scale 1.5 with left 200, top 100 gives
// 215, 106 before mapping. ShowContextMenu turns the result back into units.
void CGenericControl::OnRightButtonDown(Point point) {
    Rect w = GetWindowRect();
    Point screen{
        static_cast<int>(static_cast<float>(point.x) * g_DpiScaleX + static_cast<float>(w.left)),
        static_cast<int>(static_cast<float>(point.y) * g_DpiScaleY + static_cast<float>(w.top))};
    Point client = window_ && Ui() ? Ui()->ScreenToClient(window_, screen) : screen;
    ShowContextMenu(client);
}

// Returns 0 without a window system; otherwise the monitor nearest to screen.
int CGenericControl::MonitorFromPoint(Point screen) const {
    return Ui() ? Ui()->MonitorFromPoint(screen, platform::WindowSystem::MONITOR_DEFAULTTONEAREST)
                : 0;
}

void CGenericControl::MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                                  bool wrap) {
    // Measures without DPI scaling, so the sizes come back in units.
    WinControlDC::MeasureTextUnscaled(text, font_id, width, height, wrap);
}

// ---- The shared window procedure ----

Point CGenericControl::CursorPointFor(CGenericControl* target) {
    // Returns the cursor in target's client area in units, or a zero point without a window
    // system.
    platform::WindowSystem* ui = Ui();
    if (ui == nullptr) return {};
    return ScreenPointFor(target, ui->GetCursorPos());
}

Point CGenericControl::ScreenPointFor(CGenericControl* target, Point screen) {
    platform::WindowSystem* ui = Ui();
    if (ui == nullptr || target == nullptr) return {};
    // A target without a window is measured against the dialog window instead.
    HWND h = target->GetWindowHandle() ? target->GetWindowHandle() : target->GetDialogWindow();
    Point p = ui->ScreenToClient(h, screen);
    return {ToUnitsX(p.x), ToUnitsY(p.y)};
}

platform::LResult CGenericControl::ControlWindowProc(HWND hwnd, std::uint32_t message,
                                                     platform::WParam wp, platform::LParam lp) {
    platform::WindowSystem* ui = Ui();
    // Messages for a window that no longer exists are dropped with 0.
    if (ui == nullptr || !ui->IsWindow(hwnd)) return 0;
    auto* control = reinterpret_cast<CGenericControl*>(ui->GetUserData(hwnd));
    // No control is attached, as after DestroyControlWindow clears the user data, so default
    // handling applies.
    if (control == nullptr) return ui->DefWindowProc(hwnd, message, wp, lp);
    platform::WndProc original = control->original_proc_;
    auto pass_on = [&]() -> platform::LResult {
        return original ? original(hwnd, message, wp, lp)
                        : ui->DefWindowProc(hwnd, message, wp, lp);
    };
    CGenericDialog* dialog = control->GetDialog();
    // target gets the cursor callback. It is the control holding the dialog's capture, or else
    // whatever the dialog finds under the cursor, which need not be this control.
    CGenericControl* target = nullptr;
    if (dialog != nullptr) {
        target = dialog->GetCapturedControl();
        if (target == nullptr) target = dialog->ControlAtPoint(ui->GetCursorPos());
    }
    switch (message) {
        case platform::WM_SETFOCUS:
            control->OnFocusChanged(true);
            return pass_on();
        case platform::WM_KILLFOCUS: {
            bool into_popup = false;
            if (dialog != nullptr && dialog->GetOpenPopup() != nullptr) {
                HWND popup = dialog->GetOpenPopup()->GetDialogWindow();
                // wp names the window gaining focus. Its parents are walked to see whether it lies
                // in the open popup, stopping at this dialog's window; focus moving into the popup
                // does not count as losing it.
                for (HWND h = static_cast<HWND>(wp); h != 0; h = ui->GetParent(h)) {
                    if (h == popup) {
                        into_popup = true;
                        break;
                    }
                    if (h == dialog->GetDialogWindow()) break;
                }
            }
            if (!into_popup) control->OnFocusChanged(false);
            return pass_on();
        }
        case platform::WM_PAINT: {
            // Only self-painting controls draw here, through a cairo context scaled for DPI. With
            // redraw off, the paint is skipped, but BeginPaint and EndPaint are still paired.
            if (!control->PaintsItself()) return pass_on();
            platform::PaintStruct ps;
            cairo_t* cr = ui->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                WinControlDC draw(control, cr);
                draw.ApplyDpiTransform();
                if (control->IsRedrawEnabled()) control->Paint(draw);
            }
            ui->EndPaint(hwnd, &ps);
            return 0;
        }
        case platform::WM_ERASEBKGND: {
            if (!control->PaintsItself()) return pass_on();
            // wp carries the cairo context. The client rect is moved to 0,0 and filled with the
            // inherited background colour; 1 is returned even when no context came.
            auto* cr = reinterpret_cast<cairo_t*>(wp);
            if (cr != nullptr) {
                WinControlDC draw(control, cr);
                draw.ApplyDpiTransform();
                draw.FillRect(control->GetClientRect().Offset(-control->GetClientRect().left,
                                                              -control->GetClientRect().top),
                              control->GetBackgroundColor(draw));
            }
            return 1;
        }
        case platform::WM_MOUSEMOVE:
            // Hover enter is raised only while nothing holds the window system's capture.
            // TrackMouseLeave is requested on every move so that a leave message follows.
            if (ui->GetCapture() == 0) {
                if (!control->IsHovered()) {
                    control->SetHovered(true);
                    control->OnMouseEnter();
                }
                ui->TrackMouseLeave(hwnd);
            }
            if (target != nullptr) target->OnSetCursor(CursorPointFor(target));
            return pass_on();
        case platform::WM_MOUSELEAVE:
            // The pointer left the control, maybe the whole window: its tip goes with it.
            if (CGenericDialog* d = control->GetDialog(); d && d->GetTooltipControl() == control)
                d->HideTooltip();
            // Leave is likewise held back during capture, and the hover state stays set until a
            // leave arrives without capture.
            if (ui->GetCapture() == 0 && control->IsHovered()) {
                control->SetHovered(false);
                control->OnMouseLeave();
            }
            return pass_on();
        default:
            return pass_on();
    }
}

// ---- Container ----

CGenericContainer::CGenericContainer(CGenericContainer* parent, const char16_t* text)
    : CGenericControl(parent, text) {}

// Uses the same direction codes: 0 down from the top, 3 up from the bottom, 1 right from the left,
// 4 left from the right, and 2 aligned on both axes only. Each child keeps its full layout width
// and height, with nothing shrunk to fit the area. out_bounds switches from moving children to
// returning the union of their rects.
void CGenericContainer::LayoutChildren(const Rect* area_in, int direction, int spacing,
                                       Rect* out_bounds, const std::vector<CGenericControl*>* only,
                                       bool reverse) {
    // Inverted extremes let the first rect set every side; with nothing placed, they stay
    // inverted.
    if (out_bounds != nullptr) *out_bounds = {32767, 32767, -32767, -32767};
    std::vector<CGenericControl*> children;
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        children.push_back(c);
    if (children.empty()) return;
    Rect area = area_in ? *area_in : GetSizeRect();
    bool backwards = direction == 3 || direction == 4;
    if (reverse) backwards = !backwards;
    // Reversing for 3 and 4 keeps the first child topmost or leftmost while packing from the far
    // edge; reverse swaps that.
    if (backwards) std::reverse(children.begin(), children.end());
    const int L = area.left, T = area.top, R = area.right, B = area.bottom;
    int offset = 0;
    for (CGenericControl* child : children) {
        // Deferred controls, children outside only, and align 99 on an aligned axis are skipped
        // and take no room along the main axis.
        if (child->IsMoveDeferred()) continue;
        if (only && std::find(only->begin(), only->end(), child) == only->end()) continue;
        if (child->GetHAlign() == 99 && (direction == 0 || direction == 2 || direction == 3))
            continue;
        if (child->GetVAlign() == 99 && (direction == 1 || direction == 2 || direction == 4))
            continue;
        const int w = child->GetLayoutWidth(), h = child->GetLayoutHeight(), i = child->GetInset();
        Rect r = area;
        auto align = [&](int a, int lo, int hi, int size, int margin_lo, int margin_hi, int* out_lo,
                         int* out_hi) {
            // Code 0 stretches over the span less the inset, 1 sits at the low edge after inset
            // and margin, and 2 sits at the high edge. Code 3 centres with no inset or margin, 4
            // stretches within inset and margins, and any other code takes the whole span. Example
            // for 3: span 0 to 100 and size 30 give 35 to 65.
            switch (a) {
                case 0:
                    *out_lo = lo + i;
                    *out_hi = hi - i;
                    break;
                case 1:
                    *out_lo = lo + i + margin_lo;
                    *out_hi = *out_lo + size;
                    break;
                case 2:
                    *out_hi = hi - (i + margin_hi);
                    *out_lo = *out_hi - size;
                    break;
                case 3:
                    *out_lo = lo + (hi - lo - size) / 2;
                    *out_hi = *out_lo + size;
                    break;
                case 4:
                    *out_lo = lo + i + margin_lo;
                    *out_hi = hi - (i + margin_hi);
                    break;
                default:
                    *out_lo = lo;
                    *out_hi = hi;
            }
        };
        if (direction == 0 || direction == 2 || direction == 3)
            align(child->GetHAlign(), L, R, w, child->GetLeftMargin(), child->GetRightMargin(),
                  &r.left, &r.right);
        if (direction == 1 || direction == 2 || direction == 4)
            align(child->GetVAlign(), T, B, h, child->GetTopMargin(), child->GetBottomMargin(),
                  &r.top, &r.bottom);
        // The main axis comes from offset, which grows by each placed child's size plus spacing;
        // direction 2 keeps the aligned rect.
        switch (direction) {
            case 0:
                r.top = T + offset;
                r.bottom = r.top + h;
                offset += h + spacing;
                break;
            case 3:
                r.bottom = B - offset;
                r.top = r.bottom - h;
                offset += h + spacing;
                break;
            case 1:
                r.left = L + offset;
                r.right = r.left + w;
                offset += w + spacing;
                break;
            case 4:
                r.right = R - offset;
                r.left = r.right - w;
                offset += w + spacing;
                break;
            default:
                break;
        }
        // A measure only widens the bounds. A layout moves the child through SetRect, which only
        // stores the rect while the child is deferred.
        if (out_bounds != nullptr) {
            out_bounds->left = std::min(out_bounds->left, r.left);
            out_bounds->top = std::min(out_bounds->top, r.top);
            out_bounds->right = std::max(out_bounds->right, r.right);
            out_bounds->bottom = std::max(out_bounds->bottom, r.bottom);
        } else {
            child->SetRect(r);
        }
    }
}

void CGenericContainer::EnableChildren(bool on) {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Enable(on);
}

// Children get their windows first, then the container's positive update code, then the container
// re-registers unless it is the dialog.
void CGenericContainer::CreateWindows(bool refresh) {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->CreateWindows(refresh);
    if (GetUpdateCode() > 0)
        for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            c->SetUpdateCode(GetUpdateCode());
    if (CGenericDialog* d = GetDialog(); d != nullptr && d != this) {
        d->UnregisterControl(this);
        d->RegisterControl(this);
    }
}

void CGenericContainer::Refresh() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Refresh();
}

void CGenericContainer::RefreshBoundControls() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->RefreshBoundControls();
}

void CGenericContainer::Show(bool on) {
    CGenericControl::Show(on);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling()) c->Show(on);
}

// Uses the base Show, not this class's, so each child reapplies its own visibility.
void CGenericContainer::ReapplyVisibility() {
    if (!IsVisible()) return;
    CGenericControl::Show(true);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->ReapplyVisibility();
}

void CGenericContainer::Enable(bool on) {
    CGenericControl::Enable(on);
    EnableChildren(on);
}

void CGenericContainer::SetRedraw(bool on) {
    CGenericControl::SetRedraw(on);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->SetRedraw(on);
}

// Children repaint without erasing; only the container's own call passes erase on.
void CGenericContainer::Invalidate(bool update_now, bool erase) {
    CGenericControl::Invalidate(update_now, erase);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->Invalidate(update_now, false);
}

// Each flag in the subtree is cleared, since IsMoveDeferred also reads a child's own flag.
void CGenericContainer::ClearMoveDeferred() {
    SetMoveDeferred(false);
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->ClearMoveDeferred();
}

void CGenericContainer::NotifyReset() {
    for (CGenericControl* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        c->NotifyReset();
}
