/*
 * Wraps cairo image surfaces and a cairo context, with Pango for text, into drawing calls that
 * work in the units of the context's matrix times a per-canvas scale. Surface owns one cairo
 * surface and is moved, never copied. It can be built from PNG bytes, from padded BGR rows or by
 * adopting a cairo surface. Canvas saves the context on construction and restores it on
 * destruction, so every state change it makes is undone then. It keeps the starting matrix and
 * clip so scaling and clip resets are rebuilt from them rather than stacked. Images found by id
 * come from a process-wide lookup set with SetImageLookup and read under a mutex.
 */
#include "platform/draw/canvas.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/draw/font_aliases.h"
#include "platform/text/utf.h"

namespace platform::draw {

namespace {

// Guards g_lookup; SetImageLookup writes it and DrawImageById copies it, both under this lock.
std::mutex g_lookup_mutex;
ImageLookup g_lookup;

// Read cursor over a byte vector for cairo's PNG stream callback; the vector must outlive the
// decode.
struct PngReader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset;
};

// Copies the next length bytes and advances the cursor; a read that would pass the end fails the
// decode instead of reading short.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->offset + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Loads the alias configuration into fontconfig's current configuration at most once per process;
// later calls only return the first outcome, so a failed load is not retried.
bool InstallFontAliases() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        FcConfig* config = FcConfigGetCurrent();
        ok = config != nullptr &&
             FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontAliases),
                                            FcTrue) == FcTrue;
    });
    return ok;
}

// Replaces the lookup for later DrawImageById calls; a call already running keeps the copy it
// took.
void SetImageLookup(ImageLookup lookup) {
    std::lock_guard lock(g_lookup_mutex);
    g_lookup = std::move(lookup);
}

// ---- Surface ----

Surface::Surface(int width, int height) {
    // Sizes outside 1..32767 on either side, or a failed creation, leave surface_ null, so callers
    // must check Valid.
    if (width > 0 && height > 0 && width <= 32767 && height <= 32767) {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
    }
}

// Takes ownership of adopt; a surface in an error state, such as a failed PNG decode, is destroyed
// at once and leaves this Surface empty.
Surface::Surface(cairo_surface_t* adopt) : surface_(adopt) {
    if (surface_ && cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

Surface::~Surface() {
    if (surface_) cairo_surface_destroy(surface_);
}

Surface::Surface(Surface&& other) noexcept : surface_(other.surface_) {
    other.surface_ = nullptr;
}

// Releases the surface held before taking the other's; moving onto itself changes nothing.
Surface& Surface::operator=(Surface&& other) noexcept {
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = other.surface_;
        other.surface_ = nullptr;
    }
    return *this;
}

// Fewer than 8 bytes cannot hold a PNG signature, so they are refused before cairo is asked to
// decode.
Surface Surface::FromPng(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 8) return Surface();
    PngReader reader{&bytes, 0};
    return Surface(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
}

// Source rows are padded to a multiple of 4 bytes, so width 5 gives 15 bytes rounded up to 16.
// Each pixel's bytes come in blue, green, red order and are packed into an opaque ARGB32 word, so
// no premultiplication is needed. A null buffer or an unusable size returns an empty Surface.
Surface Surface::FromBgr24(const std::uint8_t* pixels, int width, int lines) {
    Surface s(width, lines);
    if (!s.Valid() || pixels == nullptr) return Surface();
    // Flush before writing the raw data and mark dirty after, so cairo neither overwrites nor
    // ignores the direct writes.
    cairo_surface_flush(s.surface_);
    unsigned char* dst = cairo_image_surface_get_data(s.surface_);
    int dst_stride = cairo_image_surface_get_stride(s.surface_);
    std::size_t src_stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    for (int y = 0; y < lines; ++y) {
        const std::uint8_t* src = pixels + src_stride * static_cast<std::size_t>(y);
        auto* row =
            reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(dst_stride) * y);
        for (int x = 0; x < width; ++x) {
            row[x] = 0xFF000000u | (std::uint32_t{src[3 * x + 2]} << 16) |
                     (std::uint32_t{src[3 * x + 1]} << 8) | src[3 * x];
        }
    }
    cairo_surface_mark_dirty(s.surface_);
    return s;
}

