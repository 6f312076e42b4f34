// The read-only rich text view stand-in ("RICHEDIT50W"), fed with RTF.
#include <algorithm>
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

PangoLayout* ParagraphLayout(cairo_t* cr, const RichParagraph& p, int width,
                             const ControlFont& font) {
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
        // Half points at 96 dpi: pixels = half points * 2 / 3.
        add(pango_attr_size_new_absolute(run.half_points * PANGO_SCALE * 2 / 3));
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
                      static_cast<std::int16_t>((wp >> 16) & 0xFFFF) / WHEEL_DELTA * 3 * 16);
            return 0;
        case WM_KEYDOWN:
            if (wp == VK_DOWN) scroll_to(st->scroll_y + 16);
            if (wp == VK_UP) scroll_to(st->scroll_y - 16);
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
                int y = 4 - st->scroll_y;
                int width = client.Width() - 16;
                SetRgb(cr, 0, 0, 0);
                for (const RichParagraph& p : st->text.paragraphs) {
                    PangoLayout* layout = ParagraphLayout(cr, p, width, st->font);
                    int w = 0, h = 0;
                    pango_layout_get_pixel_size(layout, &w, &h);
                    if (p.runs.empty()) h = st->font.pixels + 4;
                    if (y + h >= 0 && y < client.Height()) {
                        cairo_move_to(cr, 6, y);
                        pango_cairo_show_layout(cr, layout);
                    }
                    y += h + 2;
                    g_object_unref(layout);
                }
                st->content_height = y + st->scroll_y + 4;
                // A thin scroll indicator at the right when the text is longer than the view.
                if (st->content_height > client.Height() && st->content_height > 0) {
                    double ratio = static_cast<double>(client.Height()) / st->content_height;
                    double top = st->scroll_y * ratio;
                    SetRgb(cr, 200, 200, 200);
                    cairo_rectangle(cr, client.Width() - 8, top, 6,
                                    std::max(client.Height() * ratio, 8.0));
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
