// X events turned into the backend's native events: input, configuration, focus, the window
// manager's state, screen changes; and the selection requests of our clipboard.
#include "platform/ui/x11_internal.h"  // first: it tames Xlib's macros

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/text/utf.h"

namespace platform {

namespace {

// Events about the screen rather than one window: monitors, work area, profiles, keyboard
// mapping. True when the event was one of them.
bool HandleScreenEvent(X11Backend::Impl& impl, XEvent& ev) {
    bool changed = false;
    if (impl.randr_event_base >= 0 && ev.type >= impl.randr_event_base &&
        ev.type <= impl.randr_event_base + RRNotify) {
        XRRUpdateConfiguration(&ev);
        changed = true;
    } else if (ev.type == PropertyNotify && ev.xproperty.window == impl.root) {
        char* name = XGetAtomName(impl.dpy, ev.xproperty.atom);
        changed = name != nullptr && (std::strncmp(name, "_ICC_PROFILE", 12) == 0 ||
                                      std::strcmp(name, "_NET_WORKAREA") == 0 ||
                                      std::strcmp(name, "RESOURCE_MANAGER") == 0);
        if (name != nullptr) XFree(name);
        if (!changed) return true;
    } else if (ev.type == MappingNotify) {
        if (ev.xmapping.request == MappingKeyboard) XRefreshKeyboardMapping(&ev.xmapping);
        impl.LoadKeyboard();
        return true;
    } else {
        return false;
    }
    if (changed) {
        impl.monitors_valid = false;
        NativeEvent e;
        e.kind = NativeEvent::Kind::MonitorsChanged;
        e.window = impl.natives.empty() ? 0 : impl.natives.begin()->first;
        if (e.window != 0) impl.Send(e);
    }
    return true;
}

// Whether the window's _NET_WM_STATE says maximised (both ways).
bool ReadMaximized(X11Backend::Impl& impl, ::Window xid) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool h = false, v = false;
    if (XGetWindowProperty(impl.dpy, xid, impl.net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            h = h || atoms[i] == impl.net_wm_state_max_h;
            v = v || atoms[i] == impl.net_wm_state_max_v;
        }
    }
    if (data != nullptr) XFree(data);
    return h && v;
}

// The focus went from one of our windows: when it went to another program, the program is
// deactivated as a whole (our pop-ups hold no keyboard focus of their own). Otherwise
// `taker` is our window that has it now (0 when that is not known).
bool FocusLeftProgram(X11Backend::Impl& impl, Hwnd* taker) {
    *taker = 0;
    XSync(impl.dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl.dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) return true;
    // The focus may be on a window inside one of ours (an input method's) or on ours.
    for (::Window w = focus; w != 0 && w != impl.root;) {
        if (Hwnd h = impl.HwndOf(w); h != 0) {
            *taker = h;
            return false;
        }
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(impl.dpy, w, &root, &parent, &children, &count)) break;
        if (children != nullptr) XFree(children);
        w = parent;
    }
    return true;
}

