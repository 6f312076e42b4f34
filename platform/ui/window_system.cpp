#include "platform/ui/window_system.h"

#include "platform/ui/standard_controls.h"
#include "platform/ui/window_system_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

thread_local WindowSystem* t_system = nullptr;

}  // namespace

struct WindowSystem::Shared {
    std::mutex mutex;
    std::deque<Msg> queue;
    bool quit = false;
    int quit_code = 0;
    bool alive = true;
    LoopHandle loop;

    // Queues a posted message; false once the window system is gone. The caller wakes the loop.
    bool Queue(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp) {
        Msg m;
        m.hwnd = hwnd;
        m.message = message;
        m.wParam = wp;
        m.lParam = lp;
        std::lock_guard lock(mutex);
        if (!alive) return false;
        queue.push_back(m);
        return true;
    }
};

WindowSystem::WindowSystem(std::unique_ptr<Backend> backend, EventLoop& loop)
    : backend_(std::move(backend)), loop_(loop), shared_(std::make_shared<Shared>()) {
    shared_->loop = loop.Handle();
    if (t_system == nullptr) t_system = this;
    backend_->Attach(loop_, [this](const NativeEvent& e) { HandleNativeEvent(e); });
}

WindowSystem::~WindowSystem() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->queue.clear();
    }
    for (auto& [key, timer] : timers_) loop_.KillTimer(timer.loop_timer);
    timers_.clear();
    std::vector<Hwnd> tops = top_order_;
    for (Hwnd h : tops) DestroyWindow(h);
    backend_->Detach();
    if (t_system == this) t_system = nullptr;
}

WindowSystem* WindowSystem::Current() {
    return t_system;
}

WindowSystem::Window* WindowSystem::Find(Hwnd hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() || it->second->destroying ? nullptr : it->second.get();
}

const WindowSystem::Window* WindowSystem::Find(Hwnd hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() || it->second->destroying ? nullptr : it->second.get();
}

// ---- Windows ----

