#include "platform/ui/x11_backend.h"

#include "platform/resources/resources.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"

// Xlib after our headers: some of its macros share names with our event kinds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr int kXExpose = Expose;
constexpr int kXFocusIn = FocusIn;
constexpr int kXFocusOut = FocusOut;
}  // namespace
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
    };
    std::map<Hwnd, Native> natives;
    std::map<::Window, Hwnd> by_xid;
    std::map<int, ::Cursor> cursors;
    std::u16string clipboard;
    bool own_clipboard = false;
    Atom wm_protocols, wm_delete, net_wm_name, utf8_string, clipboard_atom, targets, sk_selection,
        net_workarea, net_wm_window_type, net_wm_window_type_dialog, incr;

    Atom A(const char* name) { return XInternAtom(dpy, name, False); }

    void Send(const NativeEvent& e) {
        if (sink) sink(e);
    }

    Hwnd HwndOf(::Window w) const {
        auto it = by_xid.find(w);
        return it == by_xid.end() ? 0 : it->second;
    }
};

namespace {

std::uint32_t KeysymToVk(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint32_t>(sym - XK_a + 'A');
    if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint32_t>(sym);
    if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint32_t>(sym);
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<std::uint32_t>(VK_F1 + (sym - XK_F1));
    switch (sym) {
        case XK_BackSpace:
            return VK_BACK;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return VK_TAB;
        case XK_Return:
        case XK_KP_Enter:
            return VK_RETURN;
        case XK_Shift_L:
        case XK_Shift_R:
            return VK_SHIFT;
        case XK_Control_L:
        case XK_Control_R:
            return VK_CONTROL;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return VK_MENU;
        case XK_Escape:
            return VK_ESCAPE;
        case XK_space:
            return VK_SPACE;
        case XK_Prior:
            return VK_PRIOR;
        case XK_Next:
            return VK_NEXT;
        case XK_End:
            return VK_END;
        case XK_Home:
            return VK_HOME;
        case XK_Left:
            return VK_LEFT;
        case XK_Up:
            return VK_UP;
        case XK_Right:
            return VK_RIGHT;
        case XK_Down:
            return VK_DOWN;
        case XK_Insert:
            return VK_INSERT;
        case XK_Delete:
            return VK_DELETE;
        case XK_KP_Add:
            return VK_ADD;
        case XK_KP_Subtract:
            return VK_SUBTRACT;
        case XK_plus:
        case XK_equal:
            return VK_OEM_PLUS;
        case XK_minus:
            return VK_OEM_MINUS;
        default:
            return 0;
    }
}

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

// Reads a whole property as bytes; empty on any failure.
std::vector<std::uint8_t> ReadProperty(Display* dpy, ::Window w, Atom property) {
    std::vector<std::uint8_t> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 64L * 1024 * 1024 / 4, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
        return out;
    }
    if (data != nullptr && format == 8 && after == 0) out.assign(data, data + count);
    if (data != nullptr) XFree(data);
    return out;
}

}  // namespace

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