// The native event for an X event of one of our windows, or none.
std::optional<NativeEvent> Translate(X11Backend::Impl& impl, Hwnd hwnd, XEvent& ev) {
    Display* dpy = impl.dpy;
    NativeEvent e;
    e.window = hwnd;
    auto& n = impl.natives[hwnd];
    switch (ev.type) {
        case kXExpose: {
            Rect r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width,
                   ev.xexpose.y + ev.xexpose.height};
            n.exposed = n.exposed.Empty()
                            ? r
                            : Rect{std::min(n.exposed.left, r.left), std::min(n.exposed.top, r.top),
                                   std::max(n.exposed.right, r.right),
                                   std::max(n.exposed.bottom, r.bottom)};
            if (ev.xexpose.count != 0) return std::nullopt;
            e.kind = NativeEvent::Kind::Expose;
            e.area = n.exposed;
            n.exposed = {};
            return e;
        }
        case ConfigureNotify: {
            // Only the latest geometry in the queue counts: the earlier ones answer requests
            // already superseded (a window sized before it was shown would otherwise pass
            // through each of its old sizes once it is mapped).
            XEvent later;
            while (XCheckTypedWindowEvent(dpy, ev.xconfigure.window, ConfigureNotify, &later))
                ev = later;
            ::Window child;
            int x = 0, y = 0;
            XTranslateCoordinates(dpy, ev.xconfigure.window, impl.root, 0, 0, &x, &y, &child);
            if (x != n.client.left || y != n.client.top) {
                n.client = n.client.Offset(x - n.client.left, y - n.client.top);
                NativeEvent moved = e;
                moved.kind = NativeEvent::Kind::Moved;
                moved.x = x;
                moved.y = y;
                impl.Send(moved);
            }
            if (ev.xconfigure.width != n.client.Width() ||
                ev.xconfigure.height != n.client.Height()) {
                n.client.right = n.client.left + ev.xconfigure.width;
                n.client.bottom = n.client.top + ev.xconfigure.height;
                e.kind = NativeEvent::Kind::Resized;
                e.x = ev.xconfigure.width;
                e.y = ev.xconfigure.height;
                return e;
            }
            return std::nullopt;
        }
        case PropertyNotify:
            if (ev.xproperty.atom == impl.net_frame_extents) {
                if (ReadFrameExtents(impl, n.xid, &n.frame)) {
                    n.frame_known = true;
                    impl.frames[(n.style & WS_THICKFRAME) != 0] = n.frame;
                }
            } else if (ev.xproperty.atom == impl.net_wm_state) {
                bool maximized = ReadMaximized(impl, n.xid);
                if (maximized != n.maximized) {
                    n.maximized = maximized;
                    e.kind = NativeEvent::Kind::StateChanged;
                    e.x = maximized ? 1 : 0;
                    return e;
                }
            }
            return std::nullopt;
        case ClientMessage:
            if (ev.xclient.message_type != impl.wm_protocols ||
                static_cast<Atom>(ev.xclient.data.l[0]) != impl.wm_delete)
                return std::nullopt;
            e.kind = NativeEvent::Kind::Close;
            return e;
        case kXFocusIn:
            if (ev.xfocus.detail == NotifyPointer) return std::nullopt;
            e.kind = NativeEvent::Kind::FocusIn;
            if (n.ic) XSetICFocus(n.ic);
            // Keys may have been let go (or pressed) while another window had the keyboard,
            // the window manager's switcher taking the release of Alt, say.
            impl.ReadModifiers(&e);
            return e;
        case kXFocusOut:
            if (ev.xfocus.detail == NotifyPointer || ev.xfocus.mode == NotifyGrab ||
                ev.xfocus.detail == NotifyInferior)
                return std::nullopt;
            if (n.ic) XUnsetICFocus(n.ic);
            e.kind = FocusLeftProgram(impl, &e.other) ? NativeEvent::Kind::AppDeactivated
                                                      : NativeEvent::Kind::FocusOut;
            return e;
        case MotionNotify: {
            // Only the latest of the motions already queued for the window counts.
            XEvent next;
            while (XPending(dpy) > 0 && (XPeekEvent(dpy, &next), next.type == MotionNotify) &&
                   next.xmotion.window == ev.xmotion.window)
                XNextEvent(dpy, &ev);
            e.kind = NativeEvent::Kind::MouseMove;
            e.x = ev.xmotion.x;
            e.y = ev.xmotion.y;
            impl.SetModifiers(ev.xmotion.state, &e);
            return e;
        }
        case LeaveNotify:
            e.kind = NativeEvent::Kind::MouseLeave;
            e.x = ev.xcrossing.x;
            e.y = ev.xcrossing.y;
            impl.SetModifiers(ev.xcrossing.state, &e);
            return e;
        case ButtonPress:
        case ButtonRelease: {
            e.x = ev.xbutton.x;
            e.y = ev.xbutton.y;
            impl.SetModifiers(ev.xbutton.state, &e);
            unsigned b = ev.xbutton.button;
            if (b >= 4 && b <= 7) {  // wheel steps: up, down, left, right
                if (ev.type == ButtonRelease) return std::nullopt;
                e.kind = b <= 5 ? NativeEvent::Kind::Wheel : NativeEvent::Kind::HWheel;
                e.wheel = (b == 4 || b == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
                return e;
            }
            // 1-3 left, middle, right; 8 and 9 the side buttons (back, forward).
            if (b > 9) return std::nullopt;
            e.button = b <= 3 ? static_cast<int>(b) : static_cast<int>(b) - 4;
            e.kind = ev.type == ButtonPress ? NativeEvent::Kind::ButtonDown
                                            : NativeEvent::Kind::ButtonUp;
            return e;
        }
        case KeyPress:
        case KeyRelease: {
            if (ev.type == KeyRelease && XPending(dpy) > 0) {
                // Without detectable auto-repeat a held key sends release-press pairs with the
                // same time: the release is dropped and the press counts as a repeat.
                XEvent next;
                XPeekEvent(dpy, &next);
                if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode &&
                    next.xkey.time == ev.xkey.time && next.xkey.window == ev.xkey.window)
                    return std::nullopt;
            }
            e.kind = ev.type == KeyPress ? NativeEvent::Kind::KeyDown : NativeEvent::Kind::KeyUp;
            e.vk = impl.VirtualKey(ev.xkey);
            impl.SetModifiers(ev.xkey.state, &e);
            if (e.vk != 0) impl.Send(e);
            if (ev.type != KeyPress) return std::nullopt;
            char buffer[64] = {};
            int len = 0;
            if (n.ic) {
                Status status = 0;
                len =
                    Xutf8LookupString(n.ic, &ev.xkey, buffer, sizeof buffer - 1, nullptr, &status);
                if (status != XLookupChars && status != XLookupBoth) len = 0;
            } else {
                len = XLookupString(&ev.xkey, buffer, sizeof buffer - 1, nullptr, nullptr);
            }
            std::u16string text =
                Utf8ToUtf16(std::string(buffer, static_cast<std::size_t>(std::max(len, 0))));
            std::u16string printable;
            for (char16_t c : text)
                if (c >= 0x20 && c != 0x7F) printable.push_back(c);
            if (printable.empty()) return std::nullopt;
            NativeEvent t;
            t.kind = NativeEvent::Kind::Text;
            t.window = hwnd;
            t.text = printable;
            return t;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool X11Backend::Dispatch() {
    Display* dpy = impl_->dpy;
    bool any = false;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        any = true;
        if (XFilterEvent(&ev, 0)) continue;
        if (ev.type == SelectionRequest) {
            XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            reply.xselection.property = 0;
            Atom property = req.property != 0 ? req.property : req.target;
            if (req.selection == impl_->clipboard_atom && impl_->own_clipboard) {
                if (req.target == impl_->targets) {
                    Atom list[] = {impl_->targets, impl_->utf8_string, XA_STRING};
                    XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(list), 3);
                    reply.xselection.property = property;
                } else if (req.target == impl_->utf8_string || req.target == XA_STRING) {
                    std::string utf8 = Utf16ToUtf8(impl_->clipboard);
                    XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(utf8.data()),
                                    static_cast<int>(utf8.size()));
                    reply.xselection.property = property;
                }
            }
            XSendEvent(dpy, req.requestor, False, 0, &reply);
            XFlush(dpy);
            continue;
        }
        if (ev.type == SelectionClear) {
            if (ev.xselectionclear.selection == impl_->clipboard_atom) impl_->own_clipboard = false;
            continue;
        }
        if (ev.type == SelectionNotify) continue;  // a late answer nobody waits for
        if (HandleScreenEvent(*impl_, ev)) continue;
        Hwnd hwnd = impl_->HwndOf(ev.xany.window);
        if (hwnd == 0) continue;
        if (auto e = Translate(*impl_, hwnd, ev)) impl_->Send(*e);
    }
    return any;
}

}  // namespace platform
