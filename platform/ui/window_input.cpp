// The window system's input: mouse and keyboard events turned into messages, hover and
// leave tracking, and the events of the window manager.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "platform/ui/window_system_internal.h"

namespace platform {

namespace {

// The mouse buttons by their native number: messages, virtual key and key-state bit. Only
// the left button reports double clicks, as the toolkit expects.
struct ButtonSpec {
    int native;
    std::uint32_t vk, mk, down, up, dblclk;
    int xbutton;
};
constexpr ButtonSpec kButtons[] = {
    {1, VK_LBUTTON, MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, 0},
    {2, VK_MBUTTON, MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, 0, 0},
    {3, VK_RBUTTON, MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, 0, 0},
    {4, VK_XBUTTON1, MK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, 0, XBUTTON1},
    {5, VK_XBUTTON2, MK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, 0, XBUTTON2},
};

constexpr std::uint64_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;

}  // namespace

// ---- Input ----

void WindowSystem::UpdateHover(Hwnd under) {
    if (leave_tracked_ != 0 && under != leave_tracked_ && capture_ == 0) {
        Hwnd left = leave_tracked_;
        leave_tracked_ = 0;
        PostMessage(left, WM_MOUSELEAVE, 0, 0);
    }
    hover_ = under;
}

void WindowSystem::MouseEvent(const NativeEvent& e) {
    Window* top = Find(e.window);
    if (top == nullptr) return;
    cursor_ = {top->rect.left + e.x, top->rect.top + e.y};
    if (e.kind == NativeEvent::Kind::MouseLeave) {
        UpdateHover(0);
        return;
    }
    Hwnd under = ChildWindowFromPoint(e.window, cursor_);
    Hwnd target = capture_ != 0 ? capture_ : under;
    if (e.kind == NativeEvent::Kind::MouseMove) UpdateHover(under);
    if (target == 0) return;
    // A disabled top-level window (the owner of a modal dialog) takes no mouse input; a press
    // on it brings its modal window forward.
    if (capture_ == 0 && !IsWindowEnabled(GetAncestorTop(target))) {
        if (e.kind == NativeEvent::Kind::ButtonDown) SetForegroundWindow(GetAncestorTop(target));
        return;
    }

    WParam keys = 0;
    for (const ButtonSpec& b : kButtons)
        if (GetKeyState(b.vk) < 0) keys |= b.mk;
    if (keys_now_[VK_SHIFT]) keys |= MK_SHIFT;
    if (keys_now_[VK_CONTROL]) keys |= MK_CONTROL;
    Point client = ScreenToClient(target, cursor_);
    LParam lp = MakeLParam(client.x, client.y);

    Msg m;
    m.hwnd = target;
    m.lParam = lp;
    const ButtonSpec* button = nullptr;
    for (const ButtonSpec& b : kButtons)
        if (b.native == e.button) button = &b;
    switch (e.kind) {
        case NativeEvent::Kind::MouseMove:
            m.message = WM_MOUSEMOVE;
            break;
        case NativeEvent::Kind::ButtonDown: {
            if (button == nullptr) return;  // a button the program has no message for
            keys_down_[button->vk] = true;
            keys |= button->mk;
            // The press activates its window when it is taken from the queue (TakeQueued), in
            // turn with the input before it.
            std::uint64_t now = loop_.NowMs();
            bool dbl = button->dblclk != 0 && (GetClassStyle(target) & CS_DBLCLKS) &&
                       last_click_window_ == target && last_click_button_ == e.button &&
                       now - last_click_time_ <= kDoubleClickMs &&
                       std::abs(cursor_.x - last_click_pos_.x) <= kDoubleClickDistance &&
                       std::abs(cursor_.y - last_click_pos_.y) <= kDoubleClickDistance;
            m.message = dbl ? button->dblclk : button->down;
            last_click_window_ = dbl ? 0 : target;
            last_click_time_ = now;
            last_click_pos_ = cursor_;
            last_click_button_ = e.button;
            break;
        }
        case NativeEvent::Kind::ButtonUp: {
            if (button == nullptr) return;
            keys_down_[button->vk] = false;
            keys &= ~static_cast<WParam>(button->mk);
            m.message = button->up;
            break;
        }
        case NativeEvent::Kind::Wheel:
        case NativeEvent::Kind::HWheel:
            m.message = e.kind == NativeEvent::Kind::Wheel ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
            m.hwnd = focus_ != 0 ? focus_ : target;
            keys |= static_cast<WParam>(static_cast<std::uint16_t>(e.wheel)) << 16;
            m.lParam = MakeLParam(cursor_.x, cursor_.y);
            break;
        default:
            return;
    }
    if (button != nullptr && button->xbutton != 0)
        keys |= static_cast<WParam>(button->xbutton) << 16;  // which side button
    m.wParam = keys;
    Enqueue(m);
}

void WindowSystem::KeyEvent(const NativeEvent& e) {
    Hwnd target = focus_ != 0 ? focus_ : active_;
    if (e.kind == NativeEvent::Kind::Text) {
        if (target == 0) return;
        for (char16_t c : e.text) {
            Msg m;
            m.hwnd = target;
            m.message = WM_CHAR;
            m.wParam = c;
            Enqueue(m);
        }
        return;
    }
    bool down = e.kind == NativeEvent::Kind::KeyDown;
    bool was_down = keys_now_[e.vk];
    keys_now_[e.vk] = down;
    if (target == 0) {
        keys_down_[e.vk] = down;
        return;
    }
    // The state GetKeyState reports changes when the key's message is taken from the queue,
    // so that Ctrl+A typed quickly still reads Ctrl held while the A is handled.
    bool alt = keys_now_[VK_MENU] || e.vk == VK_MENU;
    Msg m;
    m.hwnd = target;
    m.message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    m.wParam = e.vk;
    // Repeat count 1; bit 30: the key was down before (an auto-repeat); bit 31: released.
    m.lParam = down ? (was_down || e.repeat ? LParam{0x40000001} : LParam{1})
                    : static_cast<LParam>(0xC0000001u);
    Enqueue(m);
}

// A modifier key whose state the event tells differs from what the key events said (the
// window manager took its release, or it was pressed while another program had the keyboard):
// the key goes up or down as if its own event had come, in turn with the messages queued, so
// that the state GetKeyState reports still follows the message being handled.
void WindowSystem::FollowModifiers(const NativeEvent& e) {
    using K = NativeEvent::Kind;
    static constexpr std::pair<unsigned, std::uint32_t> kModifiers[] = {
        {kModShift, VK_SHIFT}, {kModControl, VK_CONTROL}, {kModAlt, VK_MENU}};
    for (const auto& [bit, vk] : kModifiers) {
        if ((e.modifiers_known & bit) == 0) continue;
        // A key event's state is the one before its own key.
        if ((e.kind == K::KeyDown || e.kind == K::KeyUp) && e.vk == vk) continue;
        const bool held = (e.modifiers_held & bit) != 0;
        if (keys_now_[vk] == held) continue;
        NativeEvent key;
        key.kind = held ? K::KeyDown : K::KeyUp;
        key.window = e.window;
        key.vk = vk;
        KeyEvent(key);
    }
}

void WindowSystem::HandleNativeEvent(const NativeEvent& event) {
    using K = NativeEvent::Kind;
    NativeEvent e = event;
    // Scripts may address "the active window" as window 0.
    if (e.window == 0) e.window = active_ != 0 ? active_ : (top_order_.empty() ? 0 : top_order_[0]);
    // The keys reach the window that has the keyboard once the focus is in: after it.
    if (e.kind != K::FocusIn) FollowModifiers(e);
    switch (e.kind) {
        case K::MouseMove:
        case K::ButtonDown:
        case K::ButtonUp:
        case K::Wheel:
        case K::HWheel:
        case K::MouseLeave:
            MouseEvent(e);
            break;
        case K::KeyDown:
        case K::KeyUp:
        case K::Text:
            KeyEvent(e);
            break;
        case K::Close: {
            Msg m;
            m.hwnd = e.window;
            m.message = WM_CLOSE;
            if (IsWindow(e.window)) Enqueue(m);
            break;
        }
        case K::Expose:
            // The retained image is shown again; only a window without one repaints.
            if (Window* w = Find(e.window);
                w && w->top && w->surface &&
                cairo_image_surface_get_width(w->surface) == std::max(w->rect.Width(), 1) &&
                cairo_image_surface_get_height(w->surface) == std::max(w->rect.Height(), 1)) {
                Rect area = e.area.Empty() ? Rect{0, 0, w->rect.Width(), w->rect.Height()} : e.area;
                w->dirty = Union(w->dirty, area);
                loop_.Wake();
            } else {
                InvalidateRect(e.window, nullptr, false);
            }
            break;
        case K::AppDeactivated:
            // Another program has the keyboard: nothing of this one stays active (a drop-down
            // list closes on its deactivation).
            SetActiveWindow(0);
            break;
        case K::MonitorsChanged:
            // Kept per monitor handle is read again; every top-level window hears of it.
            ++monitors_generation_;
            for (Hwnd t : top_order_) PostMessage(t, WM_DISPLAYCHANGE, 0, 0);
            break;
        case K::Moved:
            if (Window* w = Find(e.window); w && w->top) {
                Rect r = w->rect.Offset(e.x - w->rect.left, e.y - w->rect.top);
                if (!(r == w->rect)) {
                    w->rect = r;
                    SendMessage(e.window, WM_MOVE, 0, MakeLParam(r.left, r.top));
                }
            }
            break;
        case K::Resized:
            if (Window* w = Find(e.window); w && w->top) {
                if (w->rect.Width() != e.x || w->rect.Height() != e.y) {
                    w->before_resize = w->rect;
                    w->rect.right = w->rect.left + e.x;
                    w->rect.bottom = w->rect.top + e.y;
                    SendMessage(e.window, WM_SIZE, 0, MakeLParam(e.x, e.y));
                    InvalidateRect(e.window, nullptr, true);
                }
            }
            break;
        case K::StateChanged:
            // The window manager maximised or restored the window: the client size arrives
            // with Resized; here only the state (and the place to restore to) is kept.
            if (Window* w = Find(e.window); w && w->top && w->zoomed != (e.x != 0)) {
                // The size before the window manager's resize is the one to restore.
                if (e.x != 0) w->restore = w->before_resize.Empty() ? w->rect : w->before_resize;
                w->zoomed = e.x != 0;
            }
            break;
        case K::FocusIn: {
            if (!IsWindow(e.window)) break;
            // The window manager gave the keyboard to a window under a modal one (a click on
            // it, a pager): the modal window comes forward and takes it back, its focus where
            // it was.
            if (ModalWindowOf(e.window) != 0) {
                const Hwnd shown = ActivationTarget(e.window);
                if (active_ != shown) SetActiveWindow(shown);
                // A few times a second at most: a window manager that kept handing the focus
                // back to the window underneath cannot make the two take turns without end
                // (typed keys reach the modal window's focus either way).
                const std::uint64_t now = loop_.NowMs() + 1000;  // the clock may start at 0
                std::uint64_t* oldest =
                    std::min_element(std::begin(modal_raised_ms_), std::end(modal_raised_ms_));
                if (now - *oldest >= 1000) {
                    *oldest = now;
                    backend_->RaiseNative(shown);
                }
                break;
            }
            // The keyboard focus of a pop-up stays with its owner's native window: the focus
            // arriving there late leaves an active pop-up of that owner active.
            bool owned_popup_active = false;
            for (const Window* w = Find(active_); w != nullptr && w->owner != 0; w = Find(w->owner))
                owned_popup_active = owned_popup_active || w->owner == e.window;
            if (active_ != e.window && !owned_popup_active) SetActiveWindow(e.window);
            break;
        }
        case K::FocusOut:
            // The focus went to a window of ours under a modal one: the FocusIn that follows
            // hands it back, and the modal window stays active meanwhile.
            if (e.other != 0 && ModalWindowOf(e.other) != 0) break;
            if (active_ == e.window) SetActiveWindow(0);
            break;
    }
    if (e.kind == K::FocusIn) FollowModifiers(e);
}

}  // namespace platform
