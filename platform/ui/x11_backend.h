// Backend on Xlib and XRandR: real top-level windows with the usual window-manager hints,
// override-redirect pop-ups, keysyms turned into virtual keys, UTF-8 text input, the
// CLIPBOARD selection, display profiles from the _ICC_PROFILE atoms and the Xft.dpi setting.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/event_loop.h"

namespace platform {

// One of the program's own cursors (ids 128 and up, embedded as 32 x 32 images) at a screen
// resolution: the image scaled by dpi / 96 with nearest-neighbour sampling (48 pixels at 144
// dpi, 64 at 192) and its hot spot scaled with it. The caller destroys the image; it is null
// when the cursor is not embedded.
struct CursorImage {
    cairo_surface_t* image = nullptr;
    Point hot;
};
CursorImage ScaledCursorImage(int cursor_id, int dpi);

class X11Backend : public Backend, private EventSource {
  public:
    // Null when no display can be opened (name null: $DISPLAY).
    static std::unique_ptr<X11Backend> Open(const char* display_name = nullptr);
    ~X11Backend() override;

    const char* Name() const override { return "x11"; }
    bool Attach(EventLoop& loop, EventSink sink) override;
    void Detach() override;
    bool CreateNative(const NativeWindowSpec& request) override;
    void DestroyNative(Hwnd window) override;
    void ShowNative(Hwnd window, bool show) override;
    void SetNativeTitle(Hwnd window, const std::u16string& title) override;
    void SetNativeIcon(Hwnd window, int icon_id) override;
    void PlaceNative(Hwnd window, const Rect& client) override;
    void ActivateNative(Hwnd window) override;
    void RaiseNative(Hwnd window) override;
    Rect FrameExtents(std::uint32_t style) const override;
    void Present(Hwnd window, cairo_surface_t* surface, const Rect& dirty) override;
    std::vector<MonitorInfo> Monitors() const override;
    int ScreenDpi() const override;
    bool SetClipboardText(const std::u16string& text) override;
    bool GetClipboardText(std::u16string* text) override;
    void SetCursorShape(Hwnd window, int cursor_id) override;
    Point CursorPos() const override;
    void GrabPointer(Hwnd window, bool grab) override;
    Rect FrameExtentsOf(Hwnd window, std::uint32_t style) const override;
    void SetSizeLimits(Hwnd window, Point min_client, Point max_client) override;
    bool MaximizeNative(Hwnd window, bool maximize) override;

    // What the screen shows of the window's client area (ARGB32), null when unavailable.
    cairo_surface_t* Capture(Hwnd window);
    // The window's _NET_WM_ICON property as set by SetNativeIcon (empty when none).
    std::vector<unsigned long> ReadIconProperty(Hwnd window) const;
    // Handles what the server has sent so far (used while waiting for a selection).
    void Flush();
    // Whether windows are shown through shared memory (MIT-SHM).
    bool UsesSharedMemory() const;
    // The X window of a top-level window (0 when none); for tests and diagnostics.
    unsigned long NativeId(Hwnd window) const;
    // Protocol errors the server reported and the backend logged and lived through.
    int ErrorCount() const;

    struct Impl;  // the backend's shared state (x11_internal.h)

  private:
    explicit X11Backend(std::unique_ptr<Impl> impl);
    int Fd() const override;
    bool Pending() override;
    bool Dispatch() override;
    std::unique_ptr<Impl> impl_;
};

// The backend the program uses: X11 when a display is there, headless otherwise.
std::unique_ptr<Backend> CreateDefaultBackend();

}  // namespace platform