Hwnd WindowSystem::CreateWindowEx(const CreateParams& p) {
    bool child = (p.style & WS_CHILD) != 0;
    Window* parent = child ? Find(p.parent) : nullptr;
    last_error_.clear();
    if (child && parent == nullptr) {
        last_error_ = u"The window's parent window does not exist.";
        return 0;
    }
    auto w = std::make_unique<Window>();
    Hwnd hwnd = next_hwnd_++;
    w->id = hwnd;
    w->top = !child;
    w->parent = child ? p.parent : 0;
    w->owner = child ? 0 : (Find(p.parent) ? GetAncestorTop(p.parent) : 0);
    w->style = p.style & ~WS_VISIBLE;
    w->ex_style = p.ex_style;
    w->class_name = p.class_name;
    w->text = p.text;
    // The system's button class takes double clicks: an owner-drawn button is told of them.
    w->class_style = p.class_style | (p.class_name == u"BUTTON" ? CS_DBLCLKS : 0);
    w->ctrl_id = p.id;
    w->proc = p.proc ? p.proc : StandardWindowProc(p.class_name);
    w->rect = p.rect;
    Window* raw = w.get();
    windows_[hwnd] = std::move(w);
    if (child) {
        parent->children.insert(parent->children.begin(), hwnd);
    } else {
        top_order_.insert(top_order_.begin(), hwnd);
        NativeWindowSpec request{hwnd,      raw->owner, raw->style,  raw->ex_style,
                                 raw->rect, raw->text,  p.class_name};
        if (!backend_->CreateNative(request)) {
            top_order_.erase(top_order_.begin());
            windows_.erase(hwnd);
            last_error_ = u"The display could not make the window.";
            return 0;
        }
    }
    if (SendMessage(hwnd, WM_CREATE, 0, p.create_param) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (!IsWindow(hwnd)) return 0;
    if (p.style & WS_DISABLED) Find(hwnd)->style |= WS_DISABLED;
    if (p.style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

void WindowSystem::Detach(Hwnd hwnd) {
    if (focus_ == hwnd) focus_ = 0;
    if (capture_ == hwnd) capture_ = 0;
    if (active_ == hwnd) active_ = 0;
    if (hover_ == hwnd) hover_ = 0;
    if (leave_tracked_ == hwnd) leave_tracked_ = 0;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first == hwnd) {
            loop_.KillTimer(it->second.loop_timer);
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WindowSystem::DestroyTree(Hwnd hwnd) {
    Window* w = Find(hwnd);
    if (w == nullptr) return;
    w->destroy_started = true;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    w = Find(hwnd);
    if (w == nullptr) return;
    std::vector<Hwnd> children = w->children;
    for (Hwnd c : children) DestroyTree(c);
    w->destroying = true;
    Detach(hwnd);
}

bool WindowSystem::DestroyWindow(Hwnd hwnd) {
    Window* w = Find(hwnd);
    if (w == nullptr || w->destroy_started) return false;
    w->destroy_started = true;
    if (w->top) {
        // Owned windows go first, as the owner's destruction takes them along.
        std::vector<Hwnd> owned;
        for (Hwnd t : top_order_)
            if (Find(t) && Find(t)->owner == hwnd) owned.push_back(t);
        for (Hwnd t : owned) DestroyWindow(t);
    }
    w = Find(hwnd);
    if (w == nullptr) return false;
    bool top = w->top;
    Hwnd parent = w->parent;
    Rect rect = w->rect;
    DestroyTree(hwnd);
    // Remove the records of the whole subtree.
    std::vector<Hwnd> stack{hwnd};
    while (!stack.empty()) {
        Hwnd h = stack.back();
        stack.pop_back();
        auto it = windows_.find(h);
        if (it == windows_.end()) continue;
        for (Hwnd c : it->second->children) stack.push_back(c);
        if (it->second->surface) cairo_surface_destroy(it->second->surface);
        windows_.erase(it);
    }
    if (top) {
        top_order_.erase(std::remove(top_order_.begin(), top_order_.end(), hwnd), top_order_.end());
        backend_->DestroyNative(hwnd);
    } else if (Window* p = Find(parent)) {
        p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd),
                          p->children.end());
        (void)rect;
        InvalidateRect(parent, nullptr, true);
    }
    return true;
}

bool WindowSystem::IsWindow(Hwnd hwnd) const {
    return Find(hwnd) != nullptr;
}

Hwnd WindowSystem::GetParent(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    if (w == nullptr) return 0;
    return w->top ? w->owner : w->parent;
}

Hwnd WindowSystem::GetAncestorTop(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    while (w != nullptr && !w->top) w = Find(w->parent);
    return w ? w->id : 0;
}

Hwnd WindowSystem::GetDlgItem(Hwnd parent, int id) const {
    const Window* w = Find(parent);
    if (w == nullptr) return 0;
    for (Hwnd c : w->children)
        if (const Window* cw = Find(c); cw && cw->ctrl_id == id) return c;
    return 0;
}

int WindowSystem::GetDlgCtrlId(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->ctrl_id : 0;
}

std::vector<Hwnd> WindowSystem::GetChildren(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->children : std::vector<Hwnd>{};
}

std::uint32_t WindowSystem::GetStyle(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    if (w == nullptr) return 0;
    std::uint32_t style = w->style;
    if (w->zoomed) style |= WS_MAXIMIZE;
    return style;
}

std::uint32_t WindowSystem::GetExStyle(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->ex_style : 0;
}

void WindowSystem::SetStyle(Hwnd hwnd, std::uint32_t style) {
    Window* w = Find(hwnd);
    if (w == nullptr) return;
    bool sizable_changed = ((w->style ^ style) & WS_THICKFRAME) != 0;
    w->style = style;
    if (w->top && sizable_changed) {
        // Resizability changed after creation: the window manager hears of it at once.
        MinMaxInfo mm;
        SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&mm));
        if ((w = Find(hwnd)) != nullptr)
            ApplySizeLimits(*w, mm, backend_->FrameExtentsOf(hwnd, w->style));
    }
}

