#include "platform/ui/standard_controls.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "platform/text/utf.h"
#include "platform/ui/rtf_reader.h"

namespace platform {

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";
constexpr int kFontPixels = 12;

void SetRgb(cairo_t* cr, int r, int g, int b) {
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

PangoLayout* MakeLayout(cairo_t* cr, const std::u16string& text, int pixels, bool bold) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, kFontFamily);
    pango_font_description_set_absolute_size(desc, pixels * PANGO_SCALE);
    if (bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    std::string utf8 = Utf16ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

// Byte offset in UTF-8 of a UTF-16 index, and back.
int Utf8Offset(const std::u16string& text, std::size_t index) {
    return static_cast<int>(Utf16ToUtf8(text.substr(0, std::min(index, text.size()))).size());
}
std::size_t Utf16Index(const std::u16string& text, int utf8_offset) {
    std::string utf8 = Utf16ToUtf8(text);
    utf8.resize(
        static_cast<std::size_t>(std::clamp(utf8_offset, 0, static_cast<int>(utf8.size()))));
    return Utf8ToUtf16(utf8).size();
}

void NotifyParent(WindowSystem& ws, Hwnd hwnd, std::uint32_t code) {
    Hwnd parent = ws.GetParent(hwnd);
    if (parent == 0) return;
    WParam wp =
        (static_cast<WParam>(code) << 16) | static_cast<WParam>(ws.GetDlgCtrlId(hwnd) & 0xFFFF);
    ws.SendMessage(parent, WM_COMMAND, wp, static_cast<LParam>(hwnd));
}

// ---- Edit box ----

struct EditState {
    std::size_t caret = 0;
    std::size_t anchor = 0;
    std::size_t limit = 30000;
    int scroll_x = 0;
};

LResult EditProc(const std::shared_ptr<EditState>& st, Hwnd hwnd, std::uint32_t m, WParam wp,
                 LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    std::uint32_t style = ws->GetStyle(hwnd);
    bool multiline = (style & ES_MULTILINE) != 0;
    bool readonly = (style & ES_READONLY) != 0;
    std::u16string text = ws->GetWindowText(hwnd);
    st->caret = std::min(st->caret, text.size());
    st->anchor = std::min(st->anchor, text.size());
    std::size_t lo = std::min(st->caret, st->anchor), hi = std::max(st->caret, st->anchor);
    auto replace_selection = [&](const std::u16string& with) {
        std::u16string insert = with;
        std::size_t room =
            st->limit > text.size() - (hi - lo) ? st->limit - (text.size() - (hi - lo)) : 0;
        if (insert.size() > room) insert.resize(room);
        text.replace(lo, hi - lo, insert);
        st->caret = st->anchor = lo + insert.size();
        ws->SetWindowText(hwnd, text);
        NotifyParent(*ws, hwnd, EN_CHANGE);
    };
    auto copy = [&] {
        if (hi > lo && !(style & ES_PASSWORD)) ws->SetClipboardText(text.substr(lo, hi - lo));
    };
    switch (m) {
        case WM_CHAR: {
            if (readonly) return 0;
            auto c = static_cast<char16_t>(wp);
            if (c == 8) {
                if (hi == lo && lo > 0) --lo;
                replace_selection(u"");
            } else if (c == '\r' || c == '\n') {
                if (multiline) replace_selection(u"\n");
            } else if (c >= 0x20 && c != 0x7F) {
                replace_selection(std::u16string(1, c));
            }
            ws->InvalidateRect(hwnd, nullptr, true);
            return 0;
        }
        case WM_KEYDOWN: {
            bool shift = ws->GetKeyState(VK_SHIFT) < 0;
            bool ctrl = ws->GetKeyState(VK_CONTROL) < 0;
            auto move = [&](std::size_t to) {
                st->caret = to;
                if (!shift) st->anchor = to;
            };
            switch (wp) {
                case VK_LEFT:
                    move(st->caret > 0 ? st->caret - 1 : 0);
                    break;
                case VK_RIGHT:
                    move(std::min(st->caret + 1, text.size()));
                    break;
                case VK_HOME:
                    move(0);
                    break;
                case VK_END:
                    move(text.size());
                    break;
                case VK_BACK:
                    // Key presses arrive without a translated character for these two.
                    if (readonly) break;
                    if (hi == lo && lo > 0) --lo;
                    replace_selection(u"");
                    break;
                case VK_RETURN:
                    if (readonly || !multiline) return 0;
                    replace_selection(u"\n");
                    break;
                case VK_DELETE:
                    if (readonly) break;
                    if (hi == lo && hi < text.size()) ++hi;
                    replace_selection(u"");
                    break;
                case 'A':
                    if (ctrl) {
                        st->anchor = 0;
                        st->caret = text.size();
                    }
                    break;
                case 'C':
                    if (ctrl) copy();
                    break;
                case 'X':
                    if (ctrl && !readonly) {
                        copy();
                        replace_selection(u"");
                    }
                    break;
                case 'V':
                    if (ctrl) ws->SendMessage(hwnd, WM_PASTE, 0, 0);
                    break;
                default:
                    return 0;
            }
            ws->InvalidateRect(hwnd, nullptr, true);
            return 0;
        }
        case WM_COPY:
            copy();
            return 0;
        case WM_CUT:
            if (!readonly) {
                copy();
                replace_selection(u"");
            }
            return 0;
        case WM_PASTE: {
            std::u16string clip;
            if (!readonly && ws->GetClipboardText(&clip)) {
                if (!multiline)
                    clip.erase(std::remove_if(clip.begin(), clip.end(),
                                              [](char16_t c) { return c == '\r' || c == '\n'; }),
                               clip.end());
                replace_selection(clip);
                ws->InvalidateRect(hwnd, nullptr, true);
            }
            return 0;
        }
        case EM_SETSEL: {
            auto clamp = [&](LParam v) {
                return v < 0 ? text.size() : std::min(static_cast<std::size_t>(v), text.size());
            };
            st->anchor = clamp(static_cast<LParam>(static_cast<std::intptr_t>(wp)));
            st->caret = clamp(lp);
            ws->InvalidateRect(hwnd, nullptr, false);
            return 0;
        }
        case EM_GETSEL:
            return MakeLParam(static_cast<int>(lo), static_cast<int>(hi));
        case EM_LIMITTEXT:
            st->limit = wp == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wp);
            return 0;
        case EM_SETREADONLY:
            ws->SetStyle(hwnd, wp ? (style | ES_READONLY) : (style & ~ES_READONLY));
            return 1;
        case WM_GETTEXTLENGTH:
            return static_cast<LResult>(text.size());
        case WM_LBUTTONDOWN: {
            ws->SetFocus(hwnd);
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            cairo_t* cr = cairo_create(s);
            PangoLayout* layout = MakeLayout(cr, text, kFontPixels, false);
            int index = 0, trailing = 0;
            pango_layout_xy_to_index(layout, (LoWordSigned(lp) - 3 + st->scroll_x) * PANGO_SCALE,
                                     (HiWordSigned(lp) - 2) * PANGO_SCALE, &index, &trailing);
            std::size_t at = Utf16Index(text, index) + (trailing > 0 ? 1 : 0);
            st->caret = st->anchor = std::min(at, text.size());
            g_object_unref(layout);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
            ws->InvalidateRect(hwnd, nullptr, false);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            ws->InvalidateRect(hwnd, nullptr, false);
            return 0;
        case WM_PAINT: {
            PaintStruct ps;
            cairo_t* cr = ws->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                Rect r = ps.paint;
                SetRgb(cr, 255, 255, 255);
                cairo_paint(cr);
                SetRgb(cr, 160, 160, 160);
                cairo_rectangle(cr, 0.5, 0.5, r.Width() - 1, r.Height() - 1);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
                std::u16string shown =
                    style & ES_PASSWORD ? std::u16string(text.size(), u'\u25CF') : text;
                PangoLayout* layout = MakeLayout(cr, shown, kFontPixels, false);
                if (multiline) {
                    pango_layout_set_width(layout, std::max(r.Width() - 6, 1) * PANGO_SCALE);
                    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                }
                PangoRectangle caret_pos;
                pango_layout_get_cursor_pos(layout, Utf8Offset(shown, st->caret), &caret_pos,
                                            nullptr);
                int caret_x = PANGO_PIXELS(caret_pos.x);
                if (!multiline) {
                    // Keep the caret in view.
                    if (caret_x - st->scroll_x > r.Width() - 8)
                        st->scroll_x = caret_x - (r.Width() - 8);
                    if (caret_x - st->scroll_x < 0) st->scroll_x = caret_x;
                }
                cairo_save(cr);
                cairo_rectangle(cr, 2, 1, r.Width() - 4, r.Height() - 2);
                cairo_clip(cr);
                double y = multiline ? 2 : (r.Height() - kFontPixels * 1.2) / 2;
                cairo_translate(cr, 3 - st->scroll_x, y);
                if (hi > lo && ws->GetFocus() == hwnd) {
                    int ranges_n = 0;
                    int* ranges = nullptr;
                    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
                    if (line != nullptr && !multiline) {
                        pango_layout_line_get_x_ranges(line, Utf8Offset(shown, lo),
                                                       Utf8Offset(shown, hi), &ranges, &ranges_n);
                        SetRgb(cr, 51, 153, 255);
                        for (int i = 0; i < ranges_n; ++i)
                            cairo_rectangle(cr, PANGO_PIXELS(ranges[2 * i]), 0,
                                            PANGO_PIXELS(ranges[2 * i + 1] - ranges[2 * i]),
                                            kFontPixels * 1.2);
                        cairo_fill(cr);
                        g_free(ranges);
                    }
                }
                SetRgb(cr, 0, 0, 0);
                cairo_move_to(cr, 0, 0);
                pango_cairo_show_layout(cr, layout);
                if (ws->GetFocus() == hwnd) {
                    cairo_rectangle(cr, caret_x, PANGO_PIXELS(caret_pos.y), 1,
                                    std::max(PANGO_PIXELS(caret_pos.height), kFontPixels));
                    cairo_fill(cr);
                }
                cairo_restore(cr);
                g_object_unref(layout);
            }
            ws->EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return ws->DefWindowProc(hwnd, m, wp, lp);
    }
}

// ---- Progress bar ----

struct ProgressState {
    int min = 0;
    int max = 100;
    int pos = 0;
};

LResult ProgressProc(const std::shared_ptr<ProgressState>& st, Hwnd hwnd, std::uint32_t m,
                     WParam wp, LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    auto set_pos = [&](long v) {
        int old = st->pos;
        st->pos = static_cast<int>(
            std::clamp<long>(v, std::min(st->min, st->max), std::max(st->min, st->max)));
        if (old != st->pos) ws->InvalidateRect(hwnd, nullptr, false);
        return old;
    };
    switch (m) {
        case PBM_SETRANGE: {
            LResult old = MakeLParam(st->min, st->max);
            st->min = lp & 0xFFFF;
            st->max = (lp >> 16) & 0xFFFF;
            set_pos(st->pos);
            return old;
        }
        case PBM_SETRANGE32: {
            LResult old = MakeLParam(st->min, st->max);
            st->min = static_cast<int>(static_cast<std::intptr_t>(wp));
            st->max = static_cast<int>(lp);
            set_pos(st->pos);
            return old;
        }
        case PBM_SETPOS:
            return set_pos(static_cast<long>(static_cast<std::intptr_t>(wp)));
        case PBM_DELTAPOS:
            return set_pos(static_cast<long>(st->pos) +
                           static_cast<long>(static_cast<std::intptr_t>(wp)));
        case PBM_GETPOS:
            return st->pos;
        case WM_PAINT: {
            PaintStruct ps;
            cairo_t* cr = ws->BeginPaint(hwnd, &ps);
            if (cr != nullptr) {
                Rect r = ps.paint;
                SetRgb(cr, 230, 230, 230);
                cairo_paint(cr);
                long span = static_cast<long>(st->max) - st->min;
                // An empty range shows an empty bar instead of dividing by zero.
                int filled =
                    span > 0
                        ? static_cast<int>(
                              (static_cast<long long>(st->pos - st->min) * (r.Width() - 2)) / span)
                        : 0;
                SetRgb(cr, 6, 176, 37);
                cairo_rectangle(cr, 1, 1, std::max(filled, 0), r.Height() - 2);
                cairo_fill(cr);
                SetRgb(cr, 188, 188, 188);
                cairo_rectangle(cr, 0.5, 0.5, r.Width() - 1, r.Height() - 1);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
            }
            ws->EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return ws->DefWindowProc(hwnd, m, wp, lp);
    }
}

// ---- Rich text view ----

struct RichState {
    RichText text;
    int scroll_y = 0;
    int content_height = 0;
};

PangoLayout* ParagraphLayout(cairo_t* cr, const RichParagraph& p, int width) {
    std::u16string plain = p.PlainText();
    PangoLayout* layout = MakeLayout(cr, plain, kFontPixels, false);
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
                    PangoLayout* layout = ParagraphLayout(cr, p, width);
                    int w = 0, h = 0;
                    pango_layout_get_pixel_size(layout, &w, &h);
                    if (p.runs.empty()) h = kFontPixels + 4;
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

// ---- Tooltip ----

LResult TooltipProc(Hwnd hwnd, std::uint32_t m, WParam wp, LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    if (m != WM_PAINT) return ws->DefWindowProc(hwnd, m, wp, lp);
    PaintStruct ps;
    cairo_t* cr = ws->BeginPaint(hwnd, &ps);
    if (cr != nullptr) {
        SetRgb(cr, 255, 255, 225);
        cairo_paint(cr);
        SetRgb(cr, 118, 118, 118);
        cairo_rectangle(cr, 0.5, 0.5, ps.paint.Width() - 1, ps.paint.Height() - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        PangoLayout* layout = MakeLayout(cr, ws->GetWindowText(hwnd), kFontPixels, false);
        pango_layout_set_width(layout, std::max(ps.paint.Width() - 8, 1) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        SetRgb(cr, 0, 0, 0);
        cairo_move_to(cr, 4, 2);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    ws->EndPaint(hwnd, &ps);
    return 0;
}

// A window procedure with a fresh `State` of its own, handed to `proc` with every message.
template <typename State>
WndProc WithOwnState(LResult (*proc)(const std::shared_ptr<State>&, Hwnd, std::uint32_t, WParam,
                                     LParam)) {
    auto st = std::make_shared<State>();
    return [st, proc](Hwnd h, std::uint32_t m, WParam wp, LParam lp) {
        return proc(st, h, m, wp, lp);
    };
}

}  // namespace

WndProc StandardWindowProc(const std::u16string& class_name) {
    if (class_name == u"EDIT") return WithOwnState(&EditProc);
    if (class_name == u"msctls_progress32") return WithOwnState(&ProgressProc);
    if (class_name == u"RICHEDIT50W") return WithOwnState(&RichProc);
    if (class_name == u"tooltips_class32") return &TooltipProc;
    return {};
}

void ShowTooltip(WindowSystem& ws, Hwnd tooltip, const std::u16string& text, Point screen) {
    if (!ws.IsWindow(tooltip)) return;
    if (text.empty()) {
        ws.ShowWindow(tooltip, WindowSystem::SW_HIDE);
        return;
    }
    ws.SetWindowText(tooltip, text);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = MakeLayout(cr, text, kFontPixels, false);
    pango_layout_set_width(layout, 400 * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    ws.MoveWindow(tooltip, screen.x + 12, screen.y + 20, w + 10, h + 6, true);
    ws.ShowWindow(tooltip, WindowSystem::SW_SHOW);
}

}  // namespace platform
