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

unsigned FontCursorFor(int id) {
    switch (id) {
        case IDC_IBEAM:
            return XC_xterm;
        case IDC_WAIT:
            return XC_watch;
        case IDC_CROSS:
        case 132:
        case 139:
        case 140:
            return XC_crosshair;
        case IDC_SIZENWSE:
            return XC_bottom_right_corner;
        case IDC_SIZEWE:
        case 137:
            return XC_sb_h_double_arrow;
        case IDC_SIZENS:
        case 138:
            return XC_sb_v_double_arrow;
        case IDC_HAND:
        case 128:
            return XC_hand2;
        case 129:
        case 130:
            return XC_fleur;
        case 133:
        case 134:
        case 136:
            return XC_target;
        case 141:
            return XC_pirate;
        default:
            return XC_left_ptr;
    }
}

}  // namespace

namespace {

std::atomic<int> g_x_errors{0};

// Protocol errors are logged and lived through: a window destroyed by someone else, a focus
// change that lost a race with the window manager or an unmapped window must not end the
// program, as the default handler would.
int LogXError(Display* dpy, XErrorEvent* e) {
    char text[160] = {};
    XGetErrorText(dpy, e->error_code, text, sizeof text - 1);
    if (g_x_errors.fetch_add(1) < 50)  // a storm of them is not logged without end
        std::fprintf(stderr, "X error (ignored): %s; request %d.%d, resource 0x%lx\n", text,
                     e->request_code, e->minor_code, e->resourceid);
    return 0;
}

}  // namespace

int X11Backend::ErrorCount() const {
    return g_x_errors.load();
}

