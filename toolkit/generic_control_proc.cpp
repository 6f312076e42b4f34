// The window procedure shared by the controls' windows: focus, painting, erasing, hover and
// leave, passing everything else to the window's own procedure.
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/generic_control.h"
#include "toolkit/generic_dialog.h"

// ---- The shared window procedure ----

Point CGenericControl::CursorPointFor(CGenericControl* target) {
    // With no window system the result is the point 0,0; otherwise the cursor's screen position is
    // converted by ScreenPointFor.
    platform::WindowSystem* ui = Ui();
    if (ui == nullptr) return {};
    return ScreenPointFor(target, ui->GetCursorPos());
}

Point CGenericControl::ScreenPointFor(CGenericControl* target, Point screen) {
    platform::WindowSystem* ui = Ui();
    // A null target also gives 0,0, so callers need not check the control first.
    if (ui == nullptr || target == nullptr) return {};
    // A control drawn in an ancestor's window has no handle of its own, so the dialog's window
    // supplies the client coordinates; the client pixels are then turned back into units.
    HWND h = target->GetWindowHandle() ? target->GetWindowHandle() : target->GetDialogWindow();
    Point p = ui->ScreenToClient(h, screen);
    return {ToUnitsX(p.x), ToUnitsY(p.y)};
}

platform::LResult CGenericControl::ControlWindowProc(HWND hwnd, std::uint32_t message,
                                                     platform::WParam wp, platform::LParam lp) {
    platform::WindowSystem* ui = Ui();
    // A message for a window that no longer exists is dropped with 0.
    if (ui == nullptr || !ui->IsWindow(hwnd)) return 0;
    // CreateControlWindow stores the control as the window's user data, and destruction clears it
    // first, so a window without it falls to the default procedure.
    auto* control = reinterpret_cast<CGenericControl*>(ui->GetUserData(hwnd));
    if (control == nullptr) return ui->DefWindowProc(hwnd, message, wp, lp);
    // The procedure the window had before subclassing is copied here so that every branch can
    // forward to it; without one the default procedure takes the message.
    platform::WndProc original = control->original_proc_;
    auto pass_on = [&]() -> platform::LResult {
        return original ? original(hwnd, message, wp, lp)
                        : ui->DefWindowProc(hwnd, message, wp, lp);
    };
    // The cursor target is the control holding the dialog's mouse capture, or else the one under
    // the cursor, and may differ from the control whose window got the message.
    CGenericDialog* dialog = control->GetDialog();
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
            // Focus moving into the dialog's open popup does not count as a loss: the new focus
            // window's parent chain is walked until the popup is met or the walk reaches the
            // dialog window and stops.
            if (dialog != nullptr && dialog->GetOpenPopup() != nullptr) {
                HWND popup = dialog->GetOpenPopup()->GetDialogWindow();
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
            // Controls that do not paint themselves keep their native painting and erasing.
            if (!control->PaintsItself()) return pass_on();
            platform::PaintStruct ps;
            // EndPaint runs even when no cairo context comes back, so every BeginPaint is paired;
            // ApplyDpiTransform lets Paint draw in units.
            cairo_t* cr = ui->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                WinControlDC draw(control, cr);
                draw.ApplyDpiTransform();
                // With redraw off the paint cycle still completes, so the region is validated
                // without anything being drawn.
                if (control->IsRedrawEnabled()) control->Paint(draw);
            }
            ui->EndPaint(hwnd, &ps);
            return 0;
        }
        case platform::WM_ERASEBKGND: {
            if (!control->PaintsItself()) return pass_on();
            // For erasing, wp carries the cairo context, not a device handle.
            auto* cr = reinterpret_cast<cairo_t*>(wp);
            if (cr != nullptr) {
                WinControlDC draw(control, cr);
                draw.ApplyDpiTransform();
                // The client rectangle is shifted to begin at 0,0 so the fill covers the whole
                // window in its own coordinates; returning 1 reports the background as erased.
                draw.FillRect(control->GetClientRect().Offset(-control->GetClientRect().left,
                                                              -control->GetClientRect().top),
                              control->GetBackgroundColor(draw));
            }
            return 1;
        }
        case platform::WM_MOUSEMOVE:
            // While any window holds the system capture, hover is left unchanged; otherwise entry
            // is reported once and leave tracking is requested again on each move so that
            // WM_MOUSELEAVE arrives.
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
            // Leave is not reported during a capture, matching the guard on mouse moves.
            if (ui->GetCapture() == 0 && control->IsHovered()) {
                control->SetHovered(false);
                control->OnMouseLeave();
            }
            return pass_on();
        default:
            return pass_on();
    }
}
