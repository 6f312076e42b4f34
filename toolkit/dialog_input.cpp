// The dialog's input: the modal loop's routing of mouse and keys to controls (sizing grip,
// capture, hover, tooltips, wheel, shortcuts) and the dialog procedure.
#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/text/utf.h"
#include "platform/ui/standard_controls.h"
#include "toolkit/buttons.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_dialog.h"
#include "toolkit/param_group.h"
#include "toolkit/toolkit_sources.h"

using platform::Msg;
using platform::WindowSystem;

// ---- The modal loop's routing ----

namespace {

// Both plain and system key messages count, so keys pressed with Alt take the same routes as plain
// ones.
bool IsKeyDownMessage(std::uint32_t m) {
    return m == platform::WM_KEYDOWN || m == platform::WM_SYSKEYDOWN;
}
bool IsKeyUpMessage(std::uint32_t m) {
    return m == platform::WM_KEYUP || m == platform::WM_SYSKEYUP;
}

// WindowTakesEnter needs both bits set, while IsTextBoxTakingEnter accepts either one.
constexpr std::uint32_t kTakesEnter = platform::ES_MULTILINE | platform::ES_WANTRETURN;

// A control whose window-class record is an edit box with a style bit that takes Enter (every
// text box has ES_WANTRETURN).
bool IsTextBoxTakingEnter(const CGenericControl* c) {
    // Uses the control's class record, not a live window. A null control or a missing record gives
    // false.
    const WindowClassSpec* windowClass = c != nullptr ? c->GetWindowClass() : nullptr;
    return windowClass != nullptr && std::u16string_view(windowClass->class_name) == u"EDIT" &&
           (windowClass->style & kTakesEnter) != 0;
}

// Whether the dialog manager gives Enter to the focused window instead of choosing the default
// command: only a multi-line edit box that asks for Enter takes it as a line break.
bool WindowTakesEnter(WindowSystem* ui, HWND h) {
    // Reads the live window's class and style, and a zero handle never takes Enter. A single-line
    // edit with only ES_WANTRETURN does not take Enter here, unlike in IsTextBoxTakingEnter.
    return h != 0 && ui->GetClassName(h) == u"EDIT" &&
           (ui->GetStyle(h) & kTakesEnter) == kTakesEnter;
}

}  // namespace