std::unique_ptr<X11Backend> X11Backend::Open(const char* display_name) {
    const char* name = display_name ? display_name : std::getenv("DISPLAY");
    if (name == nullptr || name[0] == 0) return nullptr;
    // Connections may live on several threads (a clipboard owner beside the UI thread).
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->dpy = dpy;
    impl->screen = DefaultScreen(dpy);
    impl->root = RootWindow(dpy, impl->screen);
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
    XSetErrorHandler(&LogXError);
    // Held keys repeat as presses only, without a release before each.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    impl->LoadKeyboard();
    // Monitor changes (RandR) and work-area or profile changes (root properties).
    int randr_error = 0;
    if (XRRQueryExtension(dpy, &impl->randr_event_base, &randr_error))
        XRRSelectInput(
            dpy, impl->root,
            RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XWindowAttributes root_attrs;
    if (XGetWindowAttributes(dpy, impl->root, &root_attrs))
        XSelectInput(dpy, impl->root, root_attrs.your_event_mask | PropertyChangeMask);
    impl->shm = XShmQueryExtension(dpy) != False && std::getenv("SK_NO_SHM") == nullptr;
    impl->selection_window = XCreateSimpleWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, impl->selection_window, PropertyChangeMask);
    XSetLocaleModifiers("");
    impl->im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    return std::unique_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Backend::~X11Backend() {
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

bool X11Backend::Attach(EventLoop& loop, EventSink sink) {
    impl_->loop = &loop;
    impl_->sink = std::move(sink);
    loop.AddSource(this);
    return true;
}

void X11Backend::Detach() {
    if (impl_->loop) impl_->loop->RemoveSource(this);
    impl_->loop = nullptr;
    impl_->sink = nullptr;
}

int X11Backend::Fd() const {
    return ConnectionNumber(impl_->dpy);
}

bool X11Backend::Pending() {
    return XPending(impl_->dpy) > 0;
}

namespace {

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

// Reads _NET_FRAME_EXTENTS of the window into `frame`; false when it is not there.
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

// Asks the window manager for the frame a new window will get (before it is mapped) and
// waits a little for the answer, so that the first placement already counts the frame.
void LearnFrameExtents(X11Backend::Impl& impl, X11Backend::Impl::Native& n) {
    Atom supported = XInternAtom(impl.dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (supported == None) return;  // no window manager: no frame
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = n.xid;
    request.xclient.message_type = impl.net_request_frame_extents;
    request.xclient.format = 32;
    XSendEvent(impl.dpy, impl.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(impl.dpy);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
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

}  // namespace

Rect X11Backend::FrameExtentsOf(Hwnd window, std::uint32_t style) const {
    auto it = impl_->natives.find(window);
    if (it != impl_->natives.end() && it->second.frame_known) return it->second.frame;
    return FrameExtents(style);
}

void X11Backend::SetSizeLimits(Hwnd window, Point min_client, Point max_client) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || it->second.popup) return;
    Point size{std::max(min_client.x, 1), std::max(min_client.y, 1)};
    WriteNormalHints(*impl_, it->second.xid, it->second.client, it->second.style, size, min_client,
                     max_client);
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

bool X11Backend::CreateNative(const NativeWindowSpec& request) {
    Display* dpy = impl_->dpy;
    bool popup = (request.style & WS_CAPTION) != WS_CAPTION;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = popup ? True : False;
    attrs.background_pixel = BlackPixel(dpy, impl_->screen);
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                       FocusChangeMask | LeaveWindowMask | EnterWindowMask | PropertyChangeMask;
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
        XSetWMProtocols(dpy, xid, &impl_->wm_delete, 1);
        WriteNormalHints(*impl_, xid, request.client, request.style, {w, h},
                         (request.style & WS_THICKFRAME) ? Point{1, 1} : Point{w, h},
                         (request.style & WS_THICKFRAME) ? Point{0, 0} : Point{w, h});
        Atom type = impl_->net_wm_window_type_normal;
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
    long pid = static_cast<long>(getpid());
    XChangeProperty(dpy, xid, impl_->A("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (impl_->im)
        n.ic = XCreateIC(impl_->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                         XNClientWindow, xid, XNFocusWindow, xid, nullptr);
    impl_->natives[request.window] = n;
    impl_->by_xid[xid] = request.window;
    SetNativeTitle(request.window, request.title);
    XFlush(dpy);
    if (!popup) LearnFrameExtents(*impl_, impl_->natives[request.window]);
    return true;
}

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
        XMapRaised(impl_->dpy, it->second.xid);
    } else {
        XUnmapWindow(impl_->dpy, it->second.xid);
    }
    XFlush(impl_->dpy);
}

void X11Backend::SetNativeTitle(Hwnd window, const std::u16string& title) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    std::string utf8 = Utf16ToUtf8(title);
    XChangeProperty(impl_->dpy, it->second.xid, impl_->net_wm_name, impl_->utf8_string, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XStoreName(impl_->dpy, it->second.xid, utf8.c_str());
}

namespace {

struct PngReader {
    std::span<const std::uint8_t> bytes;
    size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->bytes.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// An embedded PNG as a premultiplied ARGB32 image, or null.
cairo_surface_t* DecodeEmbeddedPng(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    PngReader reader{bytes};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    cairo_surface_flush(image);
    return image;
}

// Appends one image of the embedded icon ("ICON", "icon_<id>_<size>") in the _NET_WM_ICON
// layout: width, height, then non-premultiplied ARGB pixels, one per long.
void AppendIconImage(int icon_id, int size, std::vector<unsigned long>& out) {
    std::string name = "icon_" + std::to_string(icon_id) + "_" + std::to_string(size);
    cairo_surface_t* image = DecodeEmbeddedPng(platform::resources::Find("ICON", name));
    if (image != nullptr) {
        const int w = cairo_image_surface_get_width(image);
        const int h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        out.push_back(static_cast<unsigned long>(w));
        out.push_back(static_cast<unsigned long>(h));
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = row[x];  // premultiplied ARGB
                const std::uint32_t a = p >> 24;
                auto channel = [&](int shift) -> std::uint32_t {
                    const std::uint32_t c = (p >> shift) & 0xFF;
                    return a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
                };
                out.push_back((a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0));
            }
        }
        cairo_surface_destroy(image);
    }
}

// The hot spot of an embedded cursor from "CURSOR" "hotspots" (lines "id x y"); (0, 0) when
// the cursor is not listed.
Point CursorHotSpot(int cursor_id) {
    std::span<const std::uint8_t> text = platform::resources::Find("CURSOR", "hotspots");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int id = 0, x = 0, y = 0;
        if (fields >> id >> x >> y && id == cursor_id) return Point{x, y};
    }
    return Point{0, 0};
}

// The program's own cursor (an embedded 32-bit PNG) as an X cursor through XRender; None when
// it is not embedded or the server cannot make it.
::Cursor MakeResourceCursor(Display* dpy, ::Window root, int cursor_id) {
    cairo_surface_t* image = DecodeEmbeddedPng(platform::resources::Find("CURSOR", cursor_id));
    if (image == nullptr) return None;
    ::Cursor cursor = None;
    XRenderPictFormat* format = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    if (format != nullptr && w > 0 && h > 0) {
        Pixmap pixmap =
            XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h), 32);
        GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
        XImage* ximage = XCreateImage(dpy, nullptr, 32, ZPixmap, 0,
                                      reinterpret_cast<char*>(cairo_image_surface_get_data(image)),
                                      static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                                      cairo_image_surface_get_stride(image));
        if (ximage != nullptr) {
            XPutImage(dpy, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
            ximage->data = nullptr;  // the pixels belong to the cairo image
            XDestroyImage(ximage);
            Picture picture = XRenderCreatePicture(dpy, pixmap, format, 0, nullptr);
            const Point hot = CursorHotSpot(cursor_id);
            cursor = XRenderCreateCursor(dpy, picture, static_cast<unsigned>(hot.x),
                                         static_cast<unsigned>(hot.y));
            XRenderFreePicture(dpy, picture);
        }
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, pixmap);
    }
    cairo_surface_destroy(image);
    return cursor;
}

}  // namespace

void X11Backend::SetNativeIcon(Hwnd window, int icon_id) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    std::vector<unsigned long> icon;
    for (int size : {16, 32, 48}) AppendIconImage(icon_id, size, icon);
    if (icon.empty()) return;
    XChangeProperty(impl_->dpy, it->second.xid, impl_->A("_NET_WM_ICON"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                    static_cast<int>(icon.size()));
}

