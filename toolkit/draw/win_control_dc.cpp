/*
 * Draws toolkit controls on a Cairo context by forwarding most ControlDraw calls to a
 * platform::draw::Canvas. Dc() picks the canvas: the window's, or, between CreateMemoryDC and
 * StretchBlit, one on a caller's bitmap, after which drawing returns to the window. The file also
 * maps font ids to font specs and draws 24-bit pictures through up to two colour conversions: an
 * embedded profile to sRGB, then sRGB to the monitor's profile. These conversions reuse per-thread
 * scratch memory. g_MonitorProfiles is shared state: LoadMonitorProfiles fills and clears it, and
 * MonitorTransform reads it.
 */
#include "toolkit/draw/win_control_dc.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "toolkit/generic_control.h"
#include "toolkit/resource_images.h"

platform::draw::MonitorProfiles g_MonitorProfiles;

using platform::draw::FontSpec;

// Ids 3, 4, 6, 7 and 9 have their own height and weight; any other id gets -12 at weight 400. When
// scaled, the height is multiplied by g_DpiScaleY and truncated toward zero: -12 at 1.5 gives -18,
// and -11 at 1.25 gives -13.75, which becomes -13.
FontSpec GetDialogFont(int font_id, bool scaled) {
    FontSpec f;
    switch (font_id) {
        case 3:
            f = {-12, 700};
            break;
        case 4:
            f = {-14, 400};
            break;
        case 6:
            f = {-14, 700};
            break;
        case 7:
            f = {-11, 400};
            break;
        case 9:
            f = {-11, 700};
            break;
        default:
            f = {-12, 400};
            break;
    }
    if (scaled) f.height = static_cast<int>(g_DpiScaleY * static_cast<float>(f.height));
    return f;
}

platform::ControlFont GetDialogControlFont(int font_id, bool scaled) {
    platform::draw::InstallFontAliases();  // the toolkit's font family is an alias
    const FontSpec dialogFont = GetDialogFont(font_id, scaled);
    platform::ControlFont font;
    font.family = dialogFont.family;
    // The size is the magnitude of the height, at least 1: -14 gives 14, and a height of 0 gives
    // 1. Bold holds for weights of 700 and above, which covers ids 3, 6 and 9.
    font.pixels = std::max(std::abs(dialogFont.height), 1);
    font.bold = dialogFont.weight >= 700;
    return font;
}

// A caller's bitmap while it is drawn into.
struct WinControlDC::MemoryDC {
    HBITMAP bitmap = nullptr;
    cairo_t* cr = nullptr;
    std::unique_ptr<platform::draw::Canvas> canvas;
    // The canvas is released before the context it was built on is destroyed. The bitmap is not
    // deleted here; it stays with the caller.
    ~MemoryDC() {
        canvas.reset();
        if (cr) cairo_destroy(cr);
    }
};

WinControlDC::WinControlDC(CGenericControl* context, cairo_t* cr) : ControlDraw(context) {
    sk::InstallResourceImages();  // the toolkit's images by id, once per run
    // A drawer made only to delete bitmaps has no context to draw on: give it a tiny one.
    if (cr == nullptr) {
        // The surface is released at once because the Cairo context keeps its own reference to it,
        // which cairo_destroy in the destructor drops.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        own_cr_ = cairo_create(s);
        cairo_surface_destroy(s);
        cr = own_cr_;
    }
    canvas_ = std::make_unique<platform::draw::Canvas>(cr);
}

// An open memory DC takes precedence, so every forwarding method draws into the caller's bitmap
// until StretchBlit closes it.
platform::draw::Canvas& WinControlDC::Dc() const {
    return memory_ ? *memory_->canvas : *canvas_;
}

WinControlDC::~WinControlDC() {
    // Canvases go first, then the owned context they draw on.
    memory_.reset();
    canvas_.reset();
    if (own_cr_) cairo_destroy(own_cr_);
}

void WinControlDC::ApplyDpiTransform() {
    // This scales whichever canvas Dc() returns at the time, so a call made while a memory DC is
    // open affects only that bitmap's canvas.
    Dc().SetScale(g_DpiScaleX, g_DpiScaleY);
}

