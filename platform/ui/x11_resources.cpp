// The program's icon and cursors on X11: embedded PNG images as _NET_WM_ICON and as XRender
// cursors, X font cursors for the system shapes.
#include "platform/ui/x11_internal.h"  // first: it tames Xlib's macros

#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <sstream>
#include <string>

#include "platform/resources/resources.h"

namespace platform {

namespace {

// Maps a cursor id to an X font cursor shape; the ids 128 and up listed here are used only when
// their embedded image gave no cursor, and any unlisted id gets the left pointer.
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

// The source cairo pulls PNG bytes from; offset counts the bytes already handed out and never
// passes the span's size.
struct PngReader {
    std::span<const std::uint8_t> bytes;
    size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // A request past the end fails the decode instead of reading beyond the span; the subtraction
    // cannot wrap while offset stays within size.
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
    // cairo returns an error surface rather than null on failure, so the status is checked and the
    // surface still destroyed; other formats such as RGB24 are refused, as the callers read alpha
    // from the top byte.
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
    // A size that is not embedded adds nothing, so the property holds only the sizes found.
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
                    // Undoes premultiplication with rounding: alpha 128 and stored 64 give (64*255
                    // + 64) / 128 = 128; the min caps a channel stored above its alpha.
                    return a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
                };
                // Each long holds one 32-bit pixel even where long is 64 bits wide, as Xlib takes
                // format-32 data in longs.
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
    // An absent resource gives empty text and so (0, 0).
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int id = 0, x = 0, y = 0;
        // Lines that do not start with three integers are skipped; the first matching id wins.
        if (fields >> id >> x >> y && id == cursor_id) return Point{x, y};
    }
    return Point{0, 0};
}

}  // namespace

// Scales the embedded cursor by dpi / 96, rounded: a 32-pixel image at 144 DPI becomes (32*144 +
// 48) / 96 = 48 pixels; out.image is null when the cursor is not embedded, and the caller owns it
// otherwise.
CursorImage ScaledCursorImage(int cursor_id, int dpi) {
    CursorImage out;
    cairo_surface_t* image = DecodeEmbeddedPng(platform::resources::Find("CURSOR", cursor_id));
    if (image == nullptr) return out;
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    const int scaled_w = std::max(1, (w * std::max(dpi, 1) + 48) / 96);
    const int scaled_h = std::max(1, (h * std::max(dpi, 1) + 48) / 96);
    const Point hot = CursorHotSpot(cursor_id);
    // The hot spot scales with the image and stays inside it: 8 of 32 pixels becomes 8*48/32 = 12.
    out.hot = {std::min(hot.x * scaled_w / w, scaled_w - 1),
               std::min(hot.y * scaled_h / h, scaled_h - 1)};
    // When the size is unchanged, as at 96 DPI, the decoded image itself is returned.
    if (scaled_w == w && scaled_h == h) {
        out.image = image;
        return out;
    }
    // Nearest neighbour keeps the outline crisp: each pixel of the drawing becomes a block.
    out.image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scaled_w, scaled_h);
    cairo_t* cr = cairo_create(out.image);
    cairo_scale(cr, static_cast<double>(scaled_w) / w, static_cast<double>(scaled_h) / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // SOURCE copies the pixels with their alpha instead of blending them onto the new transparent
    // surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_flush(out.image);
    return out;
}

namespace {

// The program's own cursor at the screen's DPI as an X cursor through XRender; None when it
// is not embedded or the server cannot make it.
::Cursor MakeResourceCursor(Display* dpy, ::Window root, int cursor_id, int dpi) {
    const CursorImage scaled = ScaledCursorImage(cursor_id, dpi);
    cairo_surface_t* image = scaled.image;
    if (image == nullptr) return None;
    ::Cursor cursor = None;
    XRenderPictFormat* format = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    // XRender's ARGB32 format and a 32-deep pixmap take cairo's premultiplied ARGB32 pixels as
    // they are, with no conversion.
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
            const Point hot = scaled.hot;
            cursor = XRenderCreateCursor(dpy, picture, static_cast<unsigned>(hot.x),
                                         static_cast<unsigned>(hot.y));
            // Picture, GC and pixmap are freed right after the cursor is made; only the cursor is
            // returned.
            XRenderFreePicture(dpy, picture);
        }
        XFreeGC(dpy, gc);
        XFreePixmap(dpy, pixmap);
    }
    // The scaled image is destroyed here in every case; the caller keeps only the X cursor.
    cairo_surface_destroy(image);
    return cursor;
}

}  // namespace

void X11Backend::SetNativeIcon(Hwnd window, int icon_id) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    std::vector<unsigned long> icon;
    // The sizes 16, 32 and 48 are packed one after another into the one property.
    for (int size : {16, 32, 48}) AppendIconImage(icon_id, size, icon);
    // With no embedded size at all, any existing icon property is left untouched.
    if (icon.empty()) return;
    // The count is in longs, each image adding 2 + width*height: 258 + 1026 + 2306 = 3590 for all
    // three sizes.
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
    // Reads up to 1 << 20 longs; only format-32 data is copied, one value per long, the layout
    // SetNativeIcon writes.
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

void X11Backend::SetCursorShape(Hwnd window, int cursor_id) {
    auto it = impl_->natives.find(window);
    if (it == impl_->natives.end()) return;
    // The program's own cursors (ids 128 and up) come from their embedded images at the
    // screen's DPI, cached by id and DPI under keys that cannot meet a font cursor's shape
    // number; the rest are X font cursors.
    constexpr int kResourceKey = 1 << 16;
    // ReadDpi gives at most 480; the clamp keeps the key below within an int.
    const int dpi = std::clamp(ScreenDpi(), 1, 1000);
    // At 96 DPI, id 130 gives 65536 + 98304 + 130 = 163970; font shapes, which FontCursorFor keeps
    // small, are keys as they are.
    const int key = kResourceKey + dpi * 1024 + (cursor_id & 1023);
    auto c = impl_->cursors.find(key);
    // A cached cursor is reused; otherwise only ids 128 to 1023 try an embedded image, and a
    // failed try is not cached, so it is tried again on the next call.
    if (c == impl_->cursors.end() && cursor_id >= 128 && cursor_id < 1024) {
        ::Cursor own = MakeResourceCursor(impl_->dpy, impl_->root, cursor_id, dpi);
        if (own != None) c = impl_->cursors.emplace(key, own).first;
    }
    // Anything still without a cursor gets a font cursor, made once per shape, so ids that share a
    // shape share one cursor.
    if (c == impl_->cursors.end()) {
        unsigned shape = FontCursorFor(cursor_id);
        c = impl_->cursors.find(static_cast<int>(shape));
        if (c == impl_->cursors.end())
            c = impl_->cursors
                    .emplace(static_cast<int>(shape), XCreateFontCursor(impl_->dpy, shape))
                    .first;
    }
    // Flushed so the new cursor is sent without waiting for later requests.
    XDefineCursor(impl_->dpy, it->second.xid, c->second);
    XFlush(impl_->dpy);
}

}  // namespace platform
