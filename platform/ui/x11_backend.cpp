/*
 * Connects to an X server and mirrors the window system's top-level windows as native X windows:
 * it creates, shows, places, titles, activates and raises them, grabs the pointer and serves the
 * clipboard through a hidden selection window. Open interns the atoms, installs a logging error
 * handler and asks to hear of monitor and root-property changes. Attach then registers the backend
 * as a source of the event loop and keeps the sink that events go to. Each native window is found
 * by its Hwnd in natives and by its X id in by_xid, and creation and destruction update both maps
 * together. CreateDefaultBackend falls back to a headless backend when no display opens.
 */
#include "platform/ui/x11_backend.h"

#include "platform/resources/resources.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

namespace {

// Counts every error reported through LogXError, for all connections of the process, since the
// handler is process-wide; ErrorCount reads it.
std::atomic<int> g_x_errors{0};

// Protocol errors are logged and lived through: a window destroyed by someone else, a focus
// change that lost a race with the window manager or an unmapped window must not end the
// program, as the default handler would.
int LogXError(Display* dpy, XErrorEvent* e) {
    char text[160] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text - 1);
    // fetch_add returns the count before this error, so only the first 50 are printed while
    // counting goes on. Returning 0 lets Xlib carry on.
    if (g_x_errors.fetch_add(1) < 50)  // a storm of them is not logged without end
        std::fprintf(stderr, "X error (ignored): %s; request %d.%d, resource 0x%lx\n", text,
                     e->request_code, e->minor_code, e->resourceid);
    return 0;
}

}  // namespace

// 0 when the handle has no native window, as for child windows or unknown handles.
unsigned long X11Backend::NativeId(Hwnd window) const {
    auto it = impl_->natives.find(window);
    return it == impl_->natives.end() ? 0 : it->second.xid;
}

int X11Backend::ErrorCount() const {
    return g_x_errors.load();
}

