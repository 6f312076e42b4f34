// The window system's geometry (rectangles, moves, size limits, hit tests) and the state of
// windows (shown, enabled, maximised).
#include <algorithm>

#include "platform/ui/window_system_internal.h"

namespace platform {

// Summing the frame extents per axis turns whole-window limits into client limits. Example:
// min_track 300 x 200 with frames of 4 left, 24 top, 4 right and 4 bottom gives a least client
// size of 292 x 172.
void WindowSystem::ApplySizeLimits(const Window& w, const MinMaxInfo& mm, const Rect& f) {
    // A window without a thick frame keeps exactly its size, a sizable one its tracking range
    // (the limits are of the whole window; the backend takes them for the client area).
    Point frame{f.left + f.right, f.top + f.bottom};
    Point size{w.rect.Width(), w.rect.Height()};
    if (w.style & WS_THICKFRAME) {
        // The lower limit is never below one pixel.
        Point lo{std::max(mm.min_track.x - frame.x, 1), std::max(mm.min_track.y - frame.y, 1)};
        // A max_track of 0 on an axis stays 0. Otherwise the upper limit never falls below the
        // lower one.
        Point hi{mm.max_track.x > 0 ? std::max(mm.max_track.x - frame.x, lo.x) : 0,
                 mm.max_track.y > 0 ? std::max(mm.max_track.y - frame.y, lo.y) : 0};
        backend_->SetSizeLimits(w.id, lo, hi);
    } else {
        // A window without a thick frame gets its current client size as both limits.
        backend_->SetSizeLimits(w.id, size, size);
    }
}

// ---- Geometry ----

Point WindowSystem::ClientOriginOnScreen(const Window& w) const {
    // Adds up the rects along the parent chain until it reaches a top-level window, whose rect
    // already holds its client area in screen pixels. A missing parent ends the walk with the sum
    // reached so far.
    Point p{w.rect.left, w.rect.top};
    const Window* cur = &w;
    while (!cur->top) {
        cur = Find(cur->parent);
        if (cur == nullptr) break;
        p.x += cur->rect.left;
        p.y += cur->rect.top;
    }
    return p;
}

bool WindowSystem::GetWindowRect(Hwnd hwnd, Rect* out) const {
    const Window* w = Find(hwnd);
    if (w == nullptr || out == nullptr) return false;
    Point o = ClientOriginOnScreen(*w);
    Rect r{o.x, o.y, o.x + w->rect.Width(), o.y + w->rect.Height()};
    // Only a top-level window has a frame. Its extents widen the client rect to the whole window,
    // which MoveWindow and SetWindowPos take back as coordinates.
    if (w->top) {
        Rect f = backend_->FrameExtentsOf(hwnd, GetStyle(hwnd));
        r = {r.left - f.left, r.top - f.top, r.right + f.right, r.bottom + f.bottom};
    }
    *out = r;
    return true;
}

bool WindowSystem::GetClientRect(Hwnd hwnd, Rect* out) const {
    const Window* w = Find(hwnd);
    if (w == nullptr || out == nullptr) return false;
    *out = {0, 0, w->rect.Width(), w->rect.Height()};
    return true;
}

Point WindowSystem::ClientToScreen(Hwnd hwnd, Point p) const {
    const Window* w = Find(hwnd);
    if (w == nullptr) return p;
    Point o = ClientOriginOnScreen(*w);
    return {p.x + o.x, p.y + o.y};
}

Point WindowSystem::ScreenToClient(Hwnd hwnd, Point p) const {
    const Window* w = Find(hwnd);
    if (w == nullptr) return p;
    Point o = ClientOriginOnScreen(*w);
    return {p.x - o.x, p.y - o.y};
}

bool WindowSystem::MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    // Negative sizes become 0.
    width = std::max(width, 0);
    height = std::max(height, 0);
    Rect old = w->rect;
    if (w->top) {
        MinMaxInfo mm;
        // The window's own handler may raise the minimum. It may also destroy the window, so the
        // window is looked up again before use.
        SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&mm));
        if (!(w = Find(hwnd))) return false;
        // Only the minimum is enforced here; the maximum reaches the backend through
        // ApplySizeLimits.
        width = std::max(width, mm.min_track.x);
        height = std::max(height, mm.min_track.y);
        Rect f = backend_->FrameExtentsOf(hwnd, GetStyle(hwnd));
        // Example: x 100 and width 800, with 4-pixel side frames, give a client left of 104 and
        // right of 896.
        w->rect = {x + f.left, y + f.top, x + width - f.right, y + height - f.bottom};
        // A size smaller than the frame collapses to an empty client area rather than a negative
        // one.
        if (w->rect.right < w->rect.left) w->rect.right = w->rect.left;
        if (w->rect.bottom < w->rect.top) w->rect.bottom = w->rect.top;
        // The limits go to the window manager first, so that it lets the new size through.
        ApplySizeLimits(*w, mm, f);
        backend_->PlaceNative(hwnd, w->rect);
    } else {
        // A child's rect is relative to its parent's client area. The parent is repainted so the
        // area the child left is drawn again.
        w->rect = {x, y, x + width, y + height};
        if (repaint) InvalidateRect(w->parent, nullptr, true);
    }
    Rect now = w->rect;
    // MakeLParam keeps 16 bits per coordinate, so a left of -10 travels as 0xFFF6 and LoWordSigned
    // reads it back as -10.
    if (now.left != old.left || now.top != old.top)
        SendMessage(hwnd, WM_MOVE, 0, MakeLParam(now.left, now.top));
    if (now.Width() != old.Width() || now.Height() != old.Height()) {
        // Looked up anew because the WM_MOVE handler may have destroyed the window. The pointer is
        // nulled after the destroy, so the same surface is never destroyed twice.
        if (Window* again = Find(hwnd); again && again->top && again->surface) {
            cairo_surface_destroy(again->surface);
            again->surface = nullptr;
        }
        SendMessage(hwnd, WM_SIZE, 0, MakeLParam(now.Width(), now.Height()));
    }
    // A top-level window always repaints after a move; a child repaints only when asked.
    if (repaint || (Find(hwnd) && Find(hwnd)->top)) InvalidateRect(hwnd, nullptr, true);
    return true;
}

