#include "toolkit/draw/win_control_dc.h"

#include <new>
#include <vector>

#include "toolkit/generic_control.h"
#include "toolkit/resource_images.h"

platform::draw::MonitorProfiles g_MonitorProfiles;

using platform::draw::FontSpec;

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

WinControlDC::WinControlDC(CGenericControl* context, cairo_t* cr)
    : ControlDraw(context), canvas_(cr) {
    sk::InstallResourceImages();  // the toolkit's images by id, once per run
}

WinControlDC::~WinControlDC() = default;

void WinControlDC::ApplyDpiTransform() {
    canvas_.SetScale(g_DpiScaleX, g_DpiScaleY);
}

void WinControlDC::DrawSmoothLine(Point a, Point b, COLORREF c) {
    canvas_.SmoothLine(a, b, c);
}
void WinControlDC::DrawSmoothSegment(Point a, Point b, COLORREF c) {
    canvas_.SmoothLine(a, b, c);
}
void WinControlDC::DrawSmoothRectOutline(const Rect& r, COLORREF c) {
    canvas_.SmoothRectOutline(r, c);
}
void WinControlDC::DrawRoundRectOutline(const Rect& r, COLORREF c, int diameter) {
    canvas_.RoundRectOutline(r, c, diameter);
}
void WinControlDC::DrawRoundRectOutlinePart(const Rect& r, COLORREF c, int diameter, int corners) {
    canvas_.RoundRectOutlinePart(r, c, diameter, corners);
}
void WinControlDC::DrawLine(const Rect& r, COLORREF c) {
    canvas_.DottedFrame(r, c);
}
void WinControlDC::FillRectScaled(const Rect& r, COLORREF c, int alpha) {
    canvas_.FillRectAlpha(r, c, alpha);
}
void WinControlDC::FillRect(const Rect& r, COLORREF c) {
    canvas_.FillRect(r, c);
}
void WinControlDC::FillRoundRect(const Rect& r, COLORREF c, int diameter, bool shadow) {
    canvas_.FillRoundRect(r, c, diameter, shadow);
}
void WinControlDC::FillRoundRectPart(const Rect& r, COLORREF c, int corners) {
    canvas_.FillRoundRectPart(r, c, corners);
}
void WinControlDC::DrawEllipse(const Rect& r, COLORREF c) {
    canvas_.EllipseOutline(r, c);
}
void WinControlDC::FillEllipse(const Rect& r, COLORREF c, bool shadow, bool outside) {
    canvas_.FillEllipse(r, c, shadow, outside);
}
void WinControlDC::DrawResourceImage(const Rect& r, int image_id, int margin) {
    canvas_.DrawImageById(r, MapImageIdForTheme(image_id), margin);
}
void WinControlDC::FillPolygon(const std::vector<Point>& points, COLORREF c) {
    canvas_.FillPolygon(points, c);
}
void WinControlDC::DrawPolyline(const std::vector<Point>& points, COLORREF c) {
    canvas_.Polyline(points, c);
}

void WinControlDC::FillSmoothPolygon(const std::vector<Point>& points, COLORREF c) {
    if (points.size() < 3) return;
    cairo_t* cr = canvas_.Cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    for (const Point& p : points) cairo_line_to(cr, p.x + 0.5, p.y + 0.5);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                         ((c >> 16) & 0xFF) / 255.0);
    cairo_fill(cr);
    cairo_restore(cr);
}

void WinControlDC::GradientFillRect(const Rect& r, COLORREF a, COLORREF b, bool vertical) {
    canvas_.GradientRect(r, a, b, vertical);
}

namespace {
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
    canvas_.FillRoundRectGradient(r, {a, b, c}, ModeOf(mode), diameter);
}

void WinControlDC::FillRoundRectGradient(const Rect& r, COLORREF a, COLORREF b, int mode,
                                         int diameter) {
    canvas_.FillRoundRectGradient(r, {a, b}, ModeOf(mode), diameter);
}

