// What the X11 backend's files share: the connection, the native windows, atoms, the
// keyboard map, the monitor cache and shared-memory images. Internal to the backend.
#pragma once

#include "platform/ui/x11_backend.h"

// Xlib after our headers: some of its macros share names with our event kinds.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
constexpr int kXExpose = Expose;
constexpr int kXFocusIn = FocusIn;
constexpr int kXFocusOut = FocusOut;
}  // namespace platform
#undef Expose
#undef FocusIn
#undef FocusOut

namespace platform {

struct X11Backend::Impl {
    Display* dpy = nullptr;
    int screen = 0;
    ::Window root = 0;
    ::Window selection_window = 0;  // owns our CLIPBOARD selection
    XIM im = nullptr;
    EventLoop* loop = nullptr;
    EventSink sink;
    struct Native {
        ::Window xid = 0;
        XIC ic = nullptr;
        Rect client;
        bool popup = false;
        std::uint32_t style = 0;
        Rect frame;  // _NET_FRAME_EXTENTS as left, top, right, bottom
        bool frame_known = false;
        bool maximized = false;
        Rect exposed;  // gathered until the last Expose of a series
        // The shared-memory image Present copies through, when the server offers it.
        XShmSegmentInfo shm{};
        XImage* shm_image = nullptr;
    };
    std::map<Hwnd, Native> natives;
    std::map<::Window, Hwnd> by_xid;
    std::map<int, ::Cursor> cursors;
    std::u16string clipboard;
    bool own_clipboard = false;
    Atom wm_protocols, wm_delete, net_wm_name, utf8_string, clipboard_atom, targets, sk_selection,
        net_workarea, net_wm_window_type, net_wm_window_type_dialog, incr;
    Atom net_wm_state, net_wm_state_max_h, net_wm_state_max_v, net_frame_extents,
        net_request_frame_extents, net_wm_window_type_normal, net_wm_window_type_popup_menu,
        net_wm_window_type_dropdown_menu, net_wm_window_type_tooltip;

    // Frame extents learned per kind of frame (sizable or not), for windows not yet framed.
    std::map<bool, Rect> frames;

    // Keyboard: virtual keys by key code, from the physical key (XKB key names).
    std::vector<std::uint32_t> vk_by_keycode;
    // The modifier bit of an X event's state that Alt sets (0 when no modifier holds it).
    unsigned alt_mask = Mod1Mask;
    void LoadKeyboard();
    std::uint32_t VirtualKey(XKeyEvent& key) const;
    // Shift, Ctrl and Alt of an X event's state field into the native event.
    void SetModifiers(unsigned state, NativeEvent* e) const;
    // Shift, Ctrl and Alt as the keyboard holds them now, into the native event.
    void ReadModifiers(NativeEvent* e) const;

    // Monitors, read once and again after RandR or property changes.
    mutable std::vector<MonitorInfo> monitors;
    mutable bool monitors_valid = false;
    int randr_event_base = -1;
    void ReadMonitors() const;
    int ReadDpi() const;

    // MIT-SHM.
    bool shm = false;
    void ReleaseShm(Native& n);

    int errors_seen = 0;

    Atom A(const char* name) { return XInternAtom(dpy, name, False); }

    void Send(const NativeEvent& e) {
        if (sink) sink(e);
    }

    Hwnd HwndOf(::Window w) const {
        auto it = by_xid.find(w);
        return it == by_xid.end() ? 0 : it->second;
    }
};

// Reads _NET_FRAME_EXTENTS of the window into `frame`; false when it is not there.
bool ReadFrameExtents(X11Backend::Impl& impl, ::Window xid, Rect* frame);
// Asks the window manager for a new window's frame and waits a little for the answer.
void LearnFrameExtents(X11Backend::Impl& impl, X11Backend::Impl::Native& n);
// Writes WM_NORMAL_HINTS: the place, static gravity and the size limits (zero max: none).
void WriteNormalHints(X11Backend::Impl& impl, ::Window xid, const Rect& client, std::uint32_t style,
                      Point size, Point min, Point max);

// Reads a whole property as bytes; empty on any failure.
std::vector<std::uint8_t> ReadProperty(Display* dpy, ::Window w, Atom property);

}  // namespace platform