bool WindowSystem::SetWindowPos(Hwnd hwnd, Hwnd insert_after, int x, int y, int cx, int cy,
                                unsigned flags) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    if (!(flags & SWP_NOZORDER) && insert_after == HWND_TOP) {
        // The front of each list is the topmost window, and hit testing walks the lists from the
        // front.
        auto& list = w->top ? top_order_ : Find(w->parent)->children;
        list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
        list.insert(list.begin(), hwnd);
        InvalidateRect(hwnd, nullptr, true);
    }
    // With both SWP_NOMOVE and SWP_NOSIZE only the z-order changes, so no WM_GETMINMAXINFO,
    // WM_MOVE or WM_SIZE is sent.
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE)) return true;
    Rect current;
    // A top-level window's current rect is taken frame included, because MoveWindow takes
    // whole-window coordinates for it.
    if (w->top) {
        GetWindowRect(hwnd, &current);
    } else {
        current = w->rect;
    }
    if (flags & SWP_NOMOVE) {
        x = current.left;
        y = current.top;
    }
    if (flags & SWP_NOSIZE) {
        cx = current.Width();
        cy = current.Height();
    }
    return MoveWindow(hwnd, x, y, cx, cy, true);
}

Hwnd WindowSystem::ChildWindowFromPoint(Hwnd top, Point screen) const {
    const Window* w = Find(top);
    if (w == nullptr || !w->top || !(w->style & WS_VISIBLE)) return 0;
    // A top-level rect is its client area on screen, so a point on the frame finds no window.
    Point p{screen.x - w->rect.left, screen.y - w->rect.top};
    if (!Rect{0, 0, w->rect.Width(), w->rect.Height()}.Contains(p)) return 0;
    Hwnd found = top;
    const Window* cur = w;
    while (true) {
        const Window* next = nullptr;
        // At each level, the first visible child in list order that contains the point wins. The
        // point is then rebased to that child's client origin.
        for (Hwnd c : cur->children) {
            const Window* cw = Find(c);
            if (cw && (cw->style & WS_VISIBLE) && cw->rect.Contains(p)) {
                next = cw;
                break;
            }
        }
        if (next == nullptr) break;
        if (next->style & WS_DISABLED) break;  // a disabled window takes no mouse input
        p = {p.x - next->rect.left, p.y - next->rect.top};
        found = next->id;
        cur = next;
    }
    return found;
}