bool X11Backend::CreateNative(const NativeWindowSpec& request) {
    Display* dpy = impl_->dpy;
    bool popup = (request.style & WS_CAPTION) != WS_CAPTION;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = popup ? True : False;
    attrs.background_pixel = BlackPixel(dpy, impl_->screen);
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                       FocusChangeMask | LeaveWindowMask | EnterWindowMask;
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
    if (!popup) {
        XSetWMProtocols(dpy, xid, &impl_->wm_delete, 1);
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = PPosition | USPosition;
        hints->x = request.client.left;
        hints->y = request.client.top;
        if (!(request.style & WS_THICKFRAME)) {
            hints->flags |= PMinSize | PMaxSize;
            hints->min_width = hints->max_width = w;
            hints->min_height = hints->max_height = h;
        }
        XSetWMNormalHints(dpy, xid, hints);
        XFree(hints);
        if (request.owner != 0) {
            auto it = impl_->natives.find(request.owner);
            if (it != impl_->natives.end()) XSetTransientForHint(dpy, xid, it->second.xid);
            XChangeProperty(dpy, xid, impl_->net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&impl_->net_wm_window_type_dialog), 1);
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
    return true;
}

void X11Backend::DestroyNative(Hwnd window) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    if (it->second.ic) XDestroyIC(it->second.ic);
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

Rect X11Backend::FrameExtents(std::uint32_t) const {
    // Positions and sizes are those of the client area; the window manager's frame lies
    // outside it and is not counted.
    return {};
}

void X11Backend::Present(Hwnd window, cairo_surface_t* surface, const Rect& dirty) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || surface == nullptr) return;
    Display* dpy = impl_->dpy;
    Visual* visual = DefaultVisual(dpy, impl_->screen);
    if (DefaultDepth(dpy, impl_->screen) < 24) return;
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    cairo_surface_flush(surface);
    XImage* image = XCreateImage(
        dpy, visual, static_cast<unsigned>(DefaultDepth(dpy, impl_->screen)), ZPixmap, 0,
        reinterpret_cast<char*>(cairo_image_surface_get_data(surface)), static_cast<unsigned>(w),
        static_cast<unsigned>(h), 32, cairo_image_surface_get_stride(surface));
    if (image == nullptr) return;
    Rect r = dirty.Intersect({0, 0, w, h});
    GC gc = DefaultGC(dpy, impl_->screen);
    XPutImage(dpy, it->second.xid, gc, image, r.left, r.top, r.left, r.top,
              static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()));
    image->data = nullptr;  // the pixels belong to the surface
    XDestroyImage(image);
    XFlush(dpy);
}

std::vector<MonitorInfo> X11Backend::Monitors() const {
    Display* dpy = impl_->dpy;
    std::vector<MonitorInfo> out;
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, impl_->root, True, &n);
    for (int i = 0; i < n; ++i) {
        MonitorInfo m;
        m.rect = {monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                  monitors[i].y + monitors[i].height};
        m.work = m.rect;
        m.primary = monitors[i].primary != 0;
        out.push_back(m);
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (out.empty()) {
        MonitorInfo m;
        m.rect = {0, 0, DisplayWidth(dpy, impl_->screen), DisplayHeight(dpy, impl_->screen)};
        m.work = m.rect;
        m.primary = true;
        out.push_back(m);
    }
    // The desktop's work area, when the window manager publishes one.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, impl_->root, impl_->net_workarea, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count >= 4) {
        auto* v = reinterpret_cast<long*>(data);
        Rect work{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                  static_cast<int>(v[1] + v[3])};
        for (MonitorInfo& m : out) {
            Rect cut = m.rect.Intersect(work);
            if (!cut.Empty()) m.work = cut;
        }
    }
    if (data) XFree(data);
    int dpi = ScreenDpi();
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].dpi = dpi;
        std::string name = i == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(i);
        Atom atom = XInternAtom(dpy, name.c_str(), True);
        if (atom != 0) out[i].icc_profile = ReadProperty(dpy, impl_->root, atom);
    }
    return out;
}

int X11Backend::ScreenDpi() const {
    const char* resources = XResourceManagerString(impl_->dpy);
    if (resources == nullptr) return 96;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (db == nullptr) return 96;
    char* type = nullptr;
    XrmValue value{};
    int dpi = 96;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        double d = std::atof(value.addr);
        if (d >= 48 && d <= 480) dpi = static_cast<int>(d + 0.5);
    }
    XrmDestroyDatabase(db);
    return dpi;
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

cairo_surface_t* X11Backend::Capture(Hwnd window) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return nullptr;
    Display* dpy = impl_->dpy;
    XSync(dpy, False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, it->second.xid, &a) || a.map_state != IsViewable) return nullptr;
    XImage* image = XGetImage(dpy, it->second.xid, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < a.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + stride * y);
        for (int x = 0; x < a.width; ++x)
            row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
    cairo_surface_mark_dirty(s);
    XDestroyImage(image);
    return s;
}

