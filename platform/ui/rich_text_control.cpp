// The read-only rich text view stand-in ("RICHEDIT50W"), fed with RTF: paragraphs with their
// indents, a zoom, and a vertical scroll bar that the mouse, the wheel and the keys move.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"
#include "platform/ui/rtf_reader.h"
#include "platform/ui/scroll_bar.h"

namespace platform {

namespace {

// ---- Rich text view ----

constexpr std::uintptr_t kRepeatTimer = 1;

// The scroll bar part under a press; the pressed part picks what each timer step does and is
// painted darker.
enum class BarPart { None, LineUp, LineDown, PageUp, PageDown, Thumb };

struct RichState {
    ControlFont font;
    RichText text;
    // Pixels of text scrolled past the top, kept within 0..range by scroll_to and again at each
    // paint.
    int scroll_y = 0;
    int zoom_num = 0, zoom_den = 0;  // 0 / 0: no zoom
    ScrollBarColors colors;
    BarPart pressed = BarPart::None;
    // False during the first delay after a press, true once the timer runs at the fast rate; page
    // steps then check the pointer.
    bool repeating = false;
    int grab = 0;  // where the thumb was taken, from its top
    // The text's height by wrapping width at `measured_dpi`, kept until the text, its format,
    // the zoom or the font change: scrolling and painting do not lay the text out again.
    std::map<int, int> heights;
    // Cached heights hold only for this DPI; TextHeight empties the cache when it changes.
    int measured_dpi = 0;
    // Must follow any change to the text, paragraph format, zoom or font, or painting and
    // scrolling use stale heights.
    void Remeasure() { heights.clear(); }
};

// Both parts must be positive to count; for example 3 / 2 gives 1.5, while 0 / 0 or any other
// non-positive part gives 1.0.
double Zoom(const RichState& st) {
    return st.zoom_num > 0 && st.zoom_den > 0 ? static_cast<double>(st.zoom_num) / st.zoom_den
                                              : 1.0;
}

// Twips (1/1440 inch) in pixels at the DPI, zoomed.
int TwipsToPixels(int twips, int dpi, double zoom) {
    // Example: 720 twips at 96 DPI with no zoom is 720 * 96 / 1440 = 48 pixels; the added 0.5
    // rounds positive values to nearest.
    return static_cast<int>(twips * dpi * zoom / 1440.0 + 0.5);
}

// Returns a new layout the caller must release. Runs are counted in UTF-16 units, so each run's
// bounds go through Utf8Offset to become the byte offsets Pango attributes use.
PangoLayout* ParagraphLayout(cairo_t* cr, const RichParagraph& p, int width,
                             const ControlFont& font, int dpi, double zoom, int empty_half_points) {
    std::u16string plain = p.PlainText();
    ControlFont base = font;
    // An empty paragraph is one line of the size in force where it stands.
    if (p.runs.empty())
        base.pixels = std::max(1, static_cast<int>(empty_half_points * dpi * zoom / 144.0 + 0.5));
    PangoLayout* layout = MakeLayout(cr, plain, base);
    PangoAttrList* attrs = pango_attr_list_new();
    std::size_t index = 0;
    for (const RichRun& run : p.runs) {
        guint start = static_cast<guint>(Utf8Offset(plain, index));
        index += run.text.size();
        guint end = static_cast<guint>(Utf8Offset(plain, index));
        auto add = [&](PangoAttribute* a) {
            a->start_index = start;
            a->end_index = end;
            pango_attr_list_insert(attrs, a);
        };
        if (run.bold) add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        if (run.italic) add(pango_attr_style_new(PANGO_STYLE_ITALIC));
        if (run.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        // Half points at the screen's DPI, zoomed: pixels = half points / 2 * dpi / 72.
        add(pango_attr_size_new_absolute(static_cast<int>(
            run.half_points * static_cast<double>(PANGO_SCALE) * dpi * zoom / 144.0)));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    // The wrap width stays at least 1 even when the indents take more than the whole view.
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    switch (p.align) {
        case RichParagraph::Align::Center:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case RichParagraph::Align::Right:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        case RichParagraph::Align::Justify:
            // Justified text keeps the default left alignment and only spreads its lines.
            pango_layout_set_justify(layout, TRUE);
            break;
        default:
            break;
    }
    return layout;
}

// Lays the text out in a view `width` pixels wide, showing `visit` each paragraph's layout and
// place; returns the whole height, a small pad above and below included.
template <typename Visit>
int PlaceText(const RichState& st, cairo_t* cr, int width, int dpi, Visit&& visit) {
    // Measuring and painting both go through this, so the heights cached by TextHeight match where
    // painting puts each paragraph.
    const double zoom = Zoom(st);
    const int pad = Px(2, dpi / 96.0);
    int y = pad;
    // The size for an empty paragraph follows the last run of the previous non-empty paragraph,
    // starting from a default run's size.
    int half_points = RichRun{}.half_points;
    for (const RichParagraph& p : st.text.paragraphs) {
        const int left = TwipsToPixels(p.start_indent, dpi, zoom);
        const int right = TwipsToPixels(p.right_indent, dpi, zoom);
        PangoLayout* layout =
            ParagraphLayout(cr, p, width - left - right, st.font, dpi, zoom, half_points);
        if (!p.runs.empty()) half_points = p.runs.back().half_points;
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        visit(layout, left, y, h);
        y += h;
        // The layout is released right after `visit`, so a visitor must not keep it.
        g_object_unref(layout);
    }
    return y + pad;
}

// Where the text and the scroll bar lie in the client area.
struct ViewLayout {
    // The width the text wraps at: the whole client width, or less the bar's width when the bar
    // shows.
    int text_width = 0;
    int content_height = 0;
    bool bar = false;
    Rect bar_rect, line_up, line_down, track, thumb;
    int range = 0;  // the largest scroll offset
    bool has_thumb = false;
    ScrollBarSpans spans;
};

// The text's height wrapped at `width`, measured once per width.
int TextHeight(RichState& st, int width, int dpi) {
    // The cache is emptied when the DPI changes or once it holds more than 16 widths, which bounds
    // it while a window is resized through many widths.
    if (st.measured_dpi != dpi || st.heights.size() > 16) {
        st.heights.clear();
        st.measured_dpi = dpi;
    }
    auto [at, fresh] = st.heights.try_emplace(width, 0);
    if (fresh) {
        // Layout needs only a cairo context for measuring, so a 1x1 scratch surface serves; the
        // no-op visitor draws nothing.
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(scratch);
        at->second = PlaceText(st, cr, width, dpi, [](PangoLayout*, int, int, int) {});
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
    }
    return at->second;
}

// Measures at the full width first, and only if the text overflows and the window has WS_VSCROLL
// does it reserve the bar and measure again at the narrower width. Example at 96 DPI: W 300, H
// 200, text 250 high at 300 wide shows a 17-pixel bar; re-measured at 283 it might be 270, giving
// a range of 70.
ViewLayout LayOut(RichState& st, const Rect& client, int dpi, bool vscroll) {
    const double scale = dpi / 96.0;
    ViewLayout v;
    auto measure = [&](int width) { return TextHeight(st, width, dpi); };
    const int W = client.Width(), H = client.Height();
    // The bar is never wider than the client area itself.
    const int bar_width = std::min(Px(17, scale), W);
    v.text_width = W;
    v.content_height = measure(W);
    // The bar shows only while the text is taller than the view; the text then wraps in the
    // narrower room left beside it.
    if (vscroll && v.content_height > H && H > 0) {
        v.bar = true;
        v.text_width = W - bar_width;
        v.content_height = measure(v.text_width);
    }
    v.range = std::max(v.content_height - H, 0);
    if (!v.bar) return v;
    const int left = W - bar_width;
    v.bar_rect = {left, 0, W, H};
    // The spans are computed from the current scroll_y, so the thumb reflects the offset in force
    // when this layout is made.
    v.spans = LayOutScrollBar(0, H, v.range, st.scroll_y, {bar_width, Px(18, scale), Px(8, scale)});
    const ScrollBarSpans& s = v.spans;
    v.line_up = {left, 0, W, s.arrow};
    v.line_down = {left, H - s.arrow, W, H};
    v.track = {left, s.track_start, W, s.track_start + s.track_length};
    v.has_thumb = s.has_thumb;
    if (s.has_thumb) v.thumb = {left, s.thumb_start, W, s.thumb_start + s.thumb_length};
    return v;
}

// Arrows are tested before the thumb; with no thumb the track answers None, so clicks there do
// nothing. Above the thumb is PageUp, below it PageDown.
BarPart PartAt(const ViewLayout& v, Point p) {
    if (!v.bar || !v.bar_rect.Contains(p)) return BarPart::None;
    if (v.line_up.Contains(p)) return BarPart::LineUp;
    if (v.line_down.Contains(p)) return BarPart::LineDown;
    if (!v.has_thumb) return BarPart::None;
    if (v.thumb.Contains(p)) return BarPart::Thumb;
    return p.y < v.thumb.top ? BarPart::PageUp : BarPart::PageDown;
}

// The toolkit's colour steps: lighter and darker by about an eighth.
std::uint32_t Lighten(std::uint32_t c) {
    // Example: 100 becomes (28800 + 3584) / 256 = 126. From 216 up the result would pass 255, so
    // it is pinned there.
    auto l = [](std::uint32_t v) { return v >= 216 ? 255u : (288 * v + 3584) / 256; };
    return (l((c >> 16) & 0xFF) << 16) | (l((c >> 8) & 0xFF) << 8) | l(c & 0xFF);
}

void FillBox(cairo_t* cr, const Rect& r, std::uint32_t rgb) {
    // Empty rectangles are skipped so zero-sized parts draw nothing.
    if (r.Empty()) return;
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    SetRgb(cr, rgb);
    cairo_fill(cr);
}

// A line of `width` pixels just inside the rectangle's edges.
void OutlineBox(cairo_t* cr, const Rect& r, std::uint32_t rgb, double width) {
    // A stroke is centred on its path, so insetting by half the width keeps the whole line inside
    // r; a 2-pixel line is drawn on a path inset by 1.
    const double h = width / 2;
    cairo_rectangle(cr, r.left + h, r.top + h, r.Width() - width, r.Height() - width);
    cairo_set_line_width(cr, width);
    SetRgb(cr, rgb);
    cairo_stroke(cr);
}

// The scroll bar as the toolkit draws its own: arrow buttons and thumb as raised faces with
// an outline, the track in the face colour, pressed parts darker, grip lines on the thumb.
void PaintBar(cairo_t* cr, const RichState& st, const ViewLayout& v, double scale) {
    const ScrollBarColors& c = st.colors;
    const double line = std::max(1.0, scale);
    cairo_save(cr);
    // Antialiasing is off so boxes land on whole pixels; the arrow glyphs switch it on and then
    // back off.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    FillBox(cr, v.bar_rect, c.background);
    auto button = [&](const Rect& b, bool pressed) {
        if (b.Empty()) return;
        const std::uint32_t light = Lighten(pressed ? c.pressed : c.face);
        if (pressed) {
            FillBox(cr, b, light);
        } else {
            // The gradient runs right to left: the right edge gets the lightened colour and the
            // left edge one step lighter again.
            cairo_pattern_t* g = cairo_pattern_create_linear(b.right, 0, b.left, 0);
            auto stop = [&](double at, std::uint32_t rgb) {
                cairo_pattern_add_color_stop_rgb(g, at, ((rgb >> 16) & 0xFF) / 255.0,
                                                 ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
            };
            stop(0, light);
            stop(1, Lighten(light));
            cairo_rectangle(cr, b.left, b.top, b.Width(), b.Height());
            cairo_set_source(cr, g);
            cairo_fill(cr);
            cairo_pattern_destroy(g);
        }
        // The outline colour swaps with the pressed state.
        OutlineBox(cr, b, pressed ? c.face : c.pressed, line);
    };
    auto arrow = [&](const Rect& b, bool up, bool pressed) {
        if (b.Empty()) return;
        button(b, pressed);
        const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
        // Half the triangle's width: a quarter of the button's shorter side, but at least 2 scaled
        // pixels. A 17 by 18 button at 96 DPI gives 4.25.
        const double s = std::max(2.0 * scale, std::min(b.Width(), b.Height()) / 4.0);
        const double tip = up ? cy - s / 2 - scale : cy + s / 2 + scale;
        const double base = up ? cy + s / 2 : cy - s / 2;
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_move_to(cr, cx, tip);
        cairo_line_to(cr, cx - s, base);
        cairo_line_to(cr, cx + s, base);
        cairo_close_path(cr);
        SetRgb(cr, pressed ? c.face : c.background);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, line);
        SetRgb(cr, pressed ? c.face : c.pressed);
        cairo_stroke(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    };
    arrow(v.line_up, true, st.pressed == BarPart::LineUp);
    arrow(v.line_down, false, st.pressed == BarPart::LineDown);
    if (v.has_thumb) {
        // The track is split around the thumb, and only the side being held is darkened.
        FillBox(cr, {v.track.left, v.track.top, v.track.right, v.thumb.top},
                st.pressed == BarPart::PageUp ? c.pressed : c.face);
        FillBox(cr, {v.track.left, v.thumb.bottom, v.track.right, v.track.bottom},
                st.pressed == BarPart::PageDown ? c.pressed : c.face);
        button(v.thumb, st.pressed == BarPart::Thumb);
        // Up to three grip lines across the thumb's middle, where they fit.
        const Rect& t = v.thumb;
        // Example at 96 DPI: a thumb from 50 to 70 has mid 60 and lines at 56, 60 and 64, all
        // inside the 52..67 band, so all three draw.
        const int mid = (t.top + t.bottom) / 2, step = Px(4, scale);
        for (int k = -1; k <= 1; ++k) {
            const int at = mid + step * k;
            if (at < t.top + Px(2, scale) || at >= t.bottom - Px(2, scale)) continue;
            FillBox(cr, {t.left + Px(4, scale), at, t.right - Px(5, scale), at + Px(1, scale)},
                    c.pressed);
        }
    } else {
        // Without a thumb the whole track takes the face colour.
        FillBox(cr, v.track, c.face);
    }
    cairo_restore(cr);
}

// Client size, DPI and the layout are computed afresh for each message; the height cache keeps
// repeated layouts from re-measuring the text.
LResult RichProc(const std::shared_ptr<RichState>& st, Hwnd hwnd, std::uint32_t m, WParam wp,
                 LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    Rect client;
    ws->GetClientRect(hwnd, &client);
    // The DPI is kept at least 1 so scaling never collapses to zero.
    const int dpi = std::max(ws->ScreenDpi(), 1);
    const double scale = dpi / 96.0;
    // One line step: 16 pixels at 96 DPI, scaled with the DPI.
    const int line = Px(16, scale);
    const bool vscroll = (ws->GetStyle(hwnd) & WS_VSCROLL) != 0;
    auto layout = [&] { return LayOut(*st, client, dpi, vscroll); };
    // Clamps to 0..range and repaints only when the offset actually moves.
    auto scroll_to = [&](int y, const ViewLayout& v) {
        const int clamped = std::clamp(y, 0, v.range);
        if (clamped != st->scroll_y) {
            st->scroll_y = clamped;
            ws->InvalidateRect(hwnd, nullptr, true);
        }
    };
    auto scroll_by = [&](int dy) {
        const ViewLayout v = layout();
        scroll_to(st->scroll_y + dy, v);
    };
    // One step of a held arrow or page part; a page step stops once the thumb has reached the
    // pointer.
    auto step = [&](BarPart part) {
        const ViewLayout v = layout();
        const Point at = ws->ScreenToClient(hwnd, ws->GetCursorPos());
        // A page step is the client area's height.
        const int page = client.Height();
        switch (part) {
            case BarPart::LineUp:
                scroll_to(st->scroll_y - line, v);
                break;
            case BarPart::LineDown:
                scroll_to(st->scroll_y + line, v);
                break;
            case BarPart::PageUp:
                if (!st->repeating || PartAt(v, at) == BarPart::PageUp)
                    scroll_to(st->scroll_y - page, v);
                break;
            case BarPart::PageDown:
                if (!st->repeating || PartAt(v, at) == BarPart::PageDown)
                    scroll_to(st->scroll_y + page, v);
                break;
            default:
                break;
        }
    };
    // Returns early when nothing is pressed, so calling it again does nothing more; otherwise it
    // clears the press and the repeat state, stops the timer and repaints the bar.
    auto release = [&] {
        if (st->pressed == BarPart::None) return;
        st->pressed = BarPart::None;
        st->repeating = false;
        ws->KillTimer(hwnd, kRepeatTimer);
        ws->InvalidateRect(hwnd, nullptr, true);
    };
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) {
        // A new font changes wrapping, so the cached heights are dropped.
        st->Remeasure();
        return r;
    }
    switch (m) {
        case EM_LOADRTF: {
            // lp carries a pointer to the RTF bytes. If parsing fails, the raw input becomes one
            // plain paragraph; a null pointer leaves the view empty. Only a successful parse
            // returns 1.
            const auto* rtf = reinterpret_cast<const std::string*>(lp);
            RichText parsed;
            bool ok = rtf != nullptr && ParseRtf(*rtf, &parsed);
            if (!ok && rtf != nullptr) {
                RichParagraph p;
                p.runs.push_back(RichRun{Utf8ToUtf16(*rtf)});
                parsed.paragraphs.push_back(p);
            }
            st->text = std::move(parsed);
            st->Remeasure();
            // New text always starts at the top.
            st->scroll_y = 0;
            ws->InvalidateRect(hwnd, nullptr, true);
            return ok ? 1 : 0;
        }
        case EM_SETPARAFORMAT: {
            const auto* format = reinterpret_cast<const ParaFormat*>(lp);
            if (format == nullptr) return 0;
            // The mask picks which indents change, and each one is applied to every paragraph; the
            // values are twips, converted when laid out.
            for (RichParagraph& p : st->text.paragraphs) {
                if (format->mask & PFM_STARTINDENT) p.start_indent = format->start_indent;
                if (format->mask & PFM_RIGHTINDENT) p.right_indent = format->right_indent;
            }
            st->Remeasure();
            // A zero scroll re-clamps scroll_y to the new range after re-measuring.
            scroll_by(0);
            ws->InvalidateRect(hwnd, nullptr, true);
            return 1;
        }
        case EM_SETZOOM: {
            const auto num = static_cast<int>(wp), den = static_cast<int>(lp);
            // 0 / 0 turns the zoom off; otherwise the ratio must lie between 1/64 and 64.
            const bool off = num == 0 && den == 0;
            // Example: 3 / 200 is rejected because 200 exceeds 64 * 3 = 192; a rejected request
            // keeps the old zoom and returns 0.
            if (!off && (num <= 0 || den <= 0 || num > 64 * den || den > 64 * num)) return 0;
            st->zoom_num = num;
            st->zoom_den = den;
            st->Remeasure();
            scroll_by(0);
            ws->InvalidateRect(hwnd, nullptr, true);
            return 1;
        }
        case EM_GETZOOM:
            // Either output pointer may be null and is then skipped.
            if (auto* num = reinterpret_cast<int*>(wp)) *num = st->zoom_num;
            if (auto* den = reinterpret_cast<int*>(lp)) *den = st->zoom_den;
            return 1;
        case EM_SETSCROLLBARCOLORS:
            if (const auto* colors = reinterpret_cast<const ScrollBarColors*>(lp)) {
                st->colors = *colors;
                ws->InvalidateRect(hwnd, nullptr, true);
            }
            // The reply is 0 whether or not colours were given.
            return 0;
        case EM_GETSCROLLY:
            return st->scroll_y;
        case WM_MOUSEWHEEL:
            // The wheel delta is lp's signed high word; a delta of 120 scrolls back 3 * 16 = 48
            // pixels at 96 DPI. The integer division drops any part below one WHEEL_DELTA, so
            // smaller deltas scroll nothing.
            scroll_by(-static_cast<std::int16_t>((wp >> 16) & 0xFFFF) / WHEEL_DELTA * 3 * line);
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_DOWN) scroll_by(line);
            if (wp == VK_UP) scroll_by(-line);
            if (wp == VK_NEXT) scroll_by(client.Height());
            if (wp == VK_PRIOR) scroll_by(-client.Height());
            // Home scrolls back by the whole offset; End scrolls forward by the full range and is
            // clamped there.
            if (wp == VK_HOME) scroll_by(-st->scroll_y);
            if (wp == VK_END) scroll_by(layout().range);
            return 0;
        case WM_COPY:
            ws->SetClipboardText(st->text.PlainText());
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            ws->SetFocus(hwnd);
            const ViewLayout v = layout();
            // The click coordinates are signed.
            const Point at{LoWordSigned(lp), HiWordSigned(lp)};
            const BarPart part = PartAt(v, at);
            // Clicks on the text only take focus.
            if (part == BarPart::None) return 0;
            st->pressed = part;
            st->repeating = false;
            ws->SetCapture(hwnd);
            if (part == BarPart::Thumb) {
                // Keeping the grab offset holds the same point of the thumb under the pointer
                // while it is dragged.
                st->grab = at.y - v.thumb.top;
            } else {
                // The first step happens at once; repeats wait for the 500 ms timer.
                step(part);
                ws->SetTimer(hwnd, kRepeatTimer, 500);
            }
            ws->InvalidateRect(hwnd, nullptr, true);
            return 0;
        }
        case WM_TIMER:
            if (wp != kRepeatTimer) return 0;
            // A timer still running after release or during a thumb drag is stopped.
            if (st->pressed == BarPart::None || st->pressed == BarPart::Thumb) {
                ws->KillTimer(hwnd, kRepeatTimer);
                return 0;
            }
            if (!st->repeating) {
                // Held: after the first half second the step repeats ten times a second.
                st->repeating = true;
                ws->SetTimer(hwnd, kRepeatTimer, 100);
            }
            step(st->pressed);
            return 0;
        case WM_MOUSEMOVE: {
            if (st->pressed != BarPart::Thumb) return 0;
            const ViewLayout v = layout();
            // The thumb's new top is the pointer less the grab offset; when ScrollPosAtThumb gives
            // no position the offset stays put.
            if (const auto pos = ScrollPosAtThumb(v.spans, v.range, HiWordSigned(lp) - st->grab))
                scroll_to(*pos, v);
            return 0;
        }
        case WM_LBUTTONUP:
            // Capture is released only while this window holds it.
            if (st->pressed != BarPart::None && ws->GetCapture() == hwnd) ws->ReleaseCapture();
            release();
            return 0;
        case WM_CAPTURECHANGED:
            // Losing capture to another window ends any press.
            release();
            return 0;
        case WM_PAINT: {
            PaintStruct ps;
            cairo_t* cr = ws->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                const ViewLayout v = layout();
                // The offset is clamped again, since a resize or new width can shrink the range
                // after the last scroll.
                st->scroll_y = std::clamp(st->scroll_y, 0, v.range);
                SetRgb(cr, 255, 255, 255);
                cairo_paint(cr);
                cairo_save(cr);
                // The text is clipped to its own width so it never draws under the bar.
                cairo_rectangle(cr, 0, 0, v.text_width, client.Height());
                cairo_clip(cr);
                SetRgb(cr, 0, 0, 0);
                PlaceText(*st, cr, v.text_width, dpi,
                          [&](PangoLayout* layout, int left, int y, int h) {
                              const int top = y - st->scroll_y;
                              // Paragraphs wholly above or below the view are skipped.
                              if (top + h < 0 || top >= client.Height()) return;
                              cairo_move_to(cr, left, top);
                              pango_cairo_show_layout(cr, layout);
                          });
                cairo_restore(cr);
                // The bar is drawn after the clip is restored, so it is not cut off.
                if (v.bar) PaintBar(cr, *st, v, scale);
            }
            ws->EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return ws->DefWindowProc(hwnd, m, wp, lp);
    }
}

}  // namespace

WndProc RichTextWindowProc() {
    return WithOwnState(&RichProc);
}

}  // namespace platform
