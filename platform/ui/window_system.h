// The window system of the user-interface thread: top-level windows shown by a backend,
// virtual child windows managed here, a message queue with cross-thread posting, window
// timers, focus, activation, capture, painting into each top-level's image, cursors,
// monitors and the clipboard. Operations are named and numbered as the toolkit expects.
//
// One window system per thread; it joins that thread's event loop. Only PostMessage and
// PostThreadQuit may be called from other threads.
#pragma once

#include <cairo.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/types.h"

namespace platform {

using WndProc = std::function<LResult(Hwnd, std::uint32_t, WParam, LParam)>;

struct CreateParams {
    std::uint32_t ex_style = 0;
    std::uint32_t style = 0;
    std::u16string class_name;
    std::u16string text;
    Rect rect;        // child: parent client pixels; top-level: client area in screen pixels
    Hwnd parent = 0;  // child: the parent window; top-level: the owner window
    int id = 0;       // child control id
    WndProc proc;     // may be empty: the default procedure
    LParam create_param = 0;
    int class_style = 0;
};

// Class style bit: double clicks are reported.
constexpr int CS_DBLCLKS = 0x0008;

struct PaintStruct {
    cairo_t* cr = nullptr;  // origin at the window's client top-left, clipped to it
    Rect paint;             // the window's client rectangle (its own pixels)
    bool erase = false;
};

struct MinMaxInfo {
    Point min_track;
    Point max_track;
};

class WindowSystem {
  public:
    WindowSystem(std::unique_ptr<Backend> backend, EventLoop& loop);
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    // The window system of the calling thread, or null.
    static WindowSystem* Current();

    Backend& GetBackend() { return *backend_; }
    EventLoop& Loop() { return loop_; }

    // Windows.
    Hwnd CreateWindowEx(const CreateParams& params);
    bool DestroyWindow(Hwnd hwnd);
    bool IsWindow(Hwnd hwnd) const;
    Hwnd GetParent(Hwnd hwnd) const;  // child: parent; top-level: owner
    Hwnd GetAncestorTop(Hwnd hwnd) const;
    Hwnd GetDlgItem(Hwnd parent, int id) const;
    int GetDlgCtrlId(Hwnd hwnd) const;
    std::vector<Hwnd> GetChildren(Hwnd hwnd) const;  // top of the z-order first
    std::uint32_t GetStyle(Hwnd hwnd) const;
    std::uint32_t GetExStyle(Hwnd hwnd) const;
    void SetStyle(Hwnd hwnd, std::uint32_t style);
    const std::u16string& GetClassName(Hwnd hwnd) const;
    int GetClassStyle(Hwnd hwnd) const;
    void SetClassStyle(Hwnd hwnd, int class_style);
    LParam GetUserData(Hwnd hwnd) const;
    void SetUserData(Hwnd hwnd, LParam data);
    // Replaces the procedure, returning the previous one (subclassing).
    WndProc SetWindowProc(Hwnd hwnd, WndProc proc);
    WndProc GetWindowProc(Hwnd hwnd) const;
    bool SetWindowText(Hwnd hwnd, const std::u16string& text);
    std::u16string GetWindowText(Hwnd hwnd) const;

    // Geometry (pixels). Window rectangles are on the screen; client rectangles start at 0.
    bool GetWindowRect(Hwnd hwnd, Rect* out) const;
    bool GetClientRect(Hwnd hwnd, Rect* out) const;
    Point ClientToScreen(Hwnd hwnd, Point p) const;
    Point ScreenToClient(Hwnd hwnd, Point p) const;
    // Child: x, y in the parent's client; top-level: the outer window rectangle on the screen.
    bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint);
    enum : unsigned { SWP_NOSIZE = 1, SWP_NOMOVE = 2, SWP_NOZORDER = 4, SWP_NOACTIVATE = 0x10 };
    static constexpr Hwnd HWND_TOP = 0;
    bool SetWindowPos(Hwnd hwnd, Hwnd insert_after, int x, int y, int cx, int cy, unsigned flags);
    Hwnd ChildWindowFromPoint(Hwnd top, Point screen) const;  // deepest visible, enabled or not
    Hwnd WindowFromPoint(Point screen) const;

    // State.
    enum : int { SW_HIDE = 0, SW_SHOW = 5, SW_SHOWMAXIMIZED = 3, SW_RESTORE = 9 };
    bool ShowWindow(Hwnd hwnd, int cmd);
    bool IsWindowVisible(Hwnd hwnd) const;  // this window and every ancestor visible
    bool EnableWindow(Hwnd hwnd, bool enable);
    bool IsWindowEnabled(Hwnd hwnd) const;
    bool IsZoomed(Hwnd hwnd) const;

    // Focus, activation, capture.
    Hwnd SetFocus(Hwnd hwnd);
    Hwnd GetFocus() const { return focus_; }
    // A top-level window disabled by a modal window is never activated: its modal window is
    // instead (the owned window that is enabled and shown, through disabled ones in turn).
    // An activated window gets back the focus its child had when it was deactivated.
    Hwnd SetActiveWindow(Hwnd hwnd);
    Hwnd GetActiveWindow() const { return active_; }
    // Activates the window (or its modal window) and asks the window manager to raise it.
    bool SetForegroundWindow(Hwnd hwnd);
    Hwnd SetCapture(Hwnd hwnd);
    bool ReleaseCapture();
    Hwnd GetCapture() const { return capture_; }
    // Asks for one WM_MOUSELEAVE when the cursor leaves the window.
    bool TrackMouseLeave(Hwnd hwnd);
    Point GetCursorPos() const { return cursor_; }
    // GetKeyState: negative while the key is held.
    short GetKeyState(std::uint32_t vk) const;
    void SetCursor(int cursor_id);
    int GetCursor() const { return cursor_id_; }