void X11Backend::Flush() {
    Dispatch();
}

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
        Hwnd hwnd = impl_->HwndOf(ev.xany.window);
        if (hwnd == 0) continue;
        NativeEvent e;
        e.window = hwnd;
        switch (ev.type) {
            case kXExpose:
                if (ev.xexpose.count != 0) continue;
                e.kind = NativeEvent::Kind::Expose;
                break;
            case ConfigureNotify: {
                ::Window child;
                int x = 0, y = 0;
                XTranslateCoordinates(dpy, ev.xconfigure.window, impl_->root, 0, 0, &x, &y, &child);
                auto& n = impl_->natives[hwnd];
                if (x != n.client.left || y != n.client.top) {
                    n.client = n.client.Offset(x - n.client.left, y - n.client.top);
                    NativeEvent moved = e;
                    moved.kind = NativeEvent::Kind::Moved;
                    moved.x = x;
                    moved.y = y;
                    impl_->Send(moved);
                }
                if (ev.xconfigure.width != n.client.Width() ||
                    ev.xconfigure.height != n.client.Height()) {
                    n.client.right = n.client.left + ev.xconfigure.width;
                    n.client.bottom = n.client.top + ev.xconfigure.height;
                    e.kind = NativeEvent::Kind::Resized;
                    e.x = ev.xconfigure.width;
                    e.y = ev.xconfigure.height;
                    break;
                }
                continue;
            }
            case ClientMessage:
                if (ev.xclient.message_type != impl_->wm_protocols ||
                    static_cast<Atom>(ev.xclient.data.l[0]) != impl_->wm_delete)
                    continue;
                e.kind = NativeEvent::Kind::Close;
                break;
            case kXFocusIn:
                e.kind = NativeEvent::Kind::FocusIn;
                if (auto& n = impl_->natives[hwnd]; n.ic) XSetICFocus(n.ic);
                break;
            case kXFocusOut:
                e.kind = NativeEvent::Kind::FocusOut;
                if (auto& n = impl_->natives[hwnd]; n.ic) XUnsetICFocus(n.ic);
                break;
            case MotionNotify:
                e.kind = NativeEvent::Kind::MouseMove;
                e.x = ev.xmotion.x;
                e.y = ev.xmotion.y;
                break;
            case LeaveNotify:
                e.kind = NativeEvent::Kind::MouseLeave;
                e.x = ev.xcrossing.x;
                e.y = ev.xcrossing.y;
                break;
            case ButtonPress:
            case ButtonRelease:
                e.x = ev.xbutton.x;
                e.y = ev.xbutton.y;
                if (ev.xbutton.button == 4 || ev.xbutton.button == 5) {
                    if (ev.type == ButtonRelease) continue;
                    e.kind = NativeEvent::Kind::Wheel;
                    e.wheel = ev.xbutton.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
                } else {
                    e.kind = ev.type == ButtonPress ? NativeEvent::Kind::ButtonDown
                                                    : NativeEvent::Kind::ButtonUp;
                    e.button = static_cast<int>(ev.xbutton.button);
                }
                break;
            case KeyPress:
            case KeyRelease: {
                KeySym sym = XLookupKeysym(&ev.xkey, 0);
                if (sym == XK_Tab && (ev.xkey.state & ShiftMask)) sym = XK_ISO_Left_Tab;
                e.kind =
                    ev.type == KeyPress ? NativeEvent::Kind::KeyDown : NativeEvent::Kind::KeyUp;
                e.vk = KeysymToVk(sym);
                if (e.vk != 0) impl_->Send(e);
                if (ev.type == KeyPress) {
                    char buffer[64] = {};
                    int len = 0;
                    auto& n = impl_->natives[hwnd];
                    if (n.ic) {
                        Status status = 0;
                        len = Xutf8LookupString(n.ic, &ev.xkey, buffer, sizeof buffer - 1, nullptr,
                                                &status);
                        if (status != XLookupChars && status != XLookupBoth) len = 0;
                    } else {
                        len = XLookupString(&ev.xkey, buffer, sizeof buffer - 1, nullptr, nullptr);
                    }
                    std::u16string text = Utf8ToUtf16(
                        std::string(buffer, static_cast<std::size_t>(std::max(len, 0))));
                    std::u16string printable;
                    for (char16_t c : text)
                        if (c >= 0x20 && c != 0x7F) printable.push_back(c);
                    if (!printable.empty()) {
                        NativeEvent t;
                        t.kind = NativeEvent::Kind::Text;
                        t.window = hwnd;
                        t.text = printable;
                        impl_->Send(t);
                    }
                }
                continue;
            }
            default:
                continue;
        }
        impl_->Send(e);
    }
    return any;
}

std::unique_ptr<Backend> CreateDefaultBackend() {
    if (auto x11 = X11Backend::Open()) return x11;
    return std::make_unique<HeadlessBackend>();
}

}  // namespace platform