void WinControlDC::FillOutsideRoundShape(const Rect& r, COLORREF c) {
    int W = r.Width(), H = r.Height();
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int g = std::min(W / 8, H / 4);
    int s = g - 5;
    if (s <= 0) {
        FillRect(r, c);
        return;
    }
    std::vector<Rect> holes;
    holes.push_back({cx - s, cy - s, cx + s, cy + s});
    int top = cy - s / 2;
    for (int left : {cx - 2 * s - 5, cx - 3 * s - 10, cx - 4 * s - 15, cx + s + 5, cx + 2 * s + 10,
                     cx + 3 * s + 15})
        holes.push_back({left, top, left + s, top + s});
    holes.push_back({cx - s / 2, cy - 2 * s - 5, cx - s / 2 + s, cy - 2 * s - 5 + s});
    holes.push_back({cx - s / 2, cy + s + 5, cx - s / 2 + s, cy + s + 5 + s});
    canvas_.FillOutsideEllipses(r, holes, c, GetThemeColor10());
}

void WinControlDC::DrawText(const std::u16string& text, int font_id, const Rect& r, COLORREF c,
                            int alignment, bool wrap) {
    auto align = alignment == 0   ? platform::draw::TextAlign::Left
                 : alignment == 1 ? platform::draw::TextAlign::Center
                                  : platform::draw::TextAlign::Right;
    canvas_.DrawText(text, GetDialogFont(font_id, false), r, c, align, wrap);
}

void WinControlDC::MeasureText(const std::u16string& text, int font_id, int* width, int* height,
                               bool wrap) {
    canvas_.MeasureText(text, GetDialogFont(font_id, false), width, height, wrap);
}

void WinControlDC::MeasureTextUnscaled(const std::u16string& text, int font_id, int* width,
                                       int* height, bool wrap) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    {
        platform::draw::Canvas canvas(cr);
        canvas.MeasureText(text, GetDialogFont(font_id, false), width, height, wrap);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void WinControlDC::DrawBitmapColorManaged(const std::uint8_t* pixels, int width, int lines,
                                          Point at, const std::uint8_t* profile,
                                          std::size_t profile_size) {
    if (pixels == nullptr || width <= 0 || lines <= 0) return;
    CGenericControl* context = GetContext();
    const std::uint8_t* source = pixels;
    std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> scratch;
    if (context != nullptr && context->IsColorManaged()) {
        try {
            scratch.resize(stride * static_cast<std::size_t>(lines));
        } catch (const std::bad_alloc&) {
            canvas_.Blit24(source, width, lines, at);  // no room to convert: drawn as it is
            return;
        }
        if (profile != nullptr && profile_size > 0) {
            auto t = platform::draw::ColorTransform::ProfileToSrgb(
                std::vector<std::uint8_t>(profile, profile + profile_size));
            if (t && t->Apply(source, scratch.data(), width, lines, stride))
                source = scratch.data();
        }
        int monitor = context->GetMonitor();
        if (monitor == 0 && Ui() != nullptr)
            monitor = Ui()->MonitorFromWindow(context->GetDialogWindow(),
                                              platform::WindowSystem::MONITOR_DEFAULTTONEAREST);
        if (const platform::draw::ColorTransform* t = g_MonitorProfiles.Find(monitor)) {
            if (t->Apply(source, scratch.data(), width, lines, stride)) source = scratch.data();
        }
    }
    canvas_.Blit24(source, width, lines, at);
}

void WinControlDC::BeginBuffer() {
    canvas_.BeginBuffer();
}
void WinControlDC::EndBuffer() {
    canvas_.EndBuffer();
}

void WinControlDC::SetClipRect(const Rect& r) {
    canvas_.ClipDeviceRect(
        {ToPixelsX(r.left), ToPixelsY(r.top), ToPixelsX(r.right), ToPixelsY(r.bottom)});
}

void LoadMonitorProfiles(CGenericControl* control) {
    if (control == nullptr || Ui() == nullptr) return;
    if (control->GetMonitor() != 0 && g_MonitorProfiles.Has(control->GetMonitor())) return;
    std::vector<platform::MonitorInfo> monitors = Ui()->Monitors();
    for (std::size_t i = 0; i < monitors.size(); ++i)
        g_MonitorProfiles.Add(static_cast<int>(i + 1), monitors[i].icc_profile);
}
