// The window system's construction, its windows (creation, destruction, the tree) and their
// attributes (style, class, user data, procedure, text).
#include "platform/ui/window_system.h"

#include "platform/ui/standard_controls.h"
#include "platform/ui/window_system_internal.h"

#include <algorithm>

namespace platform {

namespace {

// The first WindowSystem made on a thread becomes that thread's Current(). A later one on the same
// thread does not replace it.
thread_local WindowSystem* t_system = nullptr;

}  // namespace

WindowSystem::WindowSystem(std::unique_ptr<Backend> backend, EventLoop& loop)
    : backend_(std::move(backend)), loop_(loop), shared_(std::make_shared<Shared>()) {
    shared_->loop = loop.Handle();
    if (t_system == nullptr) t_system = this;
    // Events are routed through a lambda that holds this, so the destructor detaches the backend
    // before the object goes away.
    backend_->Attach(loop_, [this](const NativeEvent& e) { HandleNativeEvent(e); });
}

WindowSystem::~WindowSystem() {
    {
        // shared_ can outlive this object through the copies that PostHandle hands out. It is
        // therefore marked not alive and emptied under its mutex.
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->queue.clear();
    }
    for (auto& [key, timer] : timers_) loop_.KillTimer(timer.loop_timer);
    timers_.clear();
    // The list is copied because DestroyWindow removes each entry from top_order_.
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
    // A window marked destroying stays in windows_ until its record is removed, but every lookup
    // misses it from then on.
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
    // Cleared on entry, so a success leaves no error behind.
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
    // A child has no owner. A top-level is owned by the top-level ancestor of the given parent, if
    // that parent exists.
    w->owner = child ? 0 : (Find(p.parent) ? GetAncestorTop(p.parent) : 0);
    // WS_VISIBLE is held back until WM_CREATE has succeeded, and ShowWindow applies it at the end.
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
        // A new window goes to the front of its list, which is the top of the z-order.
        parent->children.insert(parent->children.begin(), hwnd);
    } else {
        top_order_.insert(top_order_.begin(), hwnd);
        NativeWindowSpec request{hwnd,      raw->owner, raw->style,  raw->ex_style,
                                 raw->rect, raw->text,  p.class_name};
        // If the display refuses, both records are undone and WM_CREATE is never sent.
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
    // The procedure may have destroyed the window itself while handling WM_CREATE.
    if (!IsWindow(hwnd)) return 0;
    // Applied again after WM_CREATE, so the flag holds even if the procedure set a new style while
    // handling it.
    if (p.style & WS_DISABLED) Find(hwnd)->style |= WS_DISABLED;
    if (p.style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// Clears every piece of input state that names the window and kills its timers. erase's returned
// iterator keeps the loop valid.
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
    // Set here as well, so a child being torn down refuses a DestroyWindow made during its
    // WM_DESTROY.
    w->destroy_started = true;
    // The parent hears WM_DESTROY before its children, and it stays findable while they hear
    // theirs. It is marked destroying only after them.
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    w = Find(hwnd);
    if (w == nullptr) return;
    // Copied because handlers may change the list while it is being walked.
    std::vector<Hwnd> children = w->children;
    for (Hwnd c : children) DestroyTree(c);
    w->destroying = true;
    Detach(hwnd);
}

bool WindowSystem::DestroyWindow(Hwnd hwnd) {
    Window* w = Find(hwnd);
    // A second call during teardown returns false, which stops DestroyWindow and DestroyTree from
    // re-entering each other.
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
    // Copied before DestroyTree, because the record is erased below.
    bool top = w->top;
    Hwnd parent = w->parent;
    Rect rect = w->rect;
    DestroyTree(hwnd);
    // Remove the records of the whole subtree.
    std::vector<Hwnd> stack{hwnd};
    while (!stack.empty()) {
        Hwnd h = stack.back();
        stack.pop_back();
        // windows_ is searched directly, as Find now misses every window of the subtree.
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
        // The parent's area under the child now shows, so the parent repaints with erase.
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
    // A top-level reports its owner and a child reports its parent.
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
    // Only direct children are searched, and the topmost match wins.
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
    // The maximised state lives in zoomed, not in the stored style.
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
    // Only a change of WS_THICKFRAME is passed on to the window manager.
    bool sizable_changed = ((w->style ^ style) & WS_THICKFRAME) != 0;
    w->style = style;
    if (w->top && sizable_changed) {
        // Resizability changed after creation: the window manager hears of it at once.
        MinMaxInfo mm;
        SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LParam>(&mm));
        // The procedure may destroy the window during WM_GETMINMAXINFO.
        if ((w = Find(hwnd)) != nullptr)
            ApplySizeLimits(*w, mm, backend_->FrameExtentsOf(hwnd, w->style));
    }
}

const std::u16string& WindowSystem::GetClassName(Hwnd hwnd) const {
    // The static lets a reference be returned for an unknown window.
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
    // The swap leaves the previous procedure in proc, which is returned.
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
    // Only a top-level has a native title to update.
    if (w->top) backend_->SetNativeTitle(hwnd, text);
    InvalidateRect(hwnd, nullptr, true);
    return true;
}

std::u16string WindowSystem::GetWindowText(Hwnd hwnd) const {
    const Window* w = Find(hwnd);
    return w ? w->text : std::u16string();
}

}  // namespace platform