int Surface::Width() const {
    return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}
int Surface::Height() const {
    return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

// Out-of-range coordinates or an empty surface give 0. The flush makes pending drawing visible in
// memory first. For a pixel that is not opaque the channels come back premultiplied by alpha, as
// ARGB32 stores them.
Color Surface::PixelAt(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + stride * y)[x];
    return Rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Same bounds rule as PixelAt; the alpha is the top byte of the ARGB32 word, 0..255.
int Surface::AlphaAt(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(data + stride * y)[x] >> 24;
}

bool Surface::WritePng(const std::string& path) const {
    return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// ---- Canvas ----

Canvas::Canvas(cairo_t* cr) : cr_(cr) {
    // Paired with the restore in the destructor; all later saves and restores nest inside it.
    InstallFontAliases();
    cairo_save(cr_);
    // Kept so ApplyMatrix and ClipDeviceRect can rebuild from the context's starting transform.
    cairo_get_matrix(cr_, &base_matrix_);
    // The clip the canvas was given (a window's area) survives ResetClip.
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr_);
    // The rectangles are stored in device coordinates so ResetClip can apply them under an
    // identity matrix. If the clip cannot be expressed as rectangles the status fails and
    // has_base_clip_ is not set here.
    if (list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
            cairo_user_to_device(cr_, &x0, &y0);
            cairo_user_to_device(cr_, &x1, &y1);
            base_clip_.push_back({x0, y0, x1 - x0, y1 - y0});
        }
        has_base_clip_ = true;
    }
    cairo_rectangle_list_destroy(list);
}

// Closing open buffers first runs each EndBuffer's clip reset before the outer restore.
Canvas::~Canvas() {
    while (buffer_depth_ > 0) EndBuffer();
    cairo_restore(cr_);
}

// Rebuilding from base_matrix_ each time keeps scales from compounding: SetScale(2, 2) twice still
// gives a scale of 2.
void Canvas::ApplyMatrix() {
    cairo_set_matrix(cr_, &base_matrix_);
    cairo_scale(cr_, sx_, sy_);
}

void Canvas::SetScale(float sx, float sy) {
    // A zero or negative factor falls back to 1.
    sx_ = sx > 0 ? sx : 1.0f;
    sy_ = sy > 0 ? sy : 1.0f;
    ApplyMatrix();
}

void Canvas::SetColor(Color c, double alpha) {
    cairo_set_source_rgba(cr_, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0, alpha);
}

// Maps a rectangle's edges to device space and rounds each half up, so at scale 1.5 an edge at 3
// becomes 4.5 and then 5. The edges are returned as given, not sorted.
Canvas::DeviceEdges Canvas::SnapToDevice(double left, double top, double right,
                                         double bottom) const {
    cairo_user_to_device(cr_, &left, &top);
    cairo_user_to_device(cr_, &right, &bottom);
    const auto snap = [](double v) { return std::floor(v + 0.5); };
    return {snap(left), snap(top), snap(right), snap(bottom)};
}

void Canvas::FillRect(const Rect& r, Color c) {
    if (r.Empty()) return;
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    // The edges are rounded to whole device pixels as control rectangles and clips are (half
    // up): at a scale such as 1.5 an edge on a half pixel would leave the last column or row
    // of a control's clip unpainted, and rectangles side by side would not meet.
    const DeviceEdges d = SnapToDevice(r.left, r.top, r.right, r.bottom);
    // With the edges already in device pixels the rectangle is drawn under identity; min and abs
    // keep it correct when the matrix mirrors an axis and right maps left of left.
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::min(d.left, d.right), std::min(d.top, d.bottom),
                    std::abs(d.right - d.left), std::abs(d.bottom - d.top));
    SetColor(c);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Alpha is clamped to 0..255 and scaled to 0..1. The edges are not snapped and antialiasing stays
