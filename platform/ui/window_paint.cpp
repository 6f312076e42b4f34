// The window system's painting (paint order, clipping, the retained images and presenting)
// and its monitors.
#include <climits>

#include "platform/ui/window_system_internal.h"

namespace platform {

// ---- Painting ----

void WindowSystem::InvalidateTree(Window& w, bool erase) {
    // Marks the window and every descendant that Find still returns for repaint. The erase flag is
    // OR-ed in, so a later invalidation without erase never cancels an erase that is still
    // pending.
    w.invalid = true;
    w.erase = w.erase || erase;
    for (Hwnd c : w.children)
        if (Window* cw = Find(c)) InvalidateTree(*cw, erase);
}

bool WindowSystem::InvalidateRect(Hwnd hwnd, const Rect* rect, bool erase) {
    Window* w = Find(hwnd);
    if (w == nullptr) return false;
    (void)rect;  // whole windows are repainted; they are small
    InvalidateTree(*w, erase);
    // Waking the loop lets a GetMessage that is blocked in RunOnce come round to NextPaint, which
    // turns the invalid flag into a WM_PAINT.
    loop_.Wake();
    return true;
}

// Paints the window and its subtree at once through SendMessage instead of the queue, depth first,
// then presents the result.
bool WindowSystem::UpdateWindow(Hwnd hwnd) {
    if (!IsWindow(hwnd)) return false;
    std::vector<Hwnd> stack{hwnd};
    while (!stack.empty()) {
        Hwnd h = stack.back();
        stack.pop_back();
        Window* w = Find(h);
        if (w == nullptr || !IsWindowVisible(h)) continue;
        if (w->invalid) {
            // The flags are cleared before the message is sent, so an invalidation made while
            // painting marks the window again for a later pass. The erase request moves to
            // erase_pending, where BeginPaint reads it.
            w->invalid = false;
            w->erase_pending = w->erase;
            w->erase = false;
            SendMessage(h, WM_PAINT, 0, 0);
            // The procedure may destroy the window while it handles WM_PAINT, so the old pointer
            // is not used again.
            w = Find(h);
            if (w == nullptr) continue;
        }
        for (Hwnd c : w->children) stack.push_back(c);  // bottom sibling painted first
    }
    PresentDirty();
    return true;
}

bool WindowSystem::RedrawWindow(Hwnd hwnd, bool invalidate, bool update_now) {
    // Fails early only when an invalidation was asked for and the window is unknown. Otherwise the
    // result says whether the window still exists after any painting.
    if (invalidate && !InvalidateRect(hwnd, nullptr, true)) return false;
    if (update_now) UpdateWindow(hwnd);
    return IsWindow(hwnd);
}

void WindowSystem::EnsureSurface(Window& top) {
    // Each side is at least 1 pixel, so a collapsed window still has an image. The Expose handling
    // compares against the same clamped size. A size change replaces the image and its old pixels
    // are lost.
    int width = std::max(top.rect.Width(), 1);
    int height = std::max(top.rect.Height(), 1);
    if (top.surface && cairo_image_surface_get_width(top.surface) == width &&
        cairo_image_surface_get_height(top.surface) == height)
        return;
    if (top.surface) cairo_surface_destroy(top.surface);
    top.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

Rect WindowSystem::VisibleClipOnTop(const Window& w) const {
    // The window's client area in its top-level's client pixels, cut by every ancestor.
    Point o = ClientOriginOnScreen(w);
    const Window* top = Find(GetAncestorTop(w.id));
    if (top == nullptr) return {};
    // Coordinates are relative to the top-level's rect. For example, a top-level at (100,50) and a
    // client origin of (130,70) with size 40x20 give {30,20,70,40}.
    Rect r{o.x - top->rect.left, o.y - top->rect.top, 0, 0};
    r.right = r.left + w.rect.Width();
    r.bottom = r.top + w.rect.Height();
    const Window* cur = &w;
    // Each ancestor's client area is intersected in turn, up to and including the top-level's own.
    // For a top-level window the loop does not run. A missing parent ends the walk with the cuts
    // made so far.
    while (!cur->top) {
        cur = Find(cur->parent);
        if (cur == nullptr) break;
        Point po = ClientOriginOnScreen(*cur);
        Rect pr{po.x - top->rect.left, po.y - top->rect.top, 0, 0};
        pr.right = pr.left + cur->rect.Width();
        pr.bottom = pr.top + cur->rect.Height();
        r = r.Intersect(pr);
    }
    return r;
}

// Starts from clip and subtracts the areas that must not be painted. The caller owns the returned
// region and must destroy it.
cairo_region_t* WindowSystem::PaintRegion(const Window& w, const Window& top,
                                          const Rect& clip) const {
    cairo_rectangle_int_t whole{clip.left, clip.top, clip.Width(), clip.Height()};
    cairo_region_t* region = cairo_region_create_rectangle(&whole);
    auto cut = [&](const Window& other) {
        // Hidden windows cut nothing. A window with an empty area is skipped, because subtracting
        // it would change nothing.
        if (!(other.style & WS_VISIBLE)) return;
        Point po = ClientOriginOnScreen(other);
        Rect r{po.x - top.rect.left, po.y - top.rect.top, 0, 0};
        r.right = r.left + other.rect.Width();
        r.bottom = r.top + other.rect.Height();
        cairo_rectangle_int_t ri{r.left, r.top, r.Width(), r.Height()};
        if (!r.Empty()) cairo_region_subtract_rectangle(region, &ri);
    };
    // Children are left out of the parent's paint, so they need not repaint after it.
    if (w.style & WS_CLIPCHILDREN)
        for (Hwnd c : w.children)
            if (const Window* cw = Find(c)) cut(*cw);
    // The siblings above the window, and above each ancestor, that clip their siblings.
    for (const Window* cur = &w; cur != nullptr && !cur->top; cur = Find(cur->parent)) {
        const Window* parent = Find(cur->parent);
        // Only a window with WS_CLIPSIBLINGS is cut by its siblings. The walk still goes on to the
        // ancestors above it.
        if (parent == nullptr || !(cur->style & WS_CLIPSIBLINGS)) continue;
        for (Hwnd sibling : parent->children) {
            // Index 0 of a children list is the top of the z-order, since CreateWindowEx inserts
            // new children at the front.
            if (sibling == cur->id) break;  // the rest lie below
            if (const Window* sw = Find(sibling)) cut(*sw);
        }
    }
    return region;
}

// Returns null for an unknown window or a null ps. Drawing goes into the top-level's retained
// image, clipped to the paint region and translated so that (0,0) is the window's client origin.
cairo_t* WindowSystem::BeginPaint(Hwnd hwnd, PaintStruct* ps) {
    Window* w = Find(hwnd);
    Window* top = Find(GetAncestorTop(hwnd));
    if (w == nullptr || top == nullptr || ps == nullptr) return nullptr;
    EnsureSurface(*top);
    cairo_t* cr = cairo_create(top->surface);
    Rect clip = VisibleClipOnTop(*w);
    Point o = ClientOriginOnScreen(*w);
    cairo_region_t* region = PaintRegion(*w, *top, clip);
    for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_region_destroy(region);
    cairo_clip(cr);  // an empty region leaves nothing to paint
    cairo_translate(cr, o.x - top->rect.left, o.y - top->rect.top);
    ps->cr = cr;
    ps->paint = {0, 0, w->rect.Width(), w->rect.Height()};
    ps->erase = w->erase_pending;
    // The whole clip rectangle, not just the region, is marked dirty, so PresentDirty sends it to
    // the display.
    top->dirty = Union(top->dirty, clip);
    // The flag is cleared before the message is sent, and the handler draws through the same
    // clipped context, passed in wParam.
    if (w->erase_pending) {
        w->erase_pending = false;
        SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WParam>(cr), 0);
    }
    return cr;
}

void WindowSystem::EndPaint(Hwnd hwnd, PaintStruct* ps) {
    // Nulling the context makes a second EndPaint on the same ps do nothing.
    if (ps != nullptr && ps->cr != nullptr) {
        cairo_destroy(ps->cr);
        ps->cr = nullptr;
    }
}

cairo_surface_t* WindowSystem::Surface(Hwnd top) const {
    const Window* w = Find(top);
    // Only top-level windows own an image. A child returns null.
    return w && w->top ? w->surface : nullptr;
}

void WindowSystem::PaintAll() {
    Msg m;
    while (NextPaint(&m)) DispatchMessage(m);
    PresentDirty();
}

// Each top-level with dirty pixels is flushed, so that cairo's pending drawing reaches the image
// memory before the backend reads it. Its dirty area is then reset.
void WindowSystem::PresentDirty() {
    for (Hwnd t : top_order_) {
        Window* w = Find(t);
        if (w == nullptr || w->surface == nullptr || w->dirty.Empty()) continue;
        cairo_surface_flush(w->surface);
        backend_->Present(t, w->surface, w->dirty);
        w->dirty = {};
    }
}

// ---- Monitors ----

int WindowSystem::MonitorFromPoint(Point p, int flags) const {
    std::vector<MonitorInfo> monitors = backend_->Monitors();
    // Monitors are numbered from 1 by their index in the backend's list, and 0 means none. Right
    // and bottom edges are exclusive.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& r = monitors[i].rect;
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return static_cast<int>(i + 1);
    }
    // Only MONITOR_DEFAULTTONEAREST falls back to the nearest monitor.
    if (flags != MONITOR_DEFAULTTONEAREST || monitors.empty()) return 0;
    long long best = LLONG_MAX;
    int best_index = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& r = monitors[i].rect;
        // This is the squared distance to the nearest pixel inside the monitor. For (1925,10) and
        // {0,0,1920,1080}, dx = 1925-1920+1 = 6 and dy = 0, so d = 36. The strict comparison keeps
        // the first of any tie.
        long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
        long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
        long long d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            best_index = static_cast<int>(i + 1);
        }
    }
    return best_index;
}

int WindowSystem::MonitorFromWindow(Hwnd hwnd, int flags) const {
    Rect r;
    if (!GetWindowRect(GetAncestorTop(hwnd), &r)) {
        // An unknown window is placed by the point (0,0) when the nearest monitor is asked for.
        return flags == MONITOR_DEFAULTTONEAREST ? MonitorFromPoint({0, 0}, flags) : 0;
    }
    return MonitorFromPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, flags);
}

bool WindowSystem::GetMonitorInfo(int monitor, MonitorInfo* out) const {
    std::vector<MonitorInfo> monitors = backend_->Monitors();
    if (monitor < 1 || monitor > static_cast<int>(monitors.size()) || out == nullptr) return false;
    *out = monitors[monitor - 1];
    return true;
}

}  // namespace platform