std::vector<unsigned long> X11Backend::ReadIconProperty(Hwnd window) const {
    std::vector<unsigned long> icon;
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return icon;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(impl_->dpy, it->second.xid, impl_->A("_NET_WM_ICON"), 0, 1 << 20, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            icon.assign(values, values + count);
        }
        XFree(data);
    }
    return icon;
}

void X11Backend::PlaceNative(Hwnd window, const Rect& client) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    it->second.client = client;
    XMoveResizeWindow(impl_->dpy, it->second.xid, client.left, client.top,
                      static_cast<unsigned>(std::max(client.Width(), 1)),
                      static_cast<unsigned>(std::max(client.Height(), 1)));
    XFlush(impl_->dpy);
}

void X11Backend::ActivateNative(Hwnd window) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || it->second.popup) return;
    XWindowAttributes a;
    if (XGetWindowAttributes(impl_->dpy, it->second.xid, &a) && a.map_state == IsViewable)
        XSetInputFocus(impl_->dpy, it->second.xid, RevertToParent, CurrentTime);
}

Rect X11Backend::FrameExtents(std::uint32_t style) const {
    // What the window manager gave the last window of this kind; none before the first.
    if ((style & WS_CAPTION) != WS_CAPTION) return {};
    auto it = impl_->frames.find((style & WS_THICKFRAME) != 0);
    return it == impl_->frames.end() ? Rect{} : it->second;
}

bool X11Backend::SetClipboardText(const std::u16string& text) {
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
    if (owner == impl_->selection_window) {
        *text = impl_->clipboard;
        return true;
    }
    XDeleteProperty(dpy, impl_->selection_window, impl_->sk_selection);
    XConvertSelection(dpy, impl_->clipboard_atom, impl_->utf8_string, impl_->sk_selection,
                      impl_->selection_window, CurrentTime);
    XFlush(dpy);
    // Wait a bounded time for the owner's answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent e;
        if (XCheckTypedWindowEvent(dpy, impl_->selection_window, SelectionNotify, &e)) {
            if (e.xselection.property == 0) return false;
            std::vector<std::uint8_t> bytes =
                ReadProperty(dpy, impl_->selection_window, impl_->sk_selection);
            XDeleteProperty(dpy, impl_->selection_window, impl_->sk_selection);
            *text = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
            return true;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

void X11Backend::SetCursorShape(Hwnd window, int cursor_id) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    // The program's own cursors (ids 128 and up) come from their embedded images, cached under
    // keys that cannot meet a font cursor's shape number; the rest are X font cursors.
    constexpr int kResourceKey = 1 << 16;
    auto c = impl_->cursors.find(kResourceKey + cursor_id);
    if (c == impl_->cursors.end() && cursor_id >= 128) {
        ::Cursor own = MakeResourceCursor(impl_->dpy, impl_->root, cursor_id);
        if (own != None) c = impl_->cursors.emplace(kResourceKey + cursor_id, own).first;
    }
    if (c == impl_->cursors.end()) {
        unsigned shape = FontCursorFor(cursor_id);
        c = impl_->cursors.find(static_cast<int>(shape));
        if (c == impl_->cursors.end())
            c = impl_->cursors
                    .emplace(static_cast<int>(shape), XCreateFontCursor(impl_->dpy, shape))
                    .first;
    }
    XDefineCursor(impl_->dpy, it->second.xid, c->second);
    XFlush(impl_->dpy);
}

Point X11Backend::CursorPos() const {
    ::Window root_ret, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void X11Backend::GrabPointer(Hwnd window, bool grab) {
    auto it = impl_->natives.find(window);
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
// deactivated as a whole (our pop-ups hold no keyboard focus of their own).
bool FocusLeftProgram(X11Backend::Impl& impl) {
    XSync(impl.dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl.dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) return true;
    // The focus may be on a window inside one of ours (an input method's) or on ours.
    for (::Window w = focus; w != 0 && w != impl.root;) {
        if (impl.HwndOf(w) != 0) return false;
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
            return e;
        case kXFocusOut:
            if (ev.xfocus.detail == NotifyPointer || ev.xfocus.mode == NotifyGrab ||
                ev.xfocus.detail == NotifyInferior)
                return std::nullopt;
            if (n.ic) XUnsetICFocus(n.ic);
            e.kind = FocusLeftProgram(impl) ? NativeEvent::Kind::AppDeactivated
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
            return e;
        }
        case LeaveNotify:
            e.kind = NativeEvent::Kind::MouseLeave;
            e.x = ev.xcrossing.x;
            e.y = ev.xcrossing.y;
            return e;
        case ButtonPress:
        case ButtonRelease: {
            e.x = ev.xbutton.x;
            e.y = ev.xbutton.y;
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

std::unique_ptr<Backend> CreateDefaultBackend() {
    if (auto x11 = X11Backend::Open()) return x11;
    return std::make_unique<HeadlessBackend>();
}

}  // namespace platform
