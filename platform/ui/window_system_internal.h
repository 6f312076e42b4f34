// What the window system's files share: the record of one window, the message queue other
// threads post into, and small geometry helpers. Internal to platform/ui.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/window_system.h"

namespace platform {

struct WindowSystem::Window {
    Hwnd id = 0;
    bool top = false;
    Hwnd parent = 0;      // child windows
    Hwnd owner = 0;       // top-level windows
    Hwnd last_focus = 0;  // top-level windows: the child that had the focus last
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    std::u16string class_name;
    std::u16string text;
    int class_style = 0;
    int ctrl_id = 0;
    LParam user_data = 0;
    WndProc proc;
    Rect rect;  // child: in the parent's client; top-level: client area on the screen
    std::vector<Hwnd> children;  // top of the z-order first
    bool invalid = false;
    bool erase = false;
    bool erase_pending = false;  // set when the paint message is handed out
    bool zoomed = false;
    Rect restore;        // client rectangle before maximising
    Rect before_resize;  // client rectangle before the last resize by the window manager
    cairo_surface_t* surface = nullptr;
    Rect dirty;
    bool destroying = false;
    bool destroy_started = false;  // DestroyWindow is under way (WM_DESTROY may call it again)
};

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

// The smallest rectangle holding both (an empty one counts as nothing).
inline Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

}  // namespace platform