void WindowSystem::ApplySizeLimits(const Window& w, const MinMaxInfo& mm, const Rect& f) {
    // A window without a thick frame keeps exactly its size, a sizable one its tracking range
    // (the limits are of the whole window; the backend takes them for the client area).
    Point frame{f.left + f.right, f.top + f.bottom};
    Point size{w.rect.Width(), w.rect.Height()};
    if (w.style & WS_THICKFRAME) {
        Point lo{std::max(mm.min_track.x - frame.x, 1), std::max(mm.min_track.y - frame.y, 1)};
        Point hi{mm.max_track.x > 0 ? std::max(mm.max_track.x - frame.x, lo.x) : 0,
                 mm.max_track.y > 0 ? std::max(mm.max_track.y - frame.y, lo.y) : 0};
        backend_->SetSizeLimits(w.id, lo, hi);
    } else {
        backend_->SetSizeLimits(w.id, size, size);
    }
}

const std::u16string& WindowSystem::GetClassName(Hwnd hwnd) const {
    static const std::u16string empty;
    const Window* w = Find(hwnd);
    return w ? w->class_name : empty;
}

int WindowSystem::GetClassStyle(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->class_style : 0;
}

void WindowSystem::SetClassStyle(Hwnd hwnd, int class_style) {
    if (Window* w = Find(hwnd)) w->class_style = class_style;
}

LParam WindowSystem::GetUserData(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->user_data : 0;
}

void WindowSystem::SetUserData(Hwnd hwnd, LParam data) {
    if (Window* w = Find(hwnd)) w->user_data = data;
}

WndProc WindowSystem::SetWindowProc(Hwnd hwnd, WndProc proc) {
    Window* w = Find(hwnd);
    if (w == nullptr) return {};
    std::swap(w->proc, proc);
    return proc;
}

WndProc WindowSystem::GetWindowProc(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->proc : WndProc{};
}

bool WindowSystem::SetWindowText(Hwnd hwnd, const std::u16string& text) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    w->text = text;
    if (w->top) backend_->SetNativeTitle(hwnd, text);
    InvalidateRect(hwnd, nullptr, true);
    return true;
}

std::u16string WindowSystem::GetWindowText(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->text : std::u16string();
}

// ---- Geometry ----

Point WindowSystem::ClientOriginOnScreen(const Window& w) const {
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
    width = std::max(width, 0);
    height = std::max(height, 0);
    Rect old = w->rect;
    if (w->top) {
        MinMaxInfo mm;
        SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&mm));
        if (!(w = Find(hwnd))) return false;
        width = std::max(width, mm.min_track.x);
        height = std::max(height, mm.min_track.y);
        Rect f = backend_->FrameExtentsOf(hwnd, GetStyle(hwnd));
        w->rect = {x + f.left, y + f.top, x + width - f.right, y + height - f.bottom};
        if (w->rect.right < w->rect.left) w->rect.right = w->rect.left;
        if (w->rect.bottom < w->rect.top) w->rect.bottom = w->rect.top;
        // The limits go to the window manager first, so that it lets the new size through.
        ApplySizeLimits(*w, mm, f);
        backend_->PlaceNative(hwnd, w->rect);
    } else {
        w->rect = {x, y, x + width, y + height};
        if (repaint) InvalidateRect(w->parent, nullptr, true);
    }
    Rect now = w->rect;
    if (now.left != old.left || now.top != old.top)
        SendMessage(hwnd, WM_MOVE, 0, MakeLParam(now.left, now.top));
    if (now.Width() != old.Width() || now.Height() != old.Height()) {
        if (Window* again = Find(hwnd); again && again->top && again->surface) {
            cairo_surface_destroy(again->surface);
            again->surface = nullptr;
        }
        SendMessage(hwnd, WM_SIZE, 0, MakeLParam(now.Width(), now.Height()));
    }
    if (repaint || (Find(hwnd) && Find(hwnd)->top)) InvalidateRect(hwnd, nullptr, true);
    return true;
}

