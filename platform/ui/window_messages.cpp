// The window system's messages: sending, posting from any thread, the queue, paint messages,
// the message loop's calls and the default window procedure.
#include "platform/ui/window_system_internal.h"

namespace platform {

// ---- Messages ----

LResult WindowSystem::SendMessage(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp) {
    Window* w = Find(hwnd);
    if (w == nullptr) return 0;
    WndProc proc = w->proc;  // kept alive while it runs, even if the window goes
    if (proc) return proc(hwnd, message, wp, lp);
    return DefWindowProc(hwnd, message, wp, lp);
}

void WindowSystem::Enqueue(Msg msg) {
    msg.time = loop_.NowMs();
    msg.pt = cursor_;
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(msg);
}

bool WindowSystem::PostMessage(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp) {
    if (!shared_->Queue(hwnd, message, wp, lp)) return false;
    shared_->loop.Wake();
    return true;
}

std::function<bool(Hwnd, std::uint32_t, WParam, LParam)> WindowSystem::PostHandle() {
    std::shared_ptr<Shared> shared = shared_;
    return [shared](Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp) {
        return shared->Queue(hwnd, message, wp, lp) && shared->loop.Wake();
    };
}

void WindowSystem::PostQuitMessage(int code) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        shared_->quit_code = code;
    }
    shared_->loop.Wake();
}

bool WindowSystem::TakeQueued(Msg* msg) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.empty()) {
            if (!shared_->quit) return false;
            shared_->quit = false;
            *msg = Msg{};
            msg->message = WM_QUIT;
            msg->wParam = static_cast<WParam>(shared_->quit_code);
            return true;
        }
        *msg = shared_->queue.front();
        shared_->queue.pop_front();
        if (msg->time == 0) msg->time = loop_.NowMs();
        if (msg->pt == Point{}) msg->pt = cursor_;
        if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN)
            keys_down_[static_cast<std::uint32_t>(msg->wParam)] = true;
        if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP)
            keys_down_[static_cast<std::uint32_t>(msg->wParam)] = false;
    }
    // A press activates its window now, not when it was read: a busy window reads the input
    // queued behind a click (a click elsewhere, say) together with it, and that activation
    // would close the drop-down list the click was picking from before the pick is handled.
    const bool press = msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONDBLCLK ||
                       msg->message == WM_RBUTTONDOWN || msg->message == WM_MBUTTONDOWN ||
                       msg->message == WM_XBUTTONDOWN;
    if (press && IsWindow(msg->hwnd)) {
        const Hwnd top = GetAncestorTop(msg->hwnd);
        if (top != active_ && !(GetExStyle(top) & WS_EX_NOACTIVATE)) SetActiveWindow(top);
    }
    // Likewise a key goes to the window that has the keyboard now, not when it was read: the
    // keys typed behind a click are read together with it, and the click may move the focus
    // (into a field, or to a dialog it opens) before they are handled.
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP ||
                     msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP ||
                     msg->message == WM_CHAR;
    if (const Hwnd now = focus_ != 0 ? focus_ : active_; key && now != 0) msg->hwnd = now;
    return true;
}

bool WindowSystem::NextPaint(Msg* msg) {
    // Parents before children and, among siblings, the bottom of the z-order first: children
    // paint over their parent and a higher sibling over a lower one.
    std::vector<Hwnd> stack(top_order_.rbegin(), top_order_.rend());
    while (!stack.empty()) {
        Hwnd h = stack.back();
        stack.pop_back();
        Window* w = Find(h);
        if (w == nullptr || !(w->style & WS_VISIBLE)) continue;
        if (w->invalid) {
            w->invalid = false;
            w->erase_pending = w->erase;
            w->erase = false;
            *msg = Msg{};
            msg->hwnd = h;
            msg->message = WM_PAINT;
            msg->time = loop_.NowMs();
            msg->pt = cursor_;
            return true;
        }
        // The topmost child goes on the stack first, so it comes off last.
        for (Hwnd c : w->children) stack.push_back(c);
    }
    return false;
}

bool WindowSystem::GetMessage(Msg* msg) {
    while (true) {
        if (TakeQueued(msg)) return msg->message != WM_QUIT;
        if (NextPaint(msg)) return true;
        PresentDirty();
        if (loop_.RunOnce(true) && !HasQueued()) {
            // Work done outside the queue (a timer callback, a script step) may have ended
            // what the caller waits for: let it look before waiting again.
            *msg = Msg{};
            msg->message = WM_NULL;
            msg->time = loop_.NowMs();
            msg->pt = cursor_;
            return true;
        }
    }
}

bool WindowSystem::HasQueued() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->queue.empty() || shared_->quit;
}

bool WindowSystem::PeekMessage(Msg* msg) {
    if (TakeQueued(msg)) return true;
    if (NextPaint(msg)) return true;
    loop_.RunPending();
    if (TakeQueued(msg) || NextPaint(msg)) return true;
    PresentDirty();
    return false;
}

LResult WindowSystem::DispatchMessage(const Msg& msg) {
    if (msg.message == WM_TIMER) {
        auto it = timers_.find({msg.hwnd, static_cast<std::uintptr_t>(msg.wParam)});
        if (it == timers_.end()) return 0;  // killed after the tick was queued
        if (it->second.proc) {
            TimerProc proc = it->second.proc;
            proc(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
            return 0;
        }
    }
    if (msg.hwnd == 0 || !IsWindow(msg.hwnd)) return 0;
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

LResult WindowSystem::DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PaintStruct ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_NCACTIVATE:
            return 1;
        case WM_SETCURSOR:
            SetCursor(IDC_ARROW);
            return 1;
        default:
            return 0;
    }
}

}  // namespace platform