    // Messages.
    LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp);
    bool PostMessage(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp);  // any thread
    void PostQuitMessage(int code);
    // Waits for a message; false on WM_QUIT.
    bool GetMessage(Msg* msg);
    // Takes a message when one is ready (running ready loop work first).
    bool PeekMessage(Msg* msg);
    LResult DispatchMessage(const Msg& msg);
    LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam wp, LParam lp);
    // Posts from other threads keep going to this handle while the system lives.
    std::function<bool(Hwnd, std::uint32_t, WParam, LParam)> PostHandle();

    // Window timers: WM_TIMER with wParam = id to the window, or the callback when given.
    using TimerProc = std::function<void(Hwnd, std::uint32_t, std::uintptr_t, std::uint64_t)>;
    std::uintptr_t SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms, TimerProc proc = {});
    bool KillTimer(Hwnd hwnd, std::uintptr_t id);

    // Painting.
    bool InvalidateRect(Hwnd hwnd, const Rect* rect, bool erase);
    bool UpdateWindow(Hwnd hwnd);
    bool RedrawWindow(Hwnd hwnd, bool invalidate, bool update_now);
    cairo_t* BeginPaint(Hwnd hwnd, PaintStruct* ps);
    void EndPaint(Hwnd hwnd, PaintStruct* ps);
    // The top-level window's client image (for screenshots and tests).
    cairo_surface_t* Surface(Hwnd top) const;
    // Paints every invalid window now and presents the result.
    void PaintAll();

    // Monitors (handles are index + 1).
    enum : int { MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTONEAREST = 2 };
    int MonitorFromPoint(Point screen, int flags) const;
    int MonitorFromWindow(Hwnd hwnd, int flags) const;
    bool GetMonitorInfo(int monitor, MonitorInfo* out) const;
    std::vector<MonitorInfo> Monitors() const { return backend_->Monitors(); }
    // Grows whenever monitors, work areas or display profiles change (hot-plug, a new
    // profile): what is kept per monitor handle is to be read again.
    std::uint64_t MonitorsGeneration() const { return monitors_generation_; }
    int ScreenDpi() const { return backend_->ScreenDpi(); }

    // Clipboard (UTF-16 text).
    bool SetClipboardText(const std::u16string& text) { return backend_->SetClipboardText(text); }
    bool GetClipboardText(std::u16string* text) { return backend_->GetClipboardText(text); }

    // Feeds a backend event (used by the backends; tests may call it directly).
    void HandleNativeEvent(const NativeEvent& event);

    // Why the last CreateWindowEx failed (empty when the reason is not known).
    const std::u16string& GetLastErrorText() const { return last_error_; }

  private:
    std::u16string last_error_;
    struct Window;
    Window* Find(Hwnd hwnd);
    const Window* Find(Hwnd hwnd) const;
    void Enqueue(Msg msg);
    bool TakeQueued(Msg* msg);
    bool HasQueued() const;
    bool NextPaint(Msg* msg);
    void DestroyTree(Hwnd hwnd);
    Point ClientOriginOnScreen(const Window& w) const;
    Rect VisibleClipOnTop(const Window& w) const;
    // What a paint of the window may touch, in its top-level's pixels: the visible clip minus
    // its children (WS_CLIPCHILDREN) and minus the siblings above it and above its ancestors
    // (WS_CLIPSIBLINGS).
    cairo_region_t* PaintRegion(const Window& w, const Window& top, const Rect& clip) const;
    void InvalidateTree(Window& w, bool erase);
    void ApplySizeLimits(const Window& w, const MinMaxInfo& mm, const Rect& frame);
    void EnsureSurface(Window& top);
    void PresentDirty();
    void Detach(Hwnd hwnd);
    void MouseEvent(const NativeEvent& e);
    void KeyEvent(const NativeEvent& e);
    void FollowModifiers(const NativeEvent& e);
    void UpdateHover(Hwnd under);
    Hwnd ModalWindowOf(Hwnd top) const;
    // The top-level window that activating `top` activates: `top` itself, or for a window
    // disabled by a modal one, the active window when it is enabled and owned by `top`, else
    // the modal window.
    Hwnd ActivationTarget(Hwnd top) const;
    bool OwnedBy(Hwnd top, Hwnd owner) const;

    std::unique_ptr<Backend> backend_;
    EventLoop& loop_;
    std::map<Hwnd, std::unique_ptr<Window>> windows_;
    std::vector<Hwnd> top_order_;  // top-level windows, topmost first
    Hwnd next_hwnd_ = 0x100;
    Hwnd focus_ = 0, active_ = 0, capture_ = 0, hover_ = 0, leave_tracked_ = 0;
    Point cursor_;
    int cursor_id_ = IDC_ARROW;
    std::uint64_t monitors_generation_ = 0;
    std::map<std::uint32_t, bool> keys_down_;  // as of the message being handled
    std::map<std::uint32_t, bool> keys_now_;   // as of the last input event
    // When a modal window was brought forward over its owner lately (at most four a second).
    std::uint64_t modal_raised_ms_[4] = {};
    // Double-click detection.
    Hwnd last_click_window_ = 0;
    std::uint64_t last_click_time_ = 0;
    Point last_click_pos_;
    int last_click_button_ = 0;

    struct Shared;
    std::shared_ptr<Shared> shared_;  // the queue other threads post into
    struct WindowTimer {
        TimerId loop_timer = 0;
        TimerProc proc;
    };
    std::map<std::pair<Hwnd, std::uintptr_t>, WindowTimer> timers_;
};

}  // namespace platform