void WinControlDC::DrawSmoothLine(Point a, Point b, COLORREF c) {
    Dc().SmoothLine(a, b, c);
}
void WinControlDC::DrawSmoothSegment(Point a, Point b, COLORREF c) {
    Dc().SmoothLine(a, b, c);
}
void WinControlDC::DrawSmoothRectOutline(const Rect& r, COLORREF c) {
    Dc().SmoothRectOutline(r, c);
}
void WinControlDC::DrawRoundRectOutline(const Rect& r, COLORREF c, int diameter) {
    Dc().RoundRectOutline(r, c, diameter);
}
void WinControlDC::DrawRoundRectOutlinePart(const Rect& r, COLORREF c, int diameter, int corners) {
    Dc().RoundRectOutlinePart(r, c, diameter, corners);
}
void WinControlDC::DrawLine(const Rect& r, COLORREF c) {
    Dc().DottedFrame(r, c);
}
void WinControlDC::FillRectScaled(const Rect& r, COLORREF c, int alpha) {
    Dc().FillRectAlpha(r, c, alpha);
}
void WinControlDC::FillRect(const Rect& r, COLORREF c) {
    Dc().FillRect(r, c);
}
void WinControlDC::FillRoundRect(const Rect& r, COLORREF c, int diameter, bool shadow) {
    Dc().FillRoundRect(r, c, diameter, shadow);
}
void WinControlDC::FillRoundRectPart(const Rect& r, COLORREF c, int corners) {
    Dc().FillRoundRectPart(r, c, corners);
}
void WinControlDC::DrawEllipse(const Rect& r, COLORREF c) {
    Dc().EllipseOutline(r, c);
}
void WinControlDC::FillEllipse(const Rect& r, COLORREF c, bool shadow, bool outside) {
    Dc().FillEllipse(r, c, shadow, outside);
}
void WinControlDC::DrawResourceImage(const Rect& r, int image_id, int margin) {
    Dc().DrawImageById(r, MapImageIdForTheme(image_id), margin);
}
void WinControlDC::FillPolygon(const std::vector<Point>& points, COLORREF c) {
    Dc().FillPolygon(points, c);
}
void WinControlDC::DrawPolyline(const std::vector<Point>& points, COLORREF c) {
    Dc().Polyline(points, c);
}

void WinControlDC::FillSmoothPolygon(const std::vector<Point>& points, COLORREF c) {
    // Fewer than three points encloses no area, so nothing is drawn.
    if (points.size() < 3) return;
    cairo_t* cr = Dc().Cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    // Each point is moved by half a pixel to the centre of its pixel. The first line_to on the
    // empty path acts as a move_to.
    for (const Point& p : points) cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
    cairo_close_path(cr);
    // Colours are COLORREF-ordered, with red in bits 0-7, green in bits 8-15 and blue in bits
    // 16-23; 0x0000FF gives pure red.
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
    cairo_fill(cr);
    // Save and restore keep this path and source from leaking into later Canvas drawing.
    cairo_restore(cr);
}

void WinControlDC::GradientFillRect(const Rect& r, COLORREF a, COLORREF b, bool vertical) {
    Dc().GradientRect(r, a, b, vertical);
}

namespace {
// Mode 1 maps to vertical, 2 to forward diagonal and 3 to backward diagonal; 0 and any unknown
// value map to horizontal.
platform::draw::GradientMode ModeOf(int mode) {
    switch (mode) {
        case 1:
            return platform::draw::GradientMode::Vertical;
        case 2:
            return platform::draw::GradientMode::ForwardDiagonal;
        case 3:
            return platform::draw::GradientMode::BackwardDiagonal;
        default:
            return platform::draw::GradientMode::Horizontal;
    }
}
}  // namespace

void WinControlDC::FillRoundRectBlend(const Rect& r, COLORREF a, COLORREF b, COLORREF c, int mode,
                                      int diameter) {
    Dc().FillRoundRectGradient(r, {a, b, c}, ModeOf(mode), diameter);
}

void WinControlDC::FillRoundRectGradient(const Rect& r, COLORREF a, COLORREF b, int mode,
                                         int diameter) {
    Dc().FillRoundRectGradient(r, {a, b}, ModeOf(mode), diameter);
}

