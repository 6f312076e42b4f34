// Showing a window's retained image: through a shared-memory image when the server offers
// MIT-SHM (one copy of the changed rows, no transfer over the socket), with XPutImage
// otherwise; and reading back what the screen shows (for tests).
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/ui/x11_internal.h"

namespace platform {

void X11Backend::Impl::ReleaseShm(Native& n) {
    if (n.shm_image == nullptr) return;
    XShmDetach(dpy, &n.shm);
    XSync(dpy, False);
    n.shm_image->data = nullptr;
    XDestroyImage(n.shm_image);
    shmdt(n.shm.shmaddr);
    n.shm_image = nullptr;
    n.shm = {};
}

namespace {

// A shared-memory image of at least the size, made or grown as needed; null when it cannot
// be had (the caller then uses the plain path).
XImage* ShmImage(X11Backend::Impl& impl, X11Backend::Impl::Native& n, int w, int h) {
    if (n.shm_image != nullptr && n.shm_image->width >= w && n.shm_image->height >= h)
        return n.shm_image;
    impl.ReleaseShm(n);
    Display* dpy = impl.dpy;
    XImage* image = XShmCreateImage(
        dpy, DefaultVisual(dpy, impl.screen), static_cast<unsigned>(DefaultDepth(dpy, impl.screen)),
        ZPixmap, nullptr, &n.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (image == nullptr) return nullptr;
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return nullptr;
    }
    n.shm.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
    if (n.shm.shmid < 0) {
        XDestroyImage(image);
        n.shm = {};
        return nullptr;
    }
    n.shm.shmaddr = image->data = static_cast<char*>(shmat(n.shm.shmid, nullptr, 0));
    shmctl(n.shm.shmid, IPC_RMID, nullptr);  // freed once both sides let go
    n.shm.readOnly = False;
    if (n.shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(dpy, &n.shm)) {
        if (n.shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(n.shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        n.shm = {};
        impl.shm = false;  // not usable with this server (a remote display)
        return nullptr;
    }
    n.shm_image = image;
    return image;
}

}  // namespace

void X11Backend::Present(Hwnd window, cairo_surface_t* surface, const Rect& dirty) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end() || surface == nullptr) return;
    Display* dpy = impl_->dpy;
    if (DefaultDepth(dpy, impl_->screen) < 24) return;
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    Rect r = dirty.Intersect({0, 0, w, h});
    if (r.Empty()) return;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    GC gc = DefaultGC(dpy, impl_->screen);
    if (impl_->shm) {
        if (XImage* image = ShmImage(*impl_, it->second, w, h)) {
            for (int y = r.top; y < r.bottom; ++y)
                std::memcpy(image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * y +
                                r.left * 4,
                            data + static_cast<std::ptrdiff_t>(stride) * y + r.left * 4,
                            static_cast<std::size_t>(r.Width()) * 4);
            XShmPutImage(dpy, it->second.xid, gc, image, r.left, r.top, r.left, r.top,
                         static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()),
                         False);
            // The image is written again by the next present: wait until the server has it.
            XSync(dpy, False);
            return;
        }
    }
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, impl_->screen),
                                 static_cast<unsigned>(DefaultDepth(dpy, impl_->screen)), ZPixmap,
                                 0, reinterpret_cast<char*>(const_cast<unsigned char*>(data)),
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, stride);
    if (image == nullptr) return;
    XPutImage(dpy, it->second.xid, gc, image, r.left, r.top, r.left, r.top,
              static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()));
    image->data = nullptr;  // the pixels belong to the surface
    XDestroyImage(image);
    XFlush(dpy);
}

bool X11Backend::UsesSharedMemory() const {
    return impl_->shm;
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

}  // namespace platform
