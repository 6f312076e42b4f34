// What a window backend provides: native top-level windows that show a client-area image,
// input, monitors, the clipboard and cursors. The window system above it manages child
// windows, messages, focus and painting itself.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace platform {

class EventLoop;

struct MonitorInfo {
    Rect rect;  // screen pixels
    Rect work;  // the part not taken by panels
    int dpi = 96;
    bool primary = false;
    std::vector<std::uint8_t> icc_profile;  // display profile; empty means sRGB
};

// The modifier keys an event may tell the state of (NativeEvent::modifiers_known / _held).
constexpr unsigned kModShift = 1, kModControl = 2, kModAlt = 4;

// Input and window-manager events, in the native window's client pixels.
struct NativeEvent {
    enum class Kind {
        MouseMove,
        ButtonDown,
        ButtonUp,
        Wheel,
        KeyDown,
        KeyUp,
        Text,
        Close,
        Expose,
        Moved,    // x, y: new client origin on the screen
        Resized,  // x, y: new client width and height
        FocusIn,
        FocusOut,
        MouseLeave,
        HWheel,           // wheel: multiples of WHEEL_DELTA, positive to the right
        StateChanged,     // the window manager maximised or restored the window (x: 1 maximised)
        AppDeactivated,   // the keyboard focus went to another program
        MonitorsChanged,  // monitors, work areas or display profiles changed
    };
    Kind kind = Kind::MouseMove;
    Hwnd window = 0;   // the top-level window
    int x = 0, y = 0;  // client pixels (or as noted above)
    int button = 0;    // 1 left, 2 middle, 3 right, 4 back (first side), 5 forward (second side)
    std::uint32_t vk = 0;
    bool repeat = false;  // a key-down sent while the key is held (auto-repeat)
    int wheel = 0;        // multiples of WHEEL_DELTA, positive away from the user
    std::u16string text;
    Rect area;       // Expose: the part of the client area to show again
    Hwnd other = 0;  // FocusOut: the top-level window of ours that took the focus, when known
    // The modifier keys held as the event found them (before a key event's own key), for
    // those of kMod* that `modifiers_known` names: key and mouse events carry it, and so does
    // FocusIn, read from the keyboard when the focus comes back.
    unsigned modifiers_known = 0;
    unsigned modifiers_held = 0;
};

struct NativeWindowSpec {
    Hwnd window = 0;
    Hwnd owner = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    Rect client;  // screen pixels
    std::u16string title;
    std::u16string class_name;  // tells a pop-up menu, a tooltip and a drop-down list apart
};

class Backend {
  public:
    using EventSink = std::function<void(const NativeEvent&)>;
    virtual ~Backend() = default;

    virtual const char* Name() const = 0;
    // Joins the loop (its event source) and sets where native events go.
    virtual bool Attach(EventLoop& loop, EventSink sink) = 0;
    virtual void Detach() = 0;

    virtual bool CreateNative(const NativeWindowSpec& request) = 0;
    virtual void DestroyNative(Hwnd window) = 0;
    virtual void ShowNative(Hwnd window, bool show) = 0;
    virtual void SetNativeTitle(Hwnd window, const std::u16string& title) = 0;
    virtual void SetNativeIcon(Hwnd window, int icon_id) {}
    // Moves and sizes the client area (screen pixels).
    virtual void PlaceNative(Hwnd window, const Rect& client) = 0;
    virtual void ActivateNative(Hwnd window) {}
    // Asks for the window to be raised and given the input focus, as the user would.
    virtual void RaiseNative(Hwnd window) { ActivateNative(window); }
    // Size of the frame the window manager adds around the client area.
    virtual Rect FrameExtents(std::uint32_t style) const = 0;
    // The frame of one window (as the window manager reports it, when it does).
    virtual Rect FrameExtentsOf(Hwnd window, std::uint32_t style) const {
        return FrameExtents(style);
    }
    // Sizes the user may give the client area: min = max for a window without a thick frame.
    // Set before each move or resize, so that the window manager lets the size through.
    virtual void SetSizeLimits(Hwnd window, Point min_client, Point max_client) {}
    // Asks the window manager to maximise or restore; false when there is none to ask (the
    // window system then sizes the window itself).
    virtual bool MaximizeNative(Hwnd window, bool maximize) { return false; }
    // Shows the window's client image (ARGB32, client size).
    virtual void Present(Hwnd window, cairo_surface_t* surface, const Rect& dirty) = 0;

    virtual std::vector<MonitorInfo> Monitors() const = 0;
    virtual int ScreenDpi() const = 0;
    virtual bool SetClipboardText(const std::u16string& text) = 0;
    virtual bool GetClipboardText(std::u16string* text) = 0;
    virtual void SetCursorShape(Hwnd window, int cursor_id) = 0;
    virtual Point CursorPos() const = 0;
    virtual void GrabPointer(Hwnd window, bool grab) {}
};

}  // namespace platform