// Handles dragging of the 18-unit square at the bottom-right of the window rectangle. A press
// there starts the drag and captures the mouse, each move resizes by the pointer's travel, and the
// release ends it. True means the message was used, and the caller stops routing it.
bool CGenericDialog::HandleSizingGrip(const Msg& msg) {
    WindowSystem* ui = Ui();
    if (!resizable_ || dialog_window_ == 0 || ui == nullptr) return false;
    Rect w;
    ui->GetWindowRect(dialog_window_, &w);
    Point p = msg.pt;
    // Screen coordinates: with the window's right edge at 500, x from 483 to 500 is inside the
    // grip.
    bool in_grip = p.x > w.right - 18 && p.x <= w.right && p.y > w.bottom - 18 && p.y <= w.bottom;
    switch (msg.message) {
        case platform::WM_MOUSEMOVE:
            if (!grip_dragging_) {
                if (in_grip && !IsMaximized()) {
                    ui->SetCursor(platform::IDC_SIZENWSE);
                    return true;
                }
                return false;
            } else {
                Rect r = w;
                r.right += p.x - grip_last_.x;
                r.bottom += p.y - grip_last_.y;
                // The new rectangle goes through WM_SIZING before the window is moved, so the
                // dialog can adjust it. The owner then paints its pending updates at once.
                ui->SendMessage(dialog_window_, platform::WM_SIZING, 8,
                                reinterpret_cast<platform::LParam>(&r));
                ui->SetWindowPos(dialog_window_, 0, r.left, r.top, r.Width(), r.Height(),
                                 WindowSystem::SWP_NOZORDER);
                if (owner_window_) ui->UpdateWindow(owner_window_);
                Rect got;
                ui->GetWindowRect(dialog_window_, &got);
                // The anchor lags by whatever size the window refused. If 40 more units were asked
                // and only 30 granted, the anchor sits 10 behind the pointer. The window then
                // keeps its size until the pointer moves back those 10 units.
                grip_last_ = {p.x - (r.Width() - got.Width()), p.y - (r.Height() - got.Height())};
                ui->SetCursor(platform::IDC_SIZENWSE);
                return true;
            }
        case platform::WM_LBUTTONDOWN:
            if (in_grip && !IsMaximized()) {
                grip_last_ = p;
                grip_dragging_ = true;
                ui->SetCapture(dialog_window_);
                ui->SetCursor(platform::IDC_SIZENWSE);
                return true;
            }
            return false;
        case platform::WM_LBUTTONUP:
            if (grip_dragging_) {
                // Capture is released only for a drag that this code started.
                grip_dragging_ = false;
                ui->ReleaseCapture();
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool CGenericDialog::PressGoesOn(const Msg& msg, CGenericControl* focused,
                                 CGenericControl* target) {
    // Cleared on every call, so an old refusal never swallows a later release.
    press_held_back_ = false;
    if (focused == nullptr || focused == target) return true;
    // A press in the focused control's own window (an edit field, which takes its clicks there).
    WindowSystem* ui = Ui();
    const HWND own = focused->GetWindowHandle();
    // Walks from the pressed window up through its child-window parents. A press in the focused
    // control's window or any descendant of it goes on.
    for (HWND h = msg.hwnd; own != 0 && h != 0 && ui != nullptr;
         h = ui->GetStyle(h) & platform::WS_CHILD ? ui->GetParent(h) : 0)
        if (h == own) return true;
    // When the focused control refuses, the press is held back, and the matching button-up is
    // swallowed too.
    if (focused->OnPressElsewhere(target, msg.pt)) return true;
    press_held_back_ = true;
    return false;
}

bool CGenericDialog::RouteModalMessage(const Msg& msg, bool* consumed) {
    WindowSystem* ui = Ui();
    *consumed = false;
    // The dialog the message belongs to.
    CGenericDialog* D = this;
    // Walks up to the first pop-up window, whose user data names its dialog. An unknown or closed
    // dialog leaves D as this one.
    for (HWND h = msg.hwnd; h != 0; h = ui->GetParent(h)) {
        if (ui->GetStyle(h) & platform::WS_POPUP) {
            auto* d = reinterpret_cast<CGenericDialog*>(ui->GetUserData(h));
            if (d == this || (d != nullptr && g_OpenDialogList.IsOpenDialog(d))) D = d;
            break;
        }
    }
    // Codes another loop handed to the procedure are taken up now that this loop runs again.
    if (!D->codes_from_other_loops_.empty() && g_OpenDialogList.IsOpenDialog(D)) {
        // The set is emptied before the codes run, so codes added meanwhile wait for the next
        // pass. Each code is skipped once D has closed.
        const std::set<unsigned> codes = std::exchange(D->codes_from_other_loops_, {});
        for (unsigned code : codes)
            if (g_OpenDialogList.IsOpenDialog(D)) D->OnUserCode(code);
    }
    // WM_USER carries its code in wParam. It is always consumed, even when D has already closed.
    if (msg.message == platform::WM_USER) {
        if (g_OpenDialogList.IsOpenDialog(D)) D->OnUserCode(static_cast<unsigned>(msg.wParam));
        *consumed = true;
        return true;
    }
    CGenericControl* focused = D->GetFocusedControl();
    // During a press, the captured control gets every message; otherwise the control under the
    // message's point does.
    CGenericControl* target = D->GetCapturedControl();
    if (target == nullptr) target = D->ControlAtPoint(msg.pt);
    const std::uint32_t m = msg.message;
    // A mouse message is handled where the pointer was when it came: a busy window reads the
    // events queued behind it at the same time, and the pointer has moved on by then (a drag's
    // last motion would otherwise land where the pointer went after the release).
    const bool mouse = m >= platform::WM_MOUSEMOVE && m <= platform::WM_MOUSEHWHEEL;
    Point point = target == nullptr ? Point{}
                  : mouse           ? ScreenPointFor(target, msg.pt)
                                    : CursorPointFor(target);
    // For key messages wParam is the virtual key. Everything that uses key is gated on a key
    // message, except the Alt and Tab checks, which test the message type themselves.
    const auto key = static_cast<std::uint32_t>(msg.wParam);
    bool handled = false;

    // Alt press and release are reported even when a later step consumes the key.
    if (m == platform::WM_SYSKEYDOWN && key == platform::VK_MENU) OnAltKeyDown();
    if (m == platform::WM_SYSKEYUP && key == platform::VK_MENU) OnAltKeyUp();

    if (IsKeyDownMessage(m)) {
        // Tab always moves the focus, backwards with Shift, before any control sees it.
        if (key == platform::VK_TAB) {
            FocusNextTabStop(IsShiftKeyDown());
            *consumed = true;
            return true;
        }
        // In a modeless dialog, Enter and Escape go only to the focused control and the dialog,
        // never to the default dispatch below. An Enter nobody took is dispatched to a text box so
        // the box receives it.
        if ((key == platform::VK_RETURN || key == platform::VK_ESCAPE) && D->IsModeless()) {
            handled = (focused && focused->OnKeyDown(key)) || D->OnKeyDown(key);
            // A text box gets its Enter as a line break unless a shortcut takes it.
            if (!handled && key == platform::VK_RETURN && IsTextBoxTakingEnter(focused) &&
                !OnShortcutKey(IsCtrlKeyDown(), IsShiftKeyDown(), IsAltKeyDown(), key)) {
                ui->DispatchMessage(msg);
                return false;
            }
            *consumed = true;
            return true;
        }
        // The target refreshes its cursor when Space, Ctrl or Alt is pressed or released.
        if (target &&
            (key == platform::VK_SPACE || key == platform::VK_CONTROL || key == platform::VK_MENU))
            target->OnSetCursor(point);
        // The key is offered to the focused control, then the dialog, then the shortcuts; the
        // first that returns true stops the rest.
        handled = (focused && focused->OnKeyDown(key)) || D->OnKeyDown(key) ||
                  OnShortcutKey(IsCtrlKeyDown(), IsShiftKeyDown(), IsAltKeyDown(), key);
        if (handled) {
            *consumed = true;
            return true;
        }
    } else if (IsKeyUpMessage(m)) {
        if (target &&
            (key == platform::VK_SPACE || key == platform::VK_CONTROL || key == platform::VK_MENU))
            target->OnSetCursor(point);
        handled = (focused && focused->OnKeyUp(key)) || D->OnKeyUp(key);
        if (handled) {
            *consumed = true;
            return true;
        }
    } else if (m == platform::WM_MOUSEMOVE) {
        // Only this dialog's own grip is handled; a move belonging to another open dialog skips
        // it.
        if (D == this && HandleSizingGrip(msg)) {
            *consumed = true;
            return true;
        }
        D->UpdateTooltip(target);
        if (target) {
            // Between press and release, the captured control gets drags; otherwise the control
            // under the pointer gets plain moves.
            if (target == D->GetCapturedControl()) {
                target->OnMouseDrag(point);
            } else {
                target->OnMouseMove(point);
            }
            target->OnSetCursor(point);
        }
    } else if (m == platform::WM_LBUTTONDOWN) {
        if (D == this && HandleSizingGrip(msg)) {
            *consumed = true;
            return true;
        }
        // The tooltip hides on any press, whether the press then goes on or not.
        D->HideTooltip();
        if (!D->PressGoesOn(msg, focused, target)) {
            *consumed = true;
            return true;
        }
        if (target) {
            // The target keeps the mouse through the dialog window's capture until the button-up.
            // OnLeftButtonDown gets the point by address, and OnSetCursor then gets the value as
            // it was left.
            D->SetCapturedControl(target);
            target->OnLeftButtonDown(&point);
            if (D->GetDialogWindow()) ui->SetCapture(D->GetDialogWindow());
            target->OnSetCursor(point);
        }
    } else if (m == platform::WM_LBUTTONUP) {
        if (D == this && HandleSizingGrip(msg)) {
            *consumed = true;
            return true;
        }
        // The release of a held-back press is swallowed, and the flag is cleared in the same step.
        if (std::exchange(D->press_held_back_, false)) {
            *consumed = true;
            return true;
        }
        // Capture ends before OnLeftButtonUp runs, so the target is no longer the captured control
        // during its own release.
        if (D->GetCapturedControl() != nullptr) {
            if (ui->GetCapture() == D->GetDialogWindow()) ui->ReleaseCapture();
            D->SetCapturedControl(nullptr);
        }
        if (target) {
            target->OnLeftButtonUp(point);
            // When the released target has the focus but is not a tab stop, SetFocus is called.
            // This is skipped when the release closed the dialog.
            if (g_OpenDialogList.IsOpenDialog(D) && target->HasFocus() && !target->IsTabStop())
                SetFocus();
            target->OnSetCursor(point);
        }
    } else if (m == platform::WM_LBUTTONDBLCLK) {
        // A double click captures like a press but calls OnDoubleClick instead of
        // OnLeftButtonDown, and sets no cursor.
        if (!D->PressGoesOn(msg, focused, target)) {
            *consumed = true;
            return true;
        }
        if (target) {
            D->SetCapturedControl(target);
            target->OnDoubleClick(point);
            if (D->GetDialogWindow()) ui->SetCapture(D->GetDialogWindow());
        }
    } else if (m == platform::WM_RBUTTONDOWN || m == platform::WM_RBUTTONUP) {
        // A right-button press or release first cancels any left-button capture.
        if (D->GetCapturedControl() != nullptr) {
            if (ui->GetCapture() == D->GetDialogWindow()) ui->ReleaseCapture();
            D->SetCapturedControl(nullptr);
        }
        if (target) {
            if (m == platform::WM_RBUTTONDOWN) {
                target->OnRightButtonDown(point);
            } else {
                target->OnRightButtonUp(point);
            }
        }
    } else if (m == platform::WM_MOUSEWHEEL) {
        // The high word of wParam is the signed wheel delta. Dividing by WHEEL_DELTA counts whole
        // notches and truncates toward zero, so less than one notch gives 0 steps.
        int steps = static_cast<std::int16_t>((msg.wParam >> 16) & 0xFFFF) / platform::WHEEL_DELTA;
        CGenericControl* receiver = nullptr;
        // The control under the pointer gets the wheel unless it is value-bound. Otherwise only a
        // value-bound focused control gets it, and nobody does when neither applies.
        if (target && !target->IsValueBound()) {
            receiver = target;
        } else if (focused && focused->IsValueBound()) {
            receiver = focused;
        }
        if (receiver) receiver->OnMouseWheel(point, steps);
    }

    // Default dispatch: Escape that no control took cancels a modal dialog, whatever has the
    // focus (a text box too); Enter chooses the default command unless a multi-line text box
    // takes it as a line break.
    if (g_OpenDialogList.IsOpenDialog(D) && !D->IsModeless() && IsKeyDownMessage(m) &&
        key == platform::VK_ESCAPE) {
        D->CancelAndClose();
        *consumed = true;
        return true;
    }
    // Enter reaching this point comes only from a modal dialog. It is sent as IDOK to D's window
    // unless the window the message came from takes Enter itself.
    if (g_OpenDialogList.IsOpenDialog(D) && IsKeyDownMessage(m) && key == platform::VK_RETURN &&
        D->GetDialogWindow() && !WindowTakesEnter(ui, msg.hwnd)) {
        ui->SendMessage(D->GetDialogWindow(), platform::WM_COMMAND, platform::IDOK, 0);
        *consumed = true;
        return true;
    }
    // Everything not consumed above reaches the window system, including mouse messages after
    // their control handlers ran.
    ui->DispatchMessage(msg);
    return false;
}

// ---- The dialog procedure ----

platform::LResult CGenericDialog::DialogProc(HWND hwnd, std::uint32_t message, platform::WParam wp,
                                             platform::LParam lp) {
    // Finds the dialog through the window's user data, and messages to a window without one get
    // default handling. WM_INITDIALOG instead carries the dialog in lParam.
    WindowSystem* ui = Ui();
    if (ui == nullptr) return 0;
    auto* dialog = reinterpret_cast<CGenericDialog*>(ui->GetUserData(hwnd));
    if (message == platform::WM_INITDIALOG) {
        auto* d = reinterpret_cast<CGenericDialog*>(lp);
        if (d != nullptr) d->InitDialogWindow(hwnd);
        return 0;
    }
    if (dialog == nullptr) return ui->DefWindowProc(hwnd, message, wp, lp);
    switch (message) {
        case platform::WM_MOVE:
            // A move first deactivates any open pop-up.
            if (dialog->open_popup_) dialog->open_popup_->OnActivate(false);
            dialog->OnMove();
            return 1;
        case platform::WM_SIZE:
            // Width and height are the low and high words of lParam, masked back to unsigned 16
            // bits.
            dialog->OnSize(platform::LoWordSigned(lp) & 0xFFFF,
                           platform::HiWordSigned(lp) & 0xFFFF);
            return 0;
        case platform::WM_ACTIVATE: {
            bool active = (wp & 0xFFFF) != 0;
            // Activation re-enables the children; deactivation hides the tooltip.
            if (active) dialog->EnableChildren(true);
            if (!active) dialog->HideTooltip();
            dialog->OnActivate(active);
            return 0;
        }
        case platform::WM_USER:
            // A user code that another loop (a message box's, a menu's) dispatched: the dialog's
            // own loop takes its codes before they reach the procedure. Kept for when that loop
            // runs again, so that nothing posted to the dialog is lost under a message.
            dialog->codes_from_other_loops_.insert(static_cast<unsigned>(wp));
            return 0;
        case platform::WM_ENABLE:
            // Enabled again when a message over it closes: the codes kept meanwhile are posted
            // again, so that they reach the dialog's own loop at once.
            if (wp != 0)
                for (unsigned code : std::exchange(dialog->codes_from_other_loops_, {}))
                    dialog->PostUserCode(code);
            return ui->DefWindowProc(hwnd, message, wp, lp);
        case platform::WM_CLOSE:
            // Closing goes through OnCancel(true). When it is allowed, the window and the dialog
            // are unlinked before destruction, so later messages to the window find no dialog.
            if (dialog->OnCancel(true)) {
                ui->SetUserData(hwnd, 0);
                dialog->dialog_window_ = 0;
                dialog->SetWindowHandle(0);
                ui->DestroyWindow(hwnd);
            }
            return 0;
        case platform::WM_ERASEBKGND: {
            dialog->RefreshMonitorProfiles(false);
            // wParam carries the drawing context. 1 is returned whether or not anything was
            // painted.
            auto* cr = reinterpret_cast<cairo_t*>(wp);
            if (cr != nullptr && dialog->ErasesBackground()) {
                WinControlDC draw(dialog, cr);
                draw.ApplyDpiTransform();
                draw.FillRect(dialog->GetSizeRect(), dialog->GetBackgroundColor(draw));
            }
            return 1;
        }
        case platform::WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<platform::MinMaxInfo*>(lp);
            Rect w, c;
            ui->GetWindowRect(hwnd, &w);
            ui->GetClientRect(hwnd, &c);
            if (mm) {
                // The minimum tracking size is the dialog's minimum client size plus the frame. A
                // 300-wide client in a 316-wide window with min_width_ 200 gives 216.
                mm->min_track.x = dialog->min_width_ + (w.Width() - c.Width());
                mm->min_track.y = dialog->min_height_ + (w.Height() - c.Height());
            }
            return 0;
        }
        case platform::WM_COMMAND: {
            int id = static_cast<int>(wp & 0xFFFF);
            // Only commands with a zero high word in wParam are handled; anything else returns 1
            // at once.
            if (((wp >> 16) & 0xFFFF) != 0) return 1;
            switch (id) {
                case platform::IDOK:
                case platform::IDCANCEL: {
                    // OK and Cancel end the dialog only when their handler allows it.
                    bool allowed = id == platform::IDOK ? dialog->OnOK() : dialog->OnCancel(false);
                    if (allowed) dialog->EndWithResult(id);
                    return 1;
                }
                case 3:
                    dialog->OnCommand3();
                    return 0;
                case 4:
                    dialog->OnCommand4();
                    return 0;
                case 5:
                    dialog->OnCommand5();
                    return 0;
                case 6:
                    dialog->OnCommand6();
                    return 0;
                case 7:
                    dialog->OnCommand7();
                    return 0;
                default:
                    return 1;
            }
        }
        case platform::WM_LBUTTONDOWN:
            // A click on the dialog window itself is reported to the focused control.
            if (CGenericControl* f = dialog->GetFocusedControl()) f->OnDialogClicked();
            return 0;
        case platform::WM_NCACTIVATE:
            return 1;
        default:
            break;
    }
    // Modeless dialogs get keys through this procedure. Tab and the focused-then-dialog order work
    // as in the modal loop, but there are no shortcuts or default commands.
    if (dialog->IsModeless()) {
        if (IsKeyDownMessage(message)) {
            auto key = static_cast<std::uint32_t>(wp);
            if (key == platform::VK_TAB) {
                dialog->FocusNextTabStop(IsShiftKeyDown());
                return 1;
            }
            CGenericControl* focused = dialog->GetFocusedControl();
            return ((focused && focused->OnKeyDown(key)) || dialog->OnKeyDown(key)) ? 1 : 0;
        }
        if (IsKeyUpMessage(message)) {
            auto key = static_cast<std::uint32_t>(wp);
            CGenericControl* focused = dialog->GetFocusedControl();
            return ((focused && focused->OnKeyUp(key)) || dialog->OnKeyUp(key)) ? 1 : 0;
        }
    }
    return ui->DefWindowProc(hwnd, message, wp, lp);
}
