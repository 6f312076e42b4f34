// The edit box stand-in ("EDIT").
#include <algorithm>
#include <memory>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"

namespace platform {

namespace {

// ---- Edit box ----

struct EditState {
    ControlFont font;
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
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) return r;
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
            PangoLayout* layout = MakeLayout(cr, text, st->font);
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
                PangoLayout* layout = MakeLayout(cr, shown, st->font);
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
                double y = multiline ? 2 : (r.Height() - st->font.pixels * 1.2) / 2;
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
                                            st->font.pixels * 1.2);
                        cairo_fill(cr);
                        g_free(ranges);
                    }
                }
                SetRgb(cr, 0, 0, 0);
                cairo_move_to(cr, 0, 0);
                pango_cairo_show_layout(cr, layout);
                if (ws->GetFocus() == hwnd) {
                    cairo_rectangle(cr, caret_x, PANGO_PIXELS(caret_pos.y), 1,
                                    std::max(PANGO_PIXELS(caret_pos.height), st->font.pixels));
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

}  // namespace

WndProc EditWindowProc() {
    return WithOwnState(&EditProc);
}

}  // namespace platform