void WinControlDC::FillOutsideRoundShape(const Rect& r, COLORREF c) {
    int W = r.Width(), H = r.Height();
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    // The unit s comes from whichever of width/8 and height/4 is smaller, less 5. When s is 0 or
    // below (a width under 48 or a height under 24), the whole rect is filled plainly.
    int g = std::min(W / 8, H / 4);
    int s = g - 5;
    if (s <= 0) {
        FillRect(r, c);
        return;
    }
    std::vector<Rect> holes;
    // The holes are: a centre square of side 2s; three squares of side s on each side of it in a
    // row, 5 apart; and one above and one below. For r = (0,0,160,80): s = 15, the centre is
    // (65,25,95,55), the row runs at y 33 to 48 with lefts 45, 25, 5, 100, 120 and 140, and the
    // top and bottom squares sit at x 73 to 88, y 5 to 20 and y 60 to 75.
    holes.push_back({cx - s, cy - s, cx + s, cy + s});
    int top = cy - s / 2;
    for (int left : {cx - 2 * s - 5, cx - 3 * s - 10, cx - 4 * s - 15, cx + s + 5, cx + 2 * s + 10,
                     cx + 3 * s + 15})
        holes.push_back({left, top, left + s, top + s});
    holes.push_back({cx - s / 2, cy - 2 * s - 5, cx - s / 2 + s, cy - 2 * s - 5 + s});
    holes.push_back({cx - s / 2, cy + s + 5, cx - s / 2 + s, cy + s + 5 + s});
    Dc().FillOutsideEllipses(r, holes, c, GetThemeColor10());
}

void WinControlDC::DrawText(const std::u16string& text, int font_id, const Rect& r, COLORREF c,
                            int alignment, bool wrap) {
    // Alignment 0 is left and 1 is centre; any other value is right.
    auto align = alignment == 0   ? platform::draw::TextAlign::Left
                 : alignment == 1 ? platform::draw::TextAlign::Center
                                  : platform::draw::TextAlign::Right;
    Dc().DrawText(text, GetDialogFont(font_id, false), r, c, align, wrap);
}

void WinControlDC::MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                               bool wrap) {
    Dc().MeasureText(text, GetDialogFont(font_id, false), width, height, wrap);
}

