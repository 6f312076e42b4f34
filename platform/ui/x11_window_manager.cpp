// What the backend tells the window manager and learns from it: size hints with static
// gravity, frame extents, the maximised state.
#include "platform/ui/x11_internal.h"  // first: it tames Xlib's macros

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace platform {

// WM_NORMAL_HINTS: the place (the client's own corner: static gravity, so that the window
// manager puts its frame around the client instead of moving the client by the frame) and
// the size limits. A zero maximum means none.
void WriteNormalHints(X11Backend::Impl& impl, ::Window xid, const Rect& client, std::uint32_t style,
                      Point size, Point min, Point max) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = PPosition | USPosition | PSize | PWinGravity | PMinSize;
    hints->x = client.left;
    hints->y = client.top;
    hints->width = size.x;
    hints->height = size.y;
    hints->win_gravity = StaticGravity;
    hints->min_width = std::max(min.x, 1);
    hints->min_height = std::max(min.y, 1);
    if (max.x > 0 && max.y > 0) {
        hints->flags |= PMaxSize;
        hints->max_width = max.x;
        hints->max_height = max.y;
    }
    XSetWMNormalHints(impl.dpy, xid, hints);
    XFree(hints);
    (void)style;
}

bool ReadFrameExtents(X11Backend::Impl& impl, ::Window xid, Rect* frame) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = false;
    if (XGetWindowProperty(impl.dpy, xid, impl.net_frame_extents, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        *frame = {static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                  static_cast<int>(v[3])};
        ok = true;
    }
    if (data != nullptr) XFree(data);
    return ok;
}

// Whether the running window manager lists the atom in _NET_SUPPORTED.
bool WindowManagerSupports(X11Backend::Impl& impl, Atom feature) {
    Atom supported = XInternAtom(impl.dpy, "_NET_SUPPORTED", True);
    if (supported == None) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(impl.dpy, impl.root, supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == feature;
    }
    if (data != nullptr) XFree(data);
    return found;
}

// Asks the window manager for the frame a new window will get (before it is mapped) and
// waits a little for the answer, so that the first placement already counts the frame.
void LearnFrameExtents(X11Backend::Impl& impl, X11Backend::Impl::Native& n) {
    if (!WindowManagerSupports(impl, impl.net_request_frame_extents)) return;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = n.xid;
    request.xclient.message_type = impl.net_request_frame_extents;
    request.xclient.format = 32;
    XSendEvent(impl.dpy, impl.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(impl.dpy);
    // A window manager that says it answers does so at once; a busy machine may delay it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent e;
        if (XCheckTypedWindowEvent(impl.dpy, n.xid, PropertyNotify, &e)) {
            if (e.xproperty.atom == impl.net_frame_extents) break;
            continue;
        }
        pollfd p{ConnectionNumber(impl.dpy), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    if (ReadFrameExtents(impl, n.xid, &n.frame)) {
        n.frame_known = true;
        impl.frames[(n.style & WS_THICKFRAME) != 0] = n.frame;
    }
}

Rect X11Backend::FrameExtentsOf(Hwnd window, std::uint32_t style) const {
    auto it = impl_->natives.find(window);
    if (it != impl_->natives.end() && it->second.frame_known) return it->second.frame;
    return FrameExtents(style);
}

void X11Backend::SetSizeLimits(Hwnd window, Point min_client, Point max_client) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || it->second.popup) return;
    const Rect& c = it->second.client;
    Point size{std::max(c.Width(), 1), std::max(c.Height(), 1)};
    WriteNormalHints(*impl_, it->second.xid, it->second.client, it->second.style, size, min_client,
                     max_client);
    XFlush(impl_->dpy);
}

bool X11Backend::MaximizeNative(Hwnd window, bool maximize) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || it->second.popup) return false;
    Impl::Native& n = it->second;
    n.maximized = maximize;
    Atom states[2] = {impl_->net_wm_state_max_h, impl_->net_wm_state_max_v};
    XWindowAttributes a;
    bool mapped = XGetWindowAttributes(impl_->dpy, n.xid, &a) && a.map_state != IsUnmapped;
    if (!mapped) {
        // Read by the window manager when it maps the window.
        if (maximize) {
            XChangeProperty(impl_->dpy, n.xid, impl_->net_wm_state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(states), 2);
        } else {
            XDeleteProperty(impl_->dpy, n.xid, impl_->net_wm_state);
        }
    } else {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = n.xid;
        e.xclient.message_type = impl_->net_wm_state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = maximize ? 1 : 0;  // add or remove
        e.xclient.data.l[1] = static_cast<long>(states[0]);
        e.xclient.data.l[2] = static_cast<long>(states[1]);
        e.xclient.data.l[3] = 1;  // from an application
        XSendEvent(impl_->dpy, impl_->root, False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XFlush(impl_->dpy);
    return XInternAtom(impl_->dpy, "_NET_SUPPORTING_WM_CHECK", True) != None;
}

Rect X11Backend::FrameExtents(std::uint32_t style) const {
    // What the window manager gave the last window of this kind; none before the first.
    if ((style & WS_CAPTION) != WS_CAPTION) return {};
    auto it = impl_->frames.find((style & WS_THICKFRAME) != 0);
    return it == impl_->frames.end() ? Rect{} : it->second;
}

}  // namespace platform
