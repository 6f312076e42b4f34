// The read-only rich text view stand-in ("RICHEDIT50W"), fed with RTF.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"
#include "platform/ui/rtf_reader.h"

namespace platform {

namespace {

// ---- Rich text view ----

struct RichState {
    ControlFont font;
    RichText text;
    int scroll_y = 0;
    int content_height = 0;
};

// The view's sizes are in units of 96 dpi, drawn in pixels of the screen's DPI as a rich
// edit does: truncate(units x scale + 0.5).
int Px(int units, double scale) {
    return static_cast<int>(units * scale + 0.5);
}

PangoLayout* ParagraphLayout(cairo_t* cr, const RichParagraph& p, int width,
                             const ControlFont& font, int dpi) {
    std::u16string plain = p.PlainText();
    PangoLayout* layout = MakeLayout(cr, plain, font);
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
        // Half points at the screen's DPI: pixels = half points / 2 * dpi / 72 (2 / 3 at 96).
        add(pango_attr_size_new_absolute(
            static_cast<int>(std::int64_t{run.half_points} * PANGO_SCALE * dpi / 144)));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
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
            pango_layout_set_justify(layout, TRUE);
            break;
        default:
            break;
    }
    return layout;
}

LResult RichProc(const std::shared_ptr<RichState>& st, Hwnd hwnd, std::uint32_t m, WParam wp,
                 LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    Rect client;
    ws->GetClientRect(hwnd, &client);
    const int dpi = std::max(ws->ScreenDpi(), 1);
    const double scale = dpi / 96.0;
    const int line = Px(16, scale);
    auto scroll_to = [&](int y) {
        int max_y = std::max(st->content_height - client.Height(), 0);
        int clamped = std::clamp(y, 0, max_y);
        if (clamped != st->scroll_y) {
            st->scroll_y = clamped;
            ws->InvalidateRect(hwnd, nullptr, true);
        }
    };
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) return r;
    switch (m) {
        case EM_LOADRTF: {
            const auto* rtf = reinterpret_cast<const std::string*>(lp);
            RichText parsed;
            bool ok = rtf != nullptr && ParseRtf(*rtf, &parsed);
            if (!ok && rtf != nullptr) {
                RichParagraph p;
                p.runs.push_back(RichRun{Utf8ToUtf16(*rtf)});
                parsed.paragraphs.push_back(p);
            }
            st->text = std::move(parsed);
            st->scroll_y = 0;
            ws->InvalidateRect(hwnd, nullptr, true);
            return ok ? 1 : 0;
        }
        case EM_GETSCROLLY:
            return st->scroll_y;
        case WM_MOUSEWHEEL:
            scroll_to(st->scroll_y -
                      static_cast<std::int16_t>((wp >> 16) & 0xFFFF) / WHEEL_DELTA * 3 * line);
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_DOWN) scroll_to(st->scroll_y + line);
            if (wp == VK_UP) scroll_to(st->scroll_y - line);
            if (wp == VK_NEXT) scroll_to(st->scroll_y + client.Height());
            if (wp == VK_PRIOR) scroll_to(st->scroll_y - client.Height());
            if (wp == VK_HOME) scroll_to(0);
            if (wp == VK_END) scroll_to(st->content_height);
            return 0;
        case WM_COPY:
            ws->SetClipboardText(st->text.PlainText());
            return 0;
        case WM_LBUTTONDOWN:
            ws->SetFocus(hwnd);
            return 0;
        case WM_PAINT: {
            PaintStruct ps;
            cairo_t* cr = ws->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                SetRgb(cr, 255, 255, 255);
                cairo_paint(cr);
                const int pad = Px(4, scale), gap = Px(2, scale);
                int y = pad - st->scroll_y;
                int width = client.Width() - Px(16, scale);
                SetRgb(cr, 0, 0, 0);
                for (const RichParagraph& p : st->text.paragraphs) {
                    PangoLayout* layout = ParagraphLayout(cr, p, width, st->font, dpi);
                    int w = 0, h = 0;
                    pango_layout_get_pixel_size(layout, &w, &h);
                    if (p.runs.empty()) h = st->font.pixels + pad;
                    if (y + h >= 0 && y < client.Height()) {
                        cairo_move_to(cr, Px(6, scale), y);
                        pango_cairo_show_layout(cr, layout);
                    }
                    y += h + gap;
                    g_object_unref(layout);
                }
                st->content_height = y + st->scroll_y + pad;
                // A thin scroll indicator at the right when the text is longer than the view.
                if (st->content_height > client.Height() && st->content_height > 0) {
                    double ratio = static_cast<double>(client.Height()) / st->content_height;
                    double top = st->scroll_y * ratio;
                    SetRgb(cr, 200, 200, 200);
                    cairo_rectangle(cr, client.Width() - Px(8, scale), top, Px(6, scale),
                                    std::max(client.Height() * ratio, Px(8, scale) * 1.0));
                    cairo_fill(cr);
                }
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