void WinControlDC::MeasureTextUnscaled(const std::u16string& text, int font_id, int* width,
                                       int* height, bool wrap) {
    // A private 1x1 surface lets text be measured with no drawer or paint in progress. The canvas
    // sits in its own block so that it is gone before its context is destroyed. ApplyDpiTransform
    // is never called on it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    {
        platform::draw::Canvas canvas(cr);
        canvas.MeasureText(text, GetDialogFont(font_id, false), width, height, wrap);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

const platform::draw::ColorTransform* WinControlDC::MonitorTransform() const {
    CGenericControl* context = GetContext();
    if (context == nullptr || !context->IsColorManaged()) return nullptr;
    int monitor = context->GetMonitor();
    // A monitor of 0 means the control has none recorded, so the monitor nearest its dialog window
    // is asked for, provided a UI is present.
    if (monitor == 0 && Ui() != nullptr)
        monitor = Ui()->MonitorFromWindow(context->GetDialogWindow(),
                                          platform::WindowSystem::MONITOR_DEFAULTTONEAREST);
    return g_MonitorProfiles.Find(monitor);
}

namespace {

// Scratch memory reused across draws on the UI thread: the rows converted from an embedded
// profile, and the image that rows drawn onto a window pass through.
struct Scratch {
    std::unique_ptr<std::uint8_t[]> rows;
    std::size_t rows_size = 0;
    platform::draw::Surface image;

    // The buffer only grows, and old contents are not kept. If the allocation fails, the size
    // drops to 0 and null is returned, so the next call tries again.
    std::uint8_t* Rows(std::size_t size) {
        if (size > rows_size) {
            rows.reset(new (std::nothrow) std::uint8_t[size]);
            rows_size = rows ? size : 0;
        }
        return rows.get();
    }
    platform::draw::Surface* Image(int width, int lines) {
        // Each dimension grows to the larger of the old and new sizes: 100x50 followed by a
        // request for 80x70 gives 100x70. An invalid bitmap returns null.
        if (image.Width() < width || image.Height() < lines)
            image = platform::draw::MakeDeviceBitmap(std::max(width, image.Width()),
                                                     std::max(lines, image.Height()));
        return image.Valid() ? &image : nullptr;
    }
};

// The last embedded profile's conversion to sRGB, kept while pictures with it are drawn.
struct EmbeddedTransform {
    std::vector<std::uint8_t> profile;
    std::unique_ptr<platform::draw::ColorTransform> transform;
};

struct ThreadScratch {
    Scratch scratch;
    EmbeddedTransform embedded;
};

// The drawing thread's scratch, made on its first draw and deleted when the thread ends; null
// when there is no memory for it. A thread key deletes it, not a thread_local with a destructor:
// registering such a destructor takes memory, and the C library ends the process when it finds
// none.
ThreadScratch* ScratchOfThisThread() {
    struct Key {
        pthread_key_t key{};
        bool made = false;
    };
    // The key is made once for the process. If pthread_key_create fails, made stays false and no
    // thread's scratch is ever registered.
    static const Key owner = [] {
        Key k;
        k.made = pthread_key_create(&k.key, [](void* scratch) {
                     delete static_cast<ThreadScratch*>(scratch);
                 }) == 0;
        return k;
    }();
    thread_local ThreadScratch* t_scratch = nullptr;
    if (t_scratch == nullptr) {
        // A failed allocation leaves the pointer null, so the caller gets null now and the next
        // call retries. The thread_local itself is a plain pointer with nothing to destroy.
        t_scratch = new (std::nothrow) ThreadScratch();
        // Without a key the scratch stays until the process ends.
        if (t_scratch != nullptr && owner.made) pthread_setspecific(owner.key, t_scratch);
    }
    return t_scratch;
}

const platform::draw::ColorTransform* EmbeddedToSrgb(const std::uint8_t* profile,
                                                     std::size_t size) {
    if (profile == nullptr || size == 0) return nullptr;
    ThreadScratch* thread = ScratchOfThisThread();
    if (thread == nullptr) return nullptr;
    EmbeddedTransform& embedded = thread->embedded;
    // Only one profile is kept per thread. The transform is rebuilt only when the size or any byte
    // differs, so repeated pictures with the same profile reuse it.
    if (embedded.profile.size() != size ||
        !std::equal(embedded.profile.begin(), embedded.profile.end(), profile)) {
        embedded.profile.assign(profile, profile + size);
        embedded.transform = platform::draw::ColorTransform::ProfileToSrgb(embedded.profile);
    }
    // Null when ProfileToSrgb made no transform; callers then draw without this step.
    return embedded.transform.get();
}

}  // namespace

void WinControlDC::DrawBitmapColorManaged(const std::uint8_t* pixels, int width, int lines,
                                          Point at, const std::uint8_t* profile,
                                          std::size_t profile_size) {
    if (pixels == nullptr || width <= 0 || lines <= 0) return;
    const std::uint8_t* source = pixels;
    const platform::draw::ColorTransform* display = MonitorTransform();
    if (GetContext() != nullptr && GetContext()->IsColorManaged()) {
        // An embedded profile is converted to sRGB first, into reused scratch rows.
        if (const platform::draw::ColorTransform* t = EmbeddedToSrgb(profile, profile_size)) {
            // Rows are 3 bytes per pixel, padded to a multiple of 4: width 5 gives 15 bytes,
            // padded to 16, while width 4 stays at 12.
            std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
            std::uint8_t* rows =
                ScratchOfThisThread()->scratch.Rows(stride * static_cast<std::size_t>(lines));
            // If no memory is available or the conversion fails, the original pixels are drawn as
            // they are.
            if (rows != nullptr && t->Apply(source, rows, width, lines, stride)) source = rows;
        }
    }
    if (memory_) {
        // Into the caller's bitmap: converted straight into its pixels.
        platform::draw::WriteBgr24(*memory_->bitmap, source, width, lines, at, display);
        return;
    }
    ThreadScratch* thread = ScratchOfThisThread();
    // Pixels are written at the scratch image's origin, then only the width-by-lines part is
    // blitted, since the image may be larger than the picture.
    platform::draw::Surface* image = thread ? thread->scratch.Image(width, lines) : nullptr;
    if (image == nullptr ||
        !platform::draw::WriteBgr24(*image, source, width, lines, {0, 0}, display)) {
        Dc().Blit24(source, width, lines, at);  // no room to convert: drawn as it is
        return;
    }
    Dc().BlitDevice(*image, {0, 0, width, lines}, at);
}

// The returned handle is a heap Surface owned by the caller. It is null when the bitmap could not
// be made or no memory was left.
HBITMAP WinControlDC::CreateDibSection(const Rect& r) {
    platform::draw::Surface bitmap = platform::draw::MakeDeviceBitmap(r.Width(), r.Height());
    if (!bitmap.Valid()) return nullptr;
    return new (std::nothrow) platform::draw::Surface(std::move(bitmap));
}

HDC WinControlDC::CreateMemoryDC(HBITMAP bitmap) {
    // Only one memory DC can be open at a time: a second call before StretchBlit returns null, as
    // does a null or invalid bitmap. The returned handle is the Cairo context that memory_ owns.
    if (bitmap == nullptr || !bitmap->Valid() || memory_) return nullptr;
    auto m = std::make_unique<MemoryDC>();
    m->bitmap = bitmap;
    m->cr = cairo_create(bitmap->Get());
    m->canvas = std::make_unique<platform::draw::Canvas>(m->cr);
    memory_ = std::move(m);
    return memory_->cr;
}

void WinControlDC::StretchBlit(const Rect& source, const RectF& d) {
    if (!memory_) return;
    HBITMAP bitmap = memory_->bitmap;
    // Resetting memory_ destroys the bitmap's canvas and context, so Dc() now returns the window
    // canvas. The flush then makes the bitmap's pending drawing visible before it is read.
    memory_.reset();  // drawing returns to the window first
    cairo_surface_flush(bitmap->Get());
    // Rounds half up: 10.5 gives 11 and -0.5 gives 0.
    auto round = [](float v) { return static_cast<int>(std::floor(v + 0.5f)); };
    int w = round(d.right) - round(d.left), h = round(d.bottom) - round(d.top);
    // One to one at the truncated place, else stretched at the rounded place.
    bool same = w == source.Width() && h == source.Height();
    // For d with left 10.6 and right 60.6, w is 61 - 11 = 50. A 50-wide source is copied one to
    // one at x 10, while a 40-wide source is stretched over x 11 to 61.
    int x = same ? static_cast<int>(d.left) : round(d.left);
    int y = same ? static_cast<int>(d.top) : round(d.top);
    Dc().StretchSurface(*bitmap, source, {x, y, x + w, y + h});
}

void WinControlDC::BeginBuffer() {
    Dc().BeginBuffer();
}
void WinControlDC::EndBuffer() {
    Dc().EndBuffer();
}

void WinControlDC::SetClipRect(const Rect& r) {
    // The rect arrives in units and is converted to device pixels before clipping.
    Dc().ClipDeviceRect(
        {ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.right), ToPixelsY(r.bottom)});
}

void LoadMonitorProfiles(CGenericControl* control) {
    if (control == nullptr || Ui() == nullptr) return;
    // After a hot-plug or a profile change the handles are read again, so that each
    // monitor's profile stays with that monitor.
    static std::uint64_t loaded_generation = 0;
    if (Ui()->MonitorsGeneration() != loaded_generation) {
        loaded_generation = Ui()->MonitorsGeneration();
        g_MonitorProfiles.Clear();
    }
    // A control with a known monitor already in the cache needs nothing. A control with monitor 0
    // always reloads the list.
    if (control->GetMonitor() != 0 && g_MonitorProfiles.Has(control->GetMonitor())) return;
    std::vector<platform::MonitorInfo> monitors = Ui()->Monitors();
    // Monitors are numbered from 1 in list order, which leaves 0 for a control with no monitor, as
    // MonitorTransform treats it.
    for (std::size_t i = 0; i < monitors.size(); ++i)
        g_MonitorProfiles.Add(static_cast<int>(i + 1), monitors[i].icc_profile);
}
