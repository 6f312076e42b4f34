// The window system's focus, activation, mouse capture and leave tracking, key state and
// cursor.
#include "platform/ui/window_system_internal.h"

namespace platform {

// ---- Focus, activation, capture ----

Hwnd WindowSystem::SetFocus(Hwnd hwnd) {
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    Hwnd old = focus_;
    if (old == hwnd) return old;
    if (hwnd != 0) {
        Hwnd top = GetAncestorTop(hwnd);
        if (top != active_) SetActiveWindow(top);
        // A window under a modal one takes no keyboard.
        if (top != active_) return 0;
        if (Window* t = Find(top)) t->last_focus = hwnd;
    }
    focus_ = hwnd;
    if (IsWindow(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd != 0 && focus_ == hwnd && IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

bool WindowSystem::OwnedBy(Hwnd top, Hwnd owner) const {
    for (const Window* w = Find(top); w != nullptr && w->owner != 0; w = Find(w->owner))
        if (w->owner == owner) return true;
    return false;
}

// The window that stands in for a disabled top-level window: the newest of its owned windows
// that is shown, takes activation and is enabled, looked for through disabled ones in turn.
// 0 when the window is enabled or nothing of the kind is shown.
Hwnd WindowSystem::ModalWindowOf(Hwnd top) const {
    const Window* w = Find(top);
    if (w == nullptr || !(w->style & WS_DISABLED)) return 0;
    for (Hwnd t : top_order_) {
        const Window* o = Find(t);
        if (o == nullptr || o->owner != top || !(o->style & WS_VISIBLE) ||
            (o->ex_style & WS_EX_NOACTIVATE))
            continue;
        if (!(o->style & WS_DISABLED)) return t;
        if (Hwnd deeper = ModalWindowOf(t)) return deeper;
    }
    return 0;
}

Hwnd WindowSystem::ActivationTarget(Hwnd top) const {
    const Hwnd modal = ModalWindowOf(top);
    if (modal == 0) return top;
    // The active window stays when it already works above the disabled one (a modal dialog's
    // own open list, say).
    return active_ != 0 && IsWindowEnabled(active_) && OwnedBy(active_, top) ? active_ : modal;
}

Hwnd WindowSystem::SetActiveWindow(Hwnd hwnd) {
    Hwnd top = hwnd ? GetAncestorTop(hwnd) : 0;
    if (hwnd != 0 && top == 0) return 0;
    top = ActivationTarget(top);
    Hwnd old = active_;
    if (old == top) return old;
    active_ = top;
    if (IsWindow(old)) {
        if (focus_ && GetAncestorTop(focus_) == old) {
            Hwnd f = focus_;
            focus_ = 0;
            SendMessage(f, WM_KILLFOCUS, 0, 0);
        }
        SendMessage(old, WM_NCACTIVATE, 0, 0);
        SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LParam>(top));
    }
    if (top != 0 && active_ == top) {
        backend_->ActivateNative(top);
        SendMessage(top, WM_NCACTIVATE, 1, 0);
        SendMessage(top, WM_ACTIVATE, WA_ACTIVE, static_cast<LParam>(old));
        // The focus goes back where it was when the window was deactivated, unless the
        // activation placed it itself.
        const Window* t = Find(top);
        const Hwnd last = t != nullptr ? t->last_focus : 0;
        if (active_ == top && (focus_ == 0 || GetAncestorTop(focus_) != top) && last != 0 &&
            last != top && GetAncestorTop(last) == top && IsWindowVisible(last) &&
            IsWindowEnabled(last))
            SetFocus(last);
    }
    return old;
}

bool WindowSystem::SetForegroundWindow(Hwnd hwnd) {
    SetActiveWindow(hwnd);
    const Hwnd top = hwnd ? ActivationTarget(GetAncestorTop(hwnd)) : 0;
    if (top == 0 || active_ != top) return false;
    backend_->RaiseNative(top);
    return true;
}

Hwnd WindowSystem::SetCapture(Hwnd hwnd) {
    Hwnd old = capture_;
    if (!IsWindow(hwnd)) return old;
    capture_ = hwnd;
    backend_->GrabPointer(GetAncestorTop(hwnd), true);
    if (IsWindow(old) && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, hwnd);
    return old;
}

bool WindowSystem::ReleaseCapture() {
    Hwnd old = capture_;
    capture_ = 0;
    if (old != 0) {
        backend_->GrabPointer(GetAncestorTop(old), false);
        if (IsWindow(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
        // A window the pointer left while the mouse was captured hears of it now; a busy window
        // reads the move away together with the release, before the release ends the capture.
        UpdateHover(hover_);
    }
    return true;
}

bool WindowSystem::TrackMouseLeave(Hwnd hwnd) {
    if (!IsWindow(hwnd)) return false;
    leave_tracked_ = hwnd;
    return true;
}

short WindowSystem::GetKeyState(std::uint32_t vk) const {
    auto it = keys_down_.find(vk);
    return it != keys_down_.end() && it->second ? static_cast<short>(-128) : 0;
}

void WindowSystem::SetCursor(int cursor_id) {
    cursor_id_ = cursor_id;
    Hwnd top = active_ ? active_ : (top_order_.empty() ? 0 : top_order_.front());
    if (Hwnd under = WindowFromPoint(cursor_)) top = GetAncestorTop(under);
    if (top) backend_->SetCursorShape(top, cursor_id);
}

}  // namespace platform