std::unique_ptr<X11Backend> X11Backend::Open(const char* display_name) {
    // A null name falls back to DISPLAY; an unset or empty one returns null, so
    // CreateDefaultBackend uses the headless backend.
    const char* name = display_name ? display_name : std::getenv("DISPLAY");
    if (name == nullptr || name[0] == 0) return nullptr;
    // Connections may live on several threads (a clipboard owner beside the UI thread).
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    // The static XInitThreads call runs once per process, on the first Open, before this
    // connection is made, as Xlib requires.
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->screen = DefaultScreen(dpy);
    impl->root = RootWindow(dpy, impl->screen);
    // Atoms are looked up once here and kept in the record for all later requests.
    impl->wm_protocols = impl->A("WM_PROTOCOLS");
    impl->wm_delete = impl->A("WM_DELETE_WINDOW");
    impl->net_wm_name = impl->A("_NET_WM_NAME");
    impl->utf8_string = impl->A("UTF8_STRING");
    impl->clipboard_atom = impl->A("CLIPBOARD");
    impl->targets = impl->A("TARGETS");
    impl->sk_selection = impl->A("SK_SELECTION");
    impl->net_workarea = impl->A("_NET_WORKAREA");
    impl->net_wm_window_type = impl->A("_NET_WM_WINDOW_TYPE");
    impl->net_wm_window_type_dialog = impl->A("_NET_WM_WINDOW_TYPE_DIALOG");
    impl->incr = impl->A("INCR");
    impl->net_wm_state = impl->A("_NET_WM_STATE");
    impl->net_wm_state_max_h = impl->A("_NET_WM_STATE_MAXIMIZED_HORZ");
    impl->net_wm_state_max_v = impl->A("_NET_WM_STATE_MAXIMIZED_VERT");
    impl->net_frame_extents = impl->A("_NET_FRAME_EXTENTS");
    impl->net_request_frame_extents = impl->A("_NET_REQUEST_FRAME_EXTENTS");
    impl->net_wm_window_type_normal = impl->A("_NET_WM_WINDOW_TYPE_NORMAL");
    impl->net_wm_window_type_popup_menu = impl->A("_NET_WM_WINDOW_TYPE_POPUP_MENU");
    impl->net_wm_window_type_dropdown_menu = impl->A("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    impl->net_wm_window_type_tooltip = impl->A("_NET_WM_WINDOW_TYPE_TOOLTIP");
    // Xlib keeps one error handler per process, so this one covers every connection.
    XSetErrorHandler(&LogXError);
    // Held keys repeat as presses only, without a release before each.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    impl->LoadKeyboard();
    // Monitor changes (RandR) and work-area or profile changes (root properties).
    int randr_error = 0;
    // Without RandR, no monitor events are selected; root property changes are still heard below.
    if (XRRQueryExtension(dpy, &impl->randr_event_base, &randr_error))
        XRRSelectInput(
            dpy, impl->root,
            RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XWindowAttributes root_attrs;
    // The mask already selected on the root for this client is kept, and PropertyChangeMask is
    // added to it.
    if (XGetWindowAttributes(dpy, impl->root, &root_attrs))
        XSelectInput(dpy, impl->root, root_attrs.your_event_mask | PropertyChangeMask);
    // Shared memory is used only when the server offers it and SK_NO_SHM is unset.
    impl->shm = XShmQueryExtension(dpy) != False && std::getenv("SK_NO_SHM") == nullptr;
    // A hidden 1x1 window that is never mapped here. It owns the clipboard and receives the
    // replies to conversion requests.
    impl->selection_window = XCreateSimpleWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, impl->selection_window, PropertyChangeMask);
    // Locale modifiers are set before the input method opens. When XOpenIM fails, im stays null
    // and windows get no input context.
    XSetLocaleModifiers("");
    impl->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    return std::unique_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Backend::~X11Backend() {
    // Detach comes first, so the loop stops polling the connection before it is closed. Each
    // native's input context, shared memory and window go next, then the cursors, the input
    // method, the selection window and finally the display.
    Detach();
    for (auto& [hwnd, n] : impl_->natives) {
        if (n.ic) XDestroyIC(n.ic);
        impl_->ReleaseShm(n);
        XDestroyWindow(impl_->dpy, n.xid);
    }
    for (auto& [id, c] : impl_->cursors) XFreeCursor(impl_->dpy, c);
    if (impl_->im) XCloseIM(impl_->im);
    XDestroyWindow(impl_->dpy, impl_->selection_window);
    XCloseDisplay(impl_->dpy);
}

// The sink receives the events this source reads; Attach reports success without any check.
bool X11Backend::Attach(EventLoop& loop, EventSink sink) {
    impl_->loop = &loop;
    impl_->sink = std::move(sink);
    loop.AddSource(this);
    return true;
}

void X11Backend::Detach() {
    // Safe to call twice: the loop is forgotten after it is left.
    if (impl_->loop) impl_->loop->RemoveSource(this);
    impl_->loop = nullptr;
    impl_->sink = nullptr;
}

// The loop polls this socket, while Pending also reports events Xlib has already buffered, which
// the socket alone would not show.
int X11Backend::Fd() const {
    return ConnectionNumber(impl_->dpy);
}

bool X11Backend::Pending() {
    return XPending(impl_->dpy) > 0;
}

bool X11Backend::CreateNative(const NativeWindowSpec& request) {
    Display* dpy = impl_->dpy;
    // A window lacking either caption bit becomes an override-redirect pop-up, which the window
    // manager neither frames nor places.
    bool popup = (request.style & WS_CAPTION) != WS_CAPTION;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = popup ? True : False;
    attrs.background_pixel = BlackPixel(dpy, impl_->screen);
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                       FocusChangeMask | LeaveWindowMask | EnterWindowMask | PropertyChangeMask;
    // X forbids zero sizes, so each side is at least 1: a client 0 wide and 30 tall makes a 1x30
    // window.
    int w = std::max(request.client.Width(), 1), h = std::max(request.client.Height(), 1);
    ::Window xid = XCreateWindow(dpy, impl_->root, request.client.left, request.client.top,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    if (xid == 0) return false;
    Impl::Native n;
    n.xid = xid;
    n.client = request.client;
    n.popup = popup;
    n.style = request.style;
    if (!popup) {
        // Asks the window manager to send WM_DELETE_WINDOW when the user closes the window, rather
        // than ending the connection.
        XSetWMProtocols(dpy, xid, &impl_->wm_delete, 1);
        // Without WS_THICKFRAME, the minimum and maximum are both the current size, so the window
        // cannot be resized. With it, the minimum is 1x1 and {0,0} is passed for the maximum.
        WriteNormalHints(*impl_, xid, request.client, request.style, {w, h},
                         (request.style & WS_THICKFRAME) ? Point{1, 1} : Point{w, h},
                         (request.style & WS_THICKFRAME) ? Point{0, 0} : Point{w, h});
        Atom type = impl_->net_wm_window_type_normal;
        // An owned window is typed as a dialog even when its owner has no native window; only a
        // found owner gets the transient hint.
        if (request.owner != 0) {
            auto it = impl_->natives.find(request.owner);
            if (it != impl_->natives.end()) XSetTransientForHint(dpy, xid, it->second.xid);
            type = impl_->net_wm_window_type_dialog;
        }
        XChangeProperty(dpy, xid, impl_->net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
    } else {
        // Override-redirect pop-ups say what they are, for compositors and the window manager.
        Atom type = request.class_name == u"tooltips_class32" ? impl_->net_wm_window_type_tooltip
                    : request.class_name == u"#32768"         ? impl_->net_wm_window_type_popup_menu
                                                      : impl_->net_wm_window_type_dropdown_menu;
        XChangeProperty(dpy, xid, impl_->net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
        if (request.owner != 0) {
            auto it = impl_->natives.find(request.owner);
            if (it != impl_->natives.end()) XSetTransientForHint(dpy, xid, it->second.xid);
        }
    }
    XClassHint* class_hint = XAllocClassHint();
    if (class_hint != nullptr) {
        char name[] = "silkenshade";
        char cls[] = "Silkenshade";
        class_hint->res_name = name;
        class_hint->res_class = cls;
        XSetClassHint(dpy, xid, class_hint);
        XFree(class_hint);
    }
    // _NET_WM_PID ties the window to this process for the window manager.
    long pid = static_cast<long>(getpid());
    XChangeProperty(dpy, xid, impl_->A("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (impl_->im)
        n.ic = XCreateIC(impl_->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                         XNClientWindow, xid, XNFocusWindow, xid, nullptr);
    // Both maps are filled before SetNativeTitle, which looks the window up in natives.
    impl_->natives[request.window] = n;
    impl_->by_xid[xid] = request.window;
    SetNativeTitle(request.window, request.title);
    XFlush(dpy);
    // Frame extents are learned after the flush, and only for framed windows; pop-ups have no
    // frame.
    if (!popup) LearnFrameExtents(*impl_, impl_->natives[request.window]);
    return true;
}

// Unknown handles are ignored. The by_xid entry goes first, so later events for the destroyed X id
// no longer map to the handle.
void X11Backend::DestroyNative(Hwnd window) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    if (it->second.ic) XDestroyIC(it->second.ic);
    impl_->ReleaseShm(it->second);
    impl_->by_xid.erase(it->second.xid);
    XDestroyWindow(impl_->dpy, it->second.xid);
    impl_->natives.erase(it);
    XFlush(impl_->dpy);
}

void X11Backend::ShowNative(Hwnd window, bool show) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    if (show) {
        // XMapRaised maps the window and puts it on top in one request.
        XMapRaised(impl_->dpy, it->second.xid);
    } else {
        XUnmapWindow(impl_->dpy, it->second.xid);
    }
    XFlush(impl_->dpy);
}

void X11Backend::SetNativeTitle(Hwnd window, const std::u16string& title) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    // The title is written both as UTF-8 _NET_WM_NAME and as legacy WM_NAME.
    std::string utf8 = Utf16ToUtf8(title);
    XChangeProperty(impl_->dpy, it->second.xid, impl_->net_wm_name, impl_->utf8_string, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XStoreName(impl_->dpy, it->second.xid, utf8.c_str());
}

void X11Backend::PlaceNative(Hwnd window, const Rect& client) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    // The stored client rectangle is updated before the move; sizes are clamped to 1 as on
    // creation.
    it->second.client = client;
    XMoveResizeWindow(impl_->dpy, it->second.xid, client.left, client.top,
                      static_cast<unsigned>(std::max(client.Width(), 1)),
                      static_cast<unsigned>(std::max(client.Height(), 1)));
    XFlush(impl_->dpy);
}

void X11Backend::ActivateNative(Hwnd window) {
    auto it = impl_->natives.find(window);
    // Pop-ups never take the input focus.
    if (it == impl_->natives.end() || it->second.popup) return;
    XWindowAttributes a;
    // Focus goes only to a viewable window, since X rejects focusing an unmapped one.
    if (XGetWindowAttributes(impl_->dpy, it->second.xid, &a) && a.map_state == IsViewable)
        XSetInputFocus(impl_->dpy, it->second.xid, RevertToParent, CurrentTime);
}

void X11Backend::RaiseNative(Hwnd window) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || it->second.popup) return;
    Display* dpy = impl_->dpy;
    const ::Window xid = it->second.xid;
    // With only_if_exists set, None means no client has ever interned the atom, which is taken as
    // a sign that no window manager runs.
    if (XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True) == None) {
        // No window manager: raise and focus the window directly.
        XRaiseWindow(dpy, xid);
        ActivateNative(window);
        XFlush(dpy);
        return;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = impl_->A("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // on the user's behalf: the user started the program again
    e.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks, so the window manager receives the activation
    // request.
    XSendEvent(dpy, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

bool X11Backend::SetClipboardText(const std::u16string& text) {
    // The text is kept to answer later requests. Ownership is read back, because setting the owner
    // can fail without an error.
    impl_->clipboard = text;
    XSetSelectionOwner(impl_->dpy, impl_->clipboard_atom, impl_->selection_window, CurrentTime);
    impl_->own_clipboard =
        XGetSelectionOwner(impl_->dpy, impl_->clipboard_atom) == impl_->selection_window;
    XFlush(impl_->dpy);
    return impl_->own_clipboard;
}

bool X11Backend::GetClipboardText(std::u16string* text) {
    if (text == nullptr) return false;
    Display* dpy = impl_->dpy;
    ::Window owner = XGetSelectionOwner(dpy, impl_->clipboard_atom);
    if (owner == 0) return false;
    // Our own clipboard is answered from memory; no SelectionRequest is handled inside the wait
    // below.
    if (owner == impl_->selection_window) {
        *text = impl_->clipboard;
        return true;
    }
    // The target property is cleared first, so stale data is never read as the answer.
    XDeleteProperty(dpy, impl_->selection_window, impl_->sk_selection);
    XConvertSelection(dpy, impl_->clipboard_atom, impl_->utf8_string, impl_->sk_selection,
                      impl_->selection_window, CurrentTime);
    XFlush(dpy);
    // Wait a bounded time for the owner's answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent e;
        // Only SelectionNotify on the selection window is taken; other events stay queued. A None
        // property means the owner refused the conversion.
        if (XCheckTypedWindowEvent(dpy, impl_->selection_window, SelectionNotify, &e)) {
            if (e.xselection.property == 0) return false;
            std::vector<std::uint8_t> bytes =
                ReadProperty(dpy, impl_->selection_window, impl_->sk_selection);
            XDeleteProperty(dpy, impl_->selection_window, impl_->sk_selection);
            *text = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
            return true;
        }
        // Sleeps at most 20 ms between checks, until the 2-second deadline returns false.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

Point X11Backend::CursorPos() const {
    ::Window root_ret, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Only the root coordinates are used, which are screen pixels.
    XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void X11Backend::GrabPointer(Hwnd window, bool grab) {
    auto it = impl_->natives.find(window);
    // Pointer events go to the grabbing window and are reported relative to it. Releasing the
    // grab, or grabbing for an unknown handle, ungrabs the pointer.
    if (grab && it != impl_->natives.end()) {
        XGrabPointer(impl_->dpy, it->second.xid, False,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, 0, 0, CurrentTime);
    } else {
        XUngrabPointer(impl_->dpy, CurrentTime);
    }
    XFlush(impl_->dpy);
}

void X11Backend::Flush() {
    Dispatch();
}

std::unique_ptr<Backend> CreateDefaultBackend() {
    // Without a reachable display, the program runs on the headless backend.
    if (auto x11 = X11Backend::Open()) return x11;
    return std::make_unique<HeadlessBackend>();
}

}  // namespace platform
