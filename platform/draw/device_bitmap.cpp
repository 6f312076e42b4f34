/*
 * Creates opaque Cairo RGB24 images and writes 24-bit blue-green-red rows into an RGB24 or ARGB32
 * image, cut to its bounds. Rows go through the colour transform's 32-bit output when it succeeds;
 * otherwise each pixel is packed here, and alpha ends at 255 in both cases.
 */
#include "platform/draw/device_bitmap.h"

#include <algorithm>

namespace platform::draw {

Surface MakeDeviceBitmap(int width, int height) {
    if (width <= 0 || height <= 0) return Surface();
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
}

bool WriteBgr24(Surface& target, const std::uint8_t* pixels, int width, int lines, Point at,
                const ColorTransform* transform) {
    if (!target.Valid() || pixels == nullptr || width <= 0 || lines <= 0) return false;
    cairo_surface_t* s = target.Get();
    cairo_format_t format = cairo_image_surface_get_format(s);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return false;
    // The part of the rows that lands inside the target.
    int x0 = std::max(at.x, 0), y0 = std::max(at.y, 0);
    int x1 = std::min(at.x + width, target.Width()), y1 = std::min(at.y + lines, target.Height());
    if (x1 <= x0 || y1 <= y0) return false;
    // Source rows are padded to 4 bytes: width 5 gives 15 + 3 = 18, masked down to 16.
    const std::size_t src_stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::uint8_t* src = pixels + src_stride * static_cast<std::size_t>(y0 - at.y) +
                              static_cast<std::size_t>(x0 - at.x) * 3;
    // Cairo needs a flush before its pixel data is touched directly and mark_dirty once writing is
    // done.
    cairo_surface_flush(s);
    const auto dst_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(s));
    std::uint8_t* dst = cairo_image_surface_get_data(s) +
                        dst_stride * static_cast<std::size_t>(y0) +
                        static_cast<std::size_t>(x0) * 4;
    const int w = x1 - x0, h = y1 - y0;
    bool converted =
        transform != nullptr && transform->ApplyToXrgb(src, src_stride, dst, dst_stride, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(dst + dst_stride * static_cast<std::size_t>(y));
        if (converted) {
            // The transform leaves the fourth byte as it was, so ARGB32 targets get it set opaque
            // here; RGB24 ignores that byte.
            if (format == CAIRO_FORMAT_ARGB32)
                for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
            continue;
        }
        const std::uint8_t* in = src + src_stride * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x)
            row[x] = 0xFF000000u | (std::uint32_t{in[3 * x + 2]} << 16) |
                     (std::uint32_t{in[3 * x + 1]} << 8) | in[3 * x];
    }
    cairo_surface_mark_dirty(s);
    return true;
}

}  // namespace platform::draw