// at the context's setting, so fractional edges blend.
void Canvas::FillRectAlpha(const Rect& r, Color c, int alpha) {
    if (r.Empty()) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    SetColor(c, std::clamp(alpha, 0, 255) / 255.0);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas::DottedFrame(const Rect& r, Color c) {
    if (r.Empty()) return;
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr_);
    // The half-unit insets put the one-unit line on pixel centres just inside the rectangle,
    // covering columns left..right-1 and rows top..bottom-1.
    double l = r.left + 0.5, t = r.top + 0.5, rr = r.right - 0.5, b = r.bottom - 0.5;
    cairo_move_to(cr_, l, t);
    cairo_line_to(cr_, rr, t);
    cairo_line_to(cr_, rr, b);
    cairo_line_to(cr_, l, b);
    cairo_close_path(cr_);
    // One unit on, one unit off, starting with a dash at the top-left corner.
    double dash[] = {1.0, 1.0};
    cairo_set_dash(cr_, dash, 2, 0);
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::FillPolygon(const std::vector<Point>& points, Color c) {
    // Fewer than two points draw nothing.
    if (points.size() < 2) return;
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_new_path(cr_);
    // The first line_to with no current point acts as a move_to. Points are offset to pixel
    // centres, and the outline is stroked after the even-odd fill so edge pixels are covered too.
    for (const Point& p : points) cairo_line_to(cr_, p.x + 0.5, p.y + 0.5);
    cairo_close_path(cr_);
    SetColor(c);
    cairo_fill_preserve(cr_);
    cairo_set_line_width(cr_, 1.0);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::Polyline(const std::vector<Point>& points, Color c) {
    if (points.size() < 2) return;
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr_);
    for (const Point& p : points) cairo_line_to(cr_, p.x + 0.5, p.y + 0.5);
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

// Equal end points draw nothing; antialiasing stays on, unlike Polyline.
void Canvas::SmoothLine(Point a, Point b, Color c) {
    if (a == b) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_move_to(cr_, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr_, b.x + 0.5, b.y + 0.5);
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

// Same inset outline as DottedFrame, solid and antialiased.
void Canvas::SmoothRectOutline(const Rect& r, Color c) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    double l = r.left + 0.5, t = r.top + 0.5, rr = r.right - 0.5, b = r.bottom - 0.5;
    cairo_move_to(cr_, l, t);
    cairo_line_to(cr_, rr, t);
    cairo_line_to(cr_, rr, b);
    cairo_line_to(cr_, l, b);
    cairo_close_path(cr_);
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::RoundRectPath(const Rect& r, int diameter) {
    // A diameter of -1 uses the rectangle's height, giving fully round ends; zero or less gives a
    // plain rectangle.
    double d = diameter == -1 ? r.Height() : diameter;
    cairo_new_path(cr_);
    if (d <= 0) {
        cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
        return;
    }
    double rad = d / 2.0;
    // Four quarter arcs, clockwise in y-down space from the top-left corner, joined by the
    // straight sides that cairo_arc adds between them.
    cairo_arc(cr_, r.left + rad, r.top + rad, rad, M_PI, 1.5 * M_PI);
    cairo_arc(cr_, r.right - d + rad, r.top + rad, rad, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr_, r.right - d + rad, r.bottom - d + rad, rad, 0, 0.5 * M_PI);
    cairo_arc(cr_, r.left + rad, r.bottom - d + rad, rad, 0.5 * M_PI, M_PI);
    cairo_close_path(cr_);
}

void Canvas::CornerPath(const Rect& r, int corners) {
    // corners selects which corners are rounded: 1 top-left, 2 top-right, 3 bottom-left, 4
    // bottom-right, 5 both left, 6 both right, 7 all four. Any other value rounds none.
    bool tl = corners == 1 || corners == 5 || corners == 7;
    bool tr = corners == 2 || corners == 6 || corners == 7;
    bool bl = corners == 3 || corners == 5 || corners == 7;
    bool br = corners == 4 || corners == 6 || corners == 7;
    // The radius is half the height and each curve's control points sit half a radius in from the
    // corner, truncated to whole units: height 20 gives radius 10 and control offsets of 5.
    int rad = (r.bottom - r.top) / 2;
    float half = rad / 2.0f;
    auto t = [](float v) { return static_cast<double>(static_cast<int>(v)); };
    int L = r.left, T = r.top, R = r.right, B = r.bottom;
    cairo_new_path(cr_);
    if (tl) {
        cairo_move_to(cr_, L, T + rad);
        cairo_curve_to(cr_, L, t(T + half), t(L + half), T, L + rad, T);
    } else {
        cairo_move_to(cr_, L, T);
    }
    if (tr) {
        cairo_line_to(cr_, R - rad, T);
        cairo_curve_to(cr_, t(R - half), T, R, t(T + half), R, T + rad);
    } else {
        cairo_line_to(cr_, R, T);
    }
    if (br) {
        cairo_line_to(cr_, R, B - rad);
        cairo_curve_to(cr_, R, t(B - half), t(R - half), B, R - rad, B);
    } else {
        cairo_line_to(cr_, R, B);
    }
    if (bl) {
        cairo_line_to(cr_, L + rad, B);
        cairo_curve_to(cr_, t(L + half), B, L, t(B - half), L, B - rad);
    } else {
        cairo_line_to(cr_, L, B);
    }
    cairo_close_path(cr_);
}

void Canvas::SoftShadow() {
    // The current path, moved right and down by 2, filled dark in the middle and fading to
    // nothing at its outline.
    double x0, y0, x1, y1;
    // Works on the caller's current path. Empty extents return early, which also keeps rx and ry
    // away from zero in the pattern scale below.
    cairo_path_extents(cr_, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0) return;
    cairo_save(cr_);
    cairo_translate(cr_, 2, 2);
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_new_path(cr_);
    cairo_append_path(cr_, path);
    cairo_path_destroy(path);
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    // Unit radial gradient: opaque black out to 0.6 of the radius, then fading to transparent at
    // 1.
    cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 0.0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 0.6, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(p, 1.0, 1, 1, 1, 0);
    cairo_matrix_t m;
    // The pattern matrix maps the centre of the path's extents to the gradient centre and its
    // half-width and half-height to radius 1, so the fade follows the bounding box's shape.
    cairo_matrix_init_scale(&m, 1.0 / rx, 1.0 / ry);
    cairo_matrix_translate(&m, -cx, -cy);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
    cairo_restore(cr_);
}

// A rounded outline is one device pixel wide at every scale, on the outermost device pixels of
// the rectangle's first and last units (at 96 dpi the units' own pixels). Stroked one unit wide
// it would grow inward with the scale and crowd a face's text (1.5 pixels at 144 dpi, 2 at 192).
template <typename AddPath>
void Canvas::StrokeDeviceOutline(const Rect& r, Color c, AddPath&& path) {
    // The right and bottom are widened by one unit so the outline takes in the last unit, then
    // snapped; the half-pixel insets put the line on the outermost device pixels. At scale 1.5 a
    // rectangle 0..10 snaps to 0..17, and the stroke runs from 0.5 to 16.5.
    const DeviceEdges d = SnapToDevice(r.left, r.top, r.right + 1, r.bottom + 1);
    const double left = d.left + 0.5, top = d.top + 0.5;
    const double right = d.right - 0.5, bottom = d.bottom - 0.5;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, left, top);
    // Maps r's own coordinates onto the snapped box, here a factor of 16 over 10, so the path
    // callback can build the shape in user units; a degenerate side keeps a factor of 1.
    cairo_scale(cr_, r.right > r.left ? (right - left) / (r.right - r.left) : 1.0,
                r.bottom > r.top ? (bottom - top) / (r.bottom - r.top) : 1.0);
    cairo_translate(cr_, -r.left, -r.top);
    path();
    // The stroke width is read under the matrix in force at stroke time, so resetting to identity
    // makes it exactly one device pixel.
    cairo_identity_matrix(cr_);
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::RoundRectOutline(const Rect& r, Color c, int diameter) {
    StrokeDeviceOutline(r, c, [&] { RoundRectPath(r, diameter); });
}

void Canvas::FillRoundRect(const Rect& r, Color c, int diameter, bool shadow) {
    cairo_save(cr_);
    // The path is built twice because SoftShadow's fill consumes its own copy.
    RoundRectPath(r, diameter);
    if (shadow) SoftShadow();
    RoundRectPath(r, diameter);
    SetColor(c);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas::RoundRectOutlinePart(const Rect& r, Color c, int diameter, int corners) {
    // Zero corners means every corner is rounded with the given diameter.
    if (corners == 0) {
        RoundRectOutline(r, c, diameter);
        return;
    }
    StrokeDeviceOutline(r, c, [&] { CornerPath(r, corners); });
}

void Canvas::FillRoundRectPart(const Rect& r, Color c, int corners) {
    // Zero corners fills a square-cornered, device-snapped rectangle.
    if (corners == 0) {
        FillRect(r, c);
        return;
    }
    cairo_save(cr_);
    CornerPath(r, corners);
    SetColor(c);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

namespace {
void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
    // A non-positive size adds nothing to the path.
    if (w <= 0 || h <= 0) return;
    // Only the matrix is scoped by save and restore; the arc stays in the path. The new sub-path
    // keeps the arc from being joined to any earlier point.
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}
}  // namespace

void Canvas::EllipseOutline(const Rect& r, Color c) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    // Shifted half a unit to pixel centres with the full width kept.
    EllipsePath(cr_, r.left + 0.5, r.top + 0.5, r.Width(), r.Height());
    cairo_set_line_width(cr_, 1.0);
    SetColor(c);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::FillEllipse(const Rect& r, Color c, bool shadow, bool outside) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    // Even-odd over the rectangle plus the ellipse fills only the corners of r outside the
    // ellipse.
    if (outside) {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
        EllipsePath(cr_, r.left, r.top, r.Width(), r.Height());
        SetColor(c);
        cairo_fill(cr_);
        cairo_restore(cr_);
        return;
    }
    if (shadow) {
        EllipsePath(cr_, r.left, r.top, r.Width(), r.Height());
        SoftShadow();
        // Clears whatever path is left before the ellipse is rebuilt for the fill.
        cairo_new_path(cr_);
    }
    EllipsePath(cr_, r.left, r.top, r.Width(), r.Height());
    SetColor(c);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

namespace {
void AddStop(cairo_pattern_t* p, double at, Color c) {
    cairo_pattern_add_color_stop_rgb(p, at, RedOf(c) / 255.0, GreenOf(c) / 255.0,
                                     BlueOf(c) / 255.0);
}
}  // namespace

void Canvas::GradientRect(const Rect& r, Color a, Color b, bool vertical) {
    if (r.Empty()) return;
    // Vertical runs from a at the top to b at the bottom; horizontal runs from a at the right edge
    // to b at the left.
    cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, r.top, 0, r.bottom)
                                  : cairo_pattern_create_linear(r.right, 0, r.left, 0);
    AddStop(p, 0, a);
    AddStop(p, 1, b);
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
}

void Canvas::FillRoundRectGradient(const Rect& r, const std::vector<Color>& stops,
                                   GradientMode mode, int diameter) {
    if (stops.empty() || r.Empty()) return;
    cairo_pattern_t* p = nullptr;
    switch (mode) {
        case GradientMode::Horizontal:
            p = cairo_pattern_create_linear(r.left, 0, r.right, 0);
            break;
        case GradientMode::Vertical:
            p = cairo_pattern_create_linear(0, r.top, 0, r.bottom);
            break;
        case GradientMode::ForwardDiagonal:
            p = cairo_pattern_create_linear(r.left, r.top, r.right, r.bottom);
            break;
        case GradientMode::BackwardDiagonal:
            p = cairo_pattern_create_linear(r.right, r.top, r.left, r.bottom);
            break;
    }
    for (std::size_t i = 0; i < stops.size(); ++i)
        AddStop(p, stops.size() == 1 ? 0.0 : static_cast<double>(i) / (stops.size() - 1), stops[i]);
    cairo_save(cr_);
    RoundRectPath(r, diameter);
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
}

void Canvas::FillOutsideEllipses(const Rect& r, const std::vector<Rect>& holes, Color fill,
                                 Color outline) {
    cairo_save(cr_);
    cairo_new_path(cr_);
    // Even-odd makes each ellipse a hole in the rectangle; holes that overlap each other are
    // filled again where they cross.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    for (const Rect& h : holes) EllipsePath(cr_, h.left, h.top, h.Width(), h.Height());
    SetColor(fill);
    cairo_fill(cr_);
    cairo_set_line_width(cr_, 1.0);
    SetColor(outline);
    // Each hole is outlined on its own path, shifted half a unit to pixel centres.
    for (const Rect& h : holes) {
        cairo_new_path(cr_);
        EllipsePath(cr_, h.left + 0.5, h.top + 0.5, h.Width(), h.Height());
        cairo_stroke(cr_);
    }
    cairo_restore(cr_);
}

// ---- Text ----

namespace {

// Builds a Pango layout for text in font, with unhinted metrics and outlines and grey
// antialiasing. pango_layout_context_changed makes the layout pick up the new options. The size is
// absolute, using the magnitude of font.height, and weights of 600 and above become bold. The
// caller owns the layout and must unref it.
PangoLayout* MakeLayout(cairo_t* cr, const std::u16string& text, const FontSpec& font) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_absolute_size(desc, std::abs(font.height) * PANGO_SCALE);
    pango_font_description_set_weight(desc,
                                      font.weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    std::string utf8 = platform::Utf16ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

}  // namespace

void Canvas::DrawText(const std::u16string& text, const FontSpec& font, const Rect& r, Color c,
                      TextAlign align, bool wrap) {
    if (text.empty()) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
    // Text is clipped to r, so overflow is cut rather than spilling out.
    cairo_clip(cr_);
    PangoLayout* layout = MakeLayout(cr_, text, font);
    int w = 0, h = 0;
    double x = r.left, y = r.top;
    // Wrapped text breaks at words, or inside a word that does not fit, within r's width (at least
    // 1), is aligned inside that width and starts at r's top.
    if (wrap) {
        pango_layout_set_width(layout, std::max(r.Width(), 1) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, align == TextAlign::Left     ? PANGO_ALIGN_LEFT
                                           : align == TextAlign::Center ? PANGO_ALIGN_CENTER
                                                                        : PANGO_ALIGN_RIGHT);
    } else {
        // Unwrapped text keeps line breaks as glyphs on one line; it is placed from its measured
        // size and centred vertically with integer division, so a 15-high line in a 20-high box
        // starts 2 below the top.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_get_pixel_size(layout, &w, &h);
        if (align == TextAlign::Center) x = r.left + (r.Width() - w) / 2;
        if (align == TextAlign::Right) x = r.right - w;
        y = r.top + (r.Height() - h) / 2;
    }
    SetColor(c);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
    cairo_restore(cr_);
}

void Canvas::MeasureText(const std::u16string& text, const FontSpec& font, int* width, int* height,
                         bool wrap) const {
    PangoLayout* layout = MakeLayout(cr_, text, font);
    // *width is the wrap width on input when wrapping and the result on output; without a positive
    // wrap width the text is measured as one line. Either pointer may be null.
    if (wrap && width != nullptr && *width > 0) {
        pango_layout_set_width(layout, *width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    // Empty text reports width 0 but still a line's height.
    if (width) *width = text.empty() ? 0 : w;
    if (height) *height = h;
}

// ---- Images ----

void Canvas::DrawSurface(const Surface& s, int x, int y, int width, int height) {
    // Scales the whole surface onto width by height units at x, y, filtered with
    // CAIRO_FILTER_GOOD.
    if (!s.Valid() || width <= 0 || height <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, static_cast<double>(width) / s.Width(),
                static_cast<double>(height) / s.Height());
    cairo_set_source_surface(cr_, s.Get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::StretchSurface(const Surface& s, const Rect& src, const Rect& dst) {
    if (!s.Valid() || src.Empty() || dst.Empty()) return;
    // The destination is rounded to whole device pixels as FillRect rounds its edges: at a
    // scale such as 1.5 an edge on a half pixel would be blended with what lies below, and
    // images side by side (the preview's tiles) would show a line of the background between.
    const auto [left, top, right, bottom] = SnapToDevice(dst.left, dst.top, dst.right, dst.bottom);
    // Snapping can collapse a thin destination to nothing, in which case nothing is drawn.
    if (right <= left || bottom <= top) return;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, left, top, right - left, bottom - top);
    cairo_clip(cr_);
    cairo_translate(cr_, left, top);
    // The clip bounds the paint to the destination and the scale maps the source rectangle onto
    // it: 16 source pixels onto 24 device pixels gives 1.5. Nearest filtering keeps pixels sharp.
    cairo_scale(cr_, (right - left) / src.Width(), (bottom - top) / src.Height());
    cairo_set_source_surface(cr_, s.Get(), -src.left, -src.top);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::TransparentBlit(const Surface& s, const Rect& dst, Color key) {
    if (!s.Valid()) return;
    // Works on a copy: pixels whose colour matches key become fully transparent, which is also a
    // valid premultiplied value, and every other pixel is forced opaque.
    Surface keyed(s.Width(), s.Height());
    if (!keyed.Valid()) return;
    cairo_surface_flush(s.Get());
    const unsigned char* src = cairo_image_surface_get_data(s.Get());
    unsigned char* out = cairo_image_surface_get_data(keyed.Get());
    int ss = cairo_image_surface_get_stride(s.Get());
    int ds = cairo_image_surface_get_stride(keyed.Get());
    std::uint32_t key_px = (std::uint32_t{static_cast<std::uint32_t>(RedOf(key))} << 16) |
                           (std::uint32_t{static_cast<std::uint32_t>(GreenOf(key))} << 8) |
                           static_cast<std::uint32_t>(BlueOf(key));
    for (int y = 0; y < s.Height(); ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(src + ss * y);
        auto* o = reinterpret_cast<std::uint32_t*>(out + ds * y);
        for (int x = 0; x < s.Width(); ++x)
            o[x] = (in[x] & 0xFFFFFF) == key_px ? 0 : (in[x] | 0xFF000000u);
    }
    cairo_surface_mark_dirty(keyed.Get());
    // The whole keyed image is stretched into dst with StretchSurface's snapping.
    StretchSurface(keyed, {0, 0, s.Width(), s.Height()}, dst);
}

// A Surface that cannot be built draws nothing.
void Canvas::Blit24(const std::uint8_t* bgr, int width, int lines, Point at) {
    Surface s = Surface::FromBgr24(bgr, width, lines);
    if (s.Valid()) BlitDevice(s, {0, 0, width, lines}, at);
}

// Copies src pixel for pixel at the snapped device position of at, ignoring the canvas scale, so a
// 100-pixel-wide source covers 100 device pixels at any scale.
void Canvas::BlitDevice(const Surface& s, const Rect& src, Point at) {
    if (!s.Valid() || src.Empty()) return;
    double x = at.x, y = at.y;
    cairo_user_to_device(cr_, &x, &y);
    x = std::floor(x + 0.5);
    y = std::floor(y + 0.5);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x, y, src.Width(), src.Height());
    cairo_set_source_surface(cr_, s.Get(), x - src.left, y - src.top);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Centres a w by h image in r when both margins fit. Otherwise it scales to the tighter side minus
// the margins, keeping the aspect ratio with integer division. Example: r 100 by 50, image 120 by
// 20, margin 4 gives mx -10 and my 15, so the width becomes 92, the height 20*92/120 = 15, and it
// is placed at left+4, top+17. A non-positive image size gives an empty rectangle.
Rect Canvas::PlaceImage(const Rect& r, int w, int h, int margin) {
    int W = r.Width(), H = r.Height();
    if (w <= 0 || h <= 0) return {};
    int mx = (W - w) / 2, my = (H - h) / 2;
    if (mx >= margin && my >= margin)
        return {r.left + mx, r.top + my, r.left + mx + w, r.top + my + h};
    if (mx < my) {
        int dw = W - 2 * margin;
        int dh = h * dw / w;
        int x = r.left + margin, y = r.top + (H - dh) / 2;
        return {x, y, x + dw, y + dh};
    }
    int dh = H - 2 * margin;
    int dw = w * dh / h;
    int x = r.left + (W - dw) / 2, y = r.top + margin;
    return {x, y, x + dw, y + dh};
}

bool Canvas::DrawImageById(const Rect& r, int id, int margin) {
    // The lookup is copied under the lock and called outside it, so a concurrent SetImageLookup
    // cannot change it mid-call; the returned bytes must stay valid until decoded.
    ImageLookup lookup;
    {
        std::lock_guard lock(g_lookup_mutex);
        lookup = g_lookup;
    }
    const std::vector<std::uint8_t>* bytes = lookup ? lookup(id) : nullptr;
    if (bytes == nullptr) return false;
    Surface s = Surface::FromPng(*bytes);
    if (!s.Valid()) return false;
    Rect place = PlaceImage(r, s.Width(), s.Height(), margin);
    DrawSurface(s, place.left, place.top, place.Width(), place.Height());
    return true;
}

// ---- Clipping and buffering ----

void Canvas::ClipDeviceRect(const Rect& device) {
    // Resetting first makes the new clip the base clip intersected with this rectangle only, not
    // with earlier clips.
    ResetClip();
    cairo_save(cr_);
    // Device pixels of the control: its origin on the window's image, without the DPI scale.
    cairo_set_matrix(cr_, &base_matrix_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, device.left, device.top, device.Width(), device.Height());
    cairo_restore(cr_);  // keeps the path, drops the matrix change
    // Cairo keeps paths in device space, so the clip covers the rectangle laid out under the base
    // matrix even though that matrix has just been restored away.
    cairo_clip(cr_);
}

void Canvas::ResetClip() {
    // cairo_reset_clip also drops the clip the canvas was given, so those rectangles are reapplied
    // under identity, where they were stored, and the caller's matrix is then put back.
    cairo_reset_clip(cr_);
    if (!has_base_clip_) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    for (const auto& r : base_clip_) cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    cairo_clip(cr_);
    cairo_set_matrix(cr_, &m);
}

// The canvas draws on a window's retained image, which is shown only once the paint is over,
// so a buffer would add a copy of the whole area and nothing else: the pair only counts its
// nesting, and each end removes the clip as the toolkit's paint code expects.
void Canvas::BeginBuffer() {
    ++buffer_depth_;
}

void Canvas::EndBuffer() {
    // An EndBuffer without a matching BeginBuffer does nothing, not even the clip reset.
    if (buffer_depth_ == 0) return;
    --buffer_depth_;
    ResetClip();
}

}  // namespace platform::draw