bool WindowSystem::SetWindowPos(Hwnd hwnd, Hwnd insert_after, int x, int y, int cx, int cy,
                                unsigned flags) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    if (!(flags & SWP_NOZORDER) && insert_after == HWND_TOP) {
        auto& list = w->top ? top_order_ : Find(w->parent)->children;
        list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
        list.insert(list.begin(), hwnd);
        InvalidateRect(hwnd, nullptr, true);
    }
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE)) return true;
    Rect current;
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
    Point p{screen.x - w->rect.left, screen.y - w->rect.top};
    if (!Rect{0, 0, w->rect.Width(), w->rect.Height()}.Contains(p)) return 0;
    Hwnd found = top;
    const Window* cur = w;
    while (true) {
        const Window* next = nullptr;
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
        if (!was_visible) return false;
        w->style &= ~WS_VISIBLE;
        SendMessage(hwnd, WM_SHOWWINDOW, 0, 0);
        if (!(w = Find(hwnd))) return was_visible;
        if (w->top) {
            backend_->ShowNative(hwnd, false);
            if (active_ == hwnd) SetActiveWindow(w->owner);
        } else {
            InvalidateRect(w->parent, nullptr, true);
        }
        return was_visible;
    }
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
        MoveWindow(hwnd, r.left - f.left, r.top - f.top, r.Width() + f.left + f.right,
                   r.Height() + f.top + f.bottom, true);
    }
    if (!(w = Find(hwnd))) return was_visible;
    w->style |= WS_VISIBLE;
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
    if (enable == !was_disabled) return was_disabled;
    if (enable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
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

// ---- Focus, activation, capture ----

Hwnd WindowSystem::SetFocus(Hwnd hwnd) {
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    Hwnd old = focus_;
    if (old == hwnd) return old;
    if (hwnd != 0) {
        Hwnd top = GetAncestorTop(hwnd);
        if (top != active_) SetActiveWindow(top);
    }
    focus_ = hwnd;
    if (IsWindow(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd != 0 && focus_ == hwnd && IsWindow(hwnd)) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

Hwnd WindowSystem::SetActiveWindow(Hwnd hwnd) {
    Hwnd top = hwnd ? GetAncestorTop(hwnd) : 0;
    if (hwnd != 0 && top == 0) return 0;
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
    }
    return old;
}

bool WindowSystem::SetForegroundWindow(Hwnd hwnd) {
    SetActiveWindow(hwnd);
    const Hwnd top = hwnd ? GetAncestorTop(hwnd) : 0;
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
    std::lock_guard lock(shared_->mutex);
    if (!shared_->queue.empty()) {
        *msg = shared_->queue.front();
        shared_->queue.pop_front();
        if (msg->time == 0) msg->time = loop_.NowMs();
        if (msg->pt == Point{}) msg->pt = cursor_;
        return true;
    }
    if (shared_->quit) {
        shared_->quit = false;
        *msg = Msg{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WParam>(shared_->quit_code);
        return true;
    }
    return false;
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

// ---- Timers ----

std::uintptr_t WindowSystem::SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms,
                                      TimerProc proc) {
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    if (hwnd == 0) {
        if (!proc) return 0;
        static std::uintptr_t next_thread_timer = 0x7000;
        id = ++next_thread_timer;
    }
    KillTimer(hwnd, id);
    std::pair<Hwnd, std::uintptr_t> key{hwnd, id};
    std::shared_ptr<Shared> shared = shared_;
    TimerId loop_timer = loop_.StartTimer(ms, [shared, hwnd, id](TimerId) {
        // Ticks coalesce: one WM_TIMER per timer waits in the queue at most.
        std::lock_guard lock(shared->mutex);
        for (const Msg& m : shared->queue)
            if (m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id) return;
        Msg m;
        m.hwnd = hwnd;
        m.message = WM_TIMER;
        m.wParam = id;
        shared->queue.push_back(m);
    });
    if (loop_timer == 0) return 0;
    timers_[key] = WindowTimer{loop_timer, std::move(proc)};
    return id;
}

bool WindowSystem::KillTimer(Hwnd hwnd, std::uintptr_t id) {
    auto it = timers_.find({hwnd, id});
    if (it == timers_.end()) return false;
    loop_.KillTimer(it->second.loop_timer);
    timers_.erase(it);
    std::lock_guard lock(shared_->mutex);
    auto& q = shared_->queue;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](const Msg& m) {
                               return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id;
                           }),
            q.end());
    return true;
}

}  // namespace platform