Hwnd WindowSystem::WindowFromPoint(Point screen) const {
    // The frontmost top-level window that holds the point wins.
    for (Hwnd t : top_order_)
        if (Hwnd h = ChildWindowFromPoint(t, screen)) return h;
    return 0;
}

// ---- State ----

bool WindowSystem::ShowWindow(Hwnd hwnd, int cmd) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    bool was_visible = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE) {
        // Hiding a hidden window sends nothing and returns false.
        if (!was_visible) return false;
        w->style &= ~WS_VISIBLE;
        SendMessage(hwnd, WM_SHOWWINDOW, 0, 0);
        // The WM_SHOWWINDOW handler may destroy the window, hence the lookup after each message.
        if (!(w = Find(hwnd))) return was_visible;
        if (w->top) {
            backend_->ShowNative(hwnd, false);
            // Activation passes to the hidden window's owner.
            if (active_ == hwnd) SetActiveWindow(w->owner);
        } else {
            InvalidateRect(w->parent, nullptr, true);
        }
        return was_visible;
    }
    // The window is maximised only once. The restore rect is saved before the move, since
    // MoveWindow changes rect.
    if (cmd == SW_SHOWMAXIMIZED && w->top && !w->zoomed) {
        int mon = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
        MonitorInfo info;
        if (GetMonitorInfo(mon, &info)) {
            // Sized to the work area at once, so that the layout is right from the start; the
            // window manager, when there is one, then maximises it as its own.
            Rect restore = w->rect;
            MoveWindow(hwnd, info.work.left, info.work.top, info.work.Width(), info.work.Height(),
                       true);
            if (!(w = Find(hwnd))) return was_visible;
            w->restore = restore;
            w->zoomed = true;
            backend_->MaximizeNative(hwnd, true);
        }
    } else if (cmd == SW_RESTORE && w->top && w->zoomed) {
        w->zoomed = false;
        Rect r = w->restore;
        backend_->MaximizeNative(hwnd, false);
        Rect f = backend_->FrameExtentsOf(hwnd, GetStyle(hwnd));
        // The restore rect is the client area. The current frame extents are added back, because
        // MoveWindow takes the whole window.
        MoveWindow(hwnd, r.left - f.left, r.top - f.top, r.Width() + f.left + f.right,
                   r.Height() + f.top + f.bottom, true);
    }
    if (!(w = Find(hwnd))) return was_visible;
    w->style |= WS_VISIBLE;
    // WM_SHOWWINDOW is sent only when visibility changes. Showing an already shown window still
    // reactivates and repaints it.
    if (!was_visible) SendMessage(hwnd, WM_SHOWWINDOW, 1, 0);
    if (!(w = Find(hwnd))) return was_visible;
    if (w->top) {
        backend_->ShowNative(hwnd, true);
        if (!(w->ex_style & WS_EX_NOACTIVATE)) SetActiveWindow(hwnd);
    }
    InvalidateRect(hwnd, nullptr, true);
    return was_visible;
}

bool WindowSystem::IsWindowVisible(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    // A window counts as visible only when it and every ancestor up to its top-level window are. A
    // broken parent chain counts as hidden.
    while (w != nullptr) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (w->top) return true;
        w = Find(w->parent);
    }
    return false;
}

bool WindowSystem::EnableWindow(Hwnd hwnd, bool enable) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    bool was_disabled = (w->style & WS_DISABLED) != 0;
    // When the state doesn't change, no WM_ENABLE is sent. The result is always whether the window
    // was disabled before the call.
    if (enable == !was_disabled) return was_disabled;
    if (enable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        // A window being disabled first loses the focus and the mouse capture, so neither stays
        // with a window that takes no input.
        if (focus_ == hwnd) SetFocus(0);
        if (capture_ == hwnd) ReleaseCapture();
    }
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

bool WindowSystem::IsWindowEnabled(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED);
}

bool WindowSystem::IsZoomed(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w && w->zoomed;
}

}  // namespace platform
