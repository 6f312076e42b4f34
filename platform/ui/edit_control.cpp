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
    // caret is the moving end of the selection, where typing happens, and anchor is the fixed end.
    // Both are UTF-16 indices, clamped to the text at every message.
    std::size_t caret = 0;
    std::size_t anchor = 0;
    // The largest length, in UTF-16 units, that typing and pasting may grow the text to;
    // EM_LIMITTEXT changes it.
    std::size_t limit = 30000;
    // Horizontal pixel offset of single-line text. WM_PAINT recomputes it to keep the caret in
    // view, and hit testing adds it.
    int scroll_x = 0;
    char16_t pending_high = 0;  // the first half of a character typed as a surrogate pair
    bool selecting = false;     // the left button is down and drags the selection
};

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
// An index moved off the middle of a surrogate pair (to the pair's start).
std::size_t Snap(const std::u16string& t, std::size_t i) {
    // Clamps first, then steps back one unit when the index falls between a high and a low
    // surrogate. For example, in u"a\xD83D\xDE00" index 2 snaps to 1.
    i = std::min(i, t.size());
    if (i > 0 && i < t.size() && IsLowSurrogate(t[i]) && IsHighSurrogate(t[i - 1])) --i;
    return i;
}
// One character back or forward, a surrogate pair counting as one.
std::size_t Prev(const std::u16string& t, std::size_t i) {
    // Stepping one unit back and snapping means that from just after a pair the index lands on the
    // pair's start.
    return i == 0 ? 0 : Snap(t, i - 1);
}
std::size_t Next(const std::u16string& t, std::size_t i) {
    if (i >= t.size()) return t.size();
    // A high surrogate with no low surrogate after it moves by one unit only.
    return i + (IsHighSurrogate(t[i]) && i + 1 < t.size() && IsLowSurrogate(t[i + 1]) ? 2 : 1);
}
// Letters, digits and the underscore make words; a character outside the basic plane counts
// as a letter.
bool IsWordChar(char16_t c) {
    // Both surrogate halves count as word characters, so word movement and word selection never
    // split a pair.
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) return true;
    if (c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
        (c >= u'A' && c <= u'Z'))
        return true;
    // Beyond ASCII, code units from 0x00C0 upward count as letters except the excluded ranges and
    // units. For example, 0x00E9 is a word character and 0x00A0 is not.
    return c >= 0x00C0 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) &&
           c != 0x00D7 && c != 0x00F7 && c != 0xFEFF;
}
// Ctrl+Right: past the rest of the word and the spaces after it. Ctrl+Left: back over spaces
// to the start of the word before.
std::size_t NextWord(const std::u16string& t, std::size_t i) {
    // Inside a word the rest of the word is skipped, and on another non-space character just that
    // character; spaces follow. For example, in u"ab, cd" index 0 goes to 2 and index 2 goes to 4.
    if (i < t.size() && IsWordChar(t[i])) {
        while (i < t.size() && IsWordChar(t[i])) ++i;
    } else if (i < t.size() && t[i] != u' ') {
        i = Next(t, i);
    }
    while (i < t.size() && t[i] == u' ') ++i;
    return i;
}
std::size_t PrevWord(const std::u16string& t, std::size_t i) {
    while (i > 0 && t[i - 1] == u' ') --i;
    // After skipping spaces backwards, a preceding word is crossed to its start; otherwise one
    // character is stepped back. For example, in u"ab, cd" index 4 goes to 2 and index 2 goes to
    // 0.
    if (i > 0 && IsWordChar(t[i - 1])) {
        while (i > 0 && IsWordChar(t[i - 1])) --i;
        return i;
    }
    return Prev(t, i);
}
// The word (or run of spaces, or single other character) around an index: [first, last).
std::pair<std::size_t, std::size_t> WordAt(const std::u16string& t, std::size_t i) {
    // Empty text gives the empty range.
    if (t.empty()) return {0, 0};
    // An index at the end is treated as the last character, so a double click past the end selects
    // the last word or space run.
    i = std::min(i, t.size() - 1);
    auto same = [&](char16_t c) {
        // Word characters group with word characters and spaces with spaces; any other character
        // groups with nothing.
        return IsWordChar(t[i]) ? IsWordChar(c) : (t[i] == u' ' ? c == u' ' : false);
    };
    // Any other character gives a range holding only that character.
    if (!IsWordChar(t[i]) && t[i] != u' ') return {Snap(t, i), Next(t, Snap(t, i))};
    // For example, in u"ab  cd" index 2 lies in the two spaces and gives [2, 4).
    std::size_t a = i, b = i;
    while (a > 0 && same(t[a - 1])) --a;
    while (b < t.size() && same(t[b])) ++b;
    return {a, b};
}

// The text index under a client point.
std::size_t HitIndex(const EditState& st, const std::u16string& shown, bool multiline, int width,
                     Point p) {
    // The layout is built as WM_PAINT builds it, with the same width less 6 and offsets 3 and 2,
    // so a hit matches what is drawn.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = MakeLayout(cr, shown, st.font);
    if (multiline) {
        pango_layout_set_width(layout, std::max(width - 6, 1) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int index = 0, trailing = 0;
    // Single-line text has one row, so y stays at the top; x adds scroll_x to reach layout
    // coordinates.
    int y = multiline ? p.y - 2 : 0;
    pango_layout_xy_to_index(layout, (p.x - 3 + st.scroll_x) * PANGO_SCALE, y * PANGO_SCALE, &index,
                             &trailing);
    // Past the trailing characters by whole characters, never into a surrogate pair.
    const char* utf8 = pango_layout_get_text(layout);
    // xy_to_index gives the character under the point and a trailing count, nonzero in its second
    // half; advancing that many characters places the index after it.
    const char* at = g_utf8_offset_to_pointer(utf8 + index, trailing);
    // Masked password text has as many units as the real text, so the index maps back unchanged.
    std::size_t i = Utf16Index(shown, static_cast<int>(at - utf8));
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return Snap(shown, i);
}

LResult EditProc(const std::shared_ptr<EditState>& st, Hwnd hwnd, std::uint32_t m, WParam wp,
                 LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    std::uint32_t style = ws->GetStyle(hwnd);
    bool multiline = (style & ES_MULTILINE) != 0;
    bool readonly = (style & ES_READONLY) != 0;
    // Style and text are reread from the window at every message; lo and hi are the ordered
    // selection bounds for this message only.
    std::u16string text = ws->GetWindowText(hwnd);
    // Clamping keeps caret and anchor inside the text even when it is shorter than at the previous
    // message.
    st->caret = std::min(st->caret, text.size());
    st->anchor = std::min(st->anchor, text.size());
    std::size_t lo = std::min(st->caret, st->anchor), hi = std::max(st->caret, st->anchor);
    auto replace_selection = [&](const std::u16string& with) {
        std::u16string insert = with;
        // room is what fits once the selection is removed. For example, limit 10 and a 9-unit text
        // with 2 selected leave 3; a text at or over the limit leaves 0.
        std::size_t room =
            st->limit > text.size() - (hi - lo) ? st->limit - (text.size() - (hi - lo)) : 0;
        if (insert.size() > room) {
            insert.resize(room);
            // A cut that would leave a high surrogate without its partner drops it too.
            if (!insert.empty() && IsHighSurrogate(insert.back())) insert.pop_back();
        }
        text.replace(lo, hi - lo, insert);
        // Both ends move after the inserted text, so the selection collapses there.
        st->caret = st->anchor = lo + insert.size();
        ws->SetWindowText(hwnd, text);
        // The parent gets EN_CHANGE after each replacement, deletions included.
        NotifyParent(*ws, hwnd, EN_CHANGE);
    };
    auto copy = [&] {
        // A password box never copies to the clipboard.
        if (hi > lo && !(style & ES_PASSWORD)) ws->SetClipboardText(text.substr(lo, hi - lo));
    };
    // Font messages are answered here, before any other handling.
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) return r;
    switch (m) {
        case WM_CHAR: {
            if (readonly) return 0;
            auto c = static_cast<char16_t>(wp);
            // The held high surrogate is taken and cleared on every character, so it pairs only
            // with a low surrogate typed right after it.
            char16_t high = st->pending_high;
            st->pending_high = 0;
            if (IsHighSurrogate(c)) {
                st->pending_high = c;  // inserted with its second half
                return 0;
            }
            if (IsLowSurrogate(c)) {
                // A low surrogate that arrives without a held high one is dropped.
                if (high != 0) replace_selection(std::u16string{high, c});
                ws->InvalidateRect(hwnd, nullptr, true);
                return 0;
            }
            if (c == 8) {
                // Backspace (8) with no selection first widens the range one character back, so a
                // surrogate pair goes as a whole; at index 0 nothing is removed.
                if (hi == lo) lo = Prev(text, lo);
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
            // A negative GetKeyState value means the key is held down.
            bool shift = ws->GetKeyState(VK_SHIFT) < 0;
            bool ctrl = ws->GetKeyState(VK_CONTROL) < 0;
            // Without Shift the anchor follows the caret, which collapses any selection; with
            // Shift it stays put and the selection stretches.
            auto move = [&](std::size_t to) {
                st->caret = to;
                if (!shift) st->anchor = to;
            };
            switch (wp) {
                case VK_LEFT:
                    if (!shift && !ctrl && hi > lo) {
                        move(lo);  // a selection collapses to its start
                    } else {
                        move(ctrl ? PrevWord(text, st->caret) : Prev(text, st->caret));
                    }
                    break;
                case VK_RIGHT:
                    // With no modifier, a selection collapses to its end.
                    if (!shift && !ctrl && hi > lo) {
                        move(hi);
                    } else {
                        move(ctrl ? NextWord(text, st->caret) : Next(text, st->caret));
                    }
                    break;
                case VK_HOME:
                    // Home and End go to the ends of the whole text, in multi-line boxes too.
                    move(0);
                    break;
                case VK_END:
                    move(text.size());
                    break;
                case VK_BACK:
                    // Key presses arrive without a translated character for these two.
                    if (readonly) break;
                    if (hi == lo) lo = Prev(text, lo);
                    replace_selection(u"");
                    break;
                case VK_RETURN:
                    // In a single-line or read-only box, Return returns without a repaint.
                    if (readonly || !multiline) return 0;
                    replace_selection(u"\n");
                    break;
                case VK_DELETE:
                    if (readonly) break;
                    // Delete with no selection widens the range one character forward.
                    if (hi == lo) hi = Next(text, hi);
                    replace_selection(u"");
                    break;
                case 'A':
                    if (ctrl) {
                        // Ctrl+A selects everything, with the caret at the end.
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
                    // Ctrl+V goes through WM_PASTE, so key and message pastes share one path.
                    if (ctrl) ws->SendMessage(hwnd, WM_PASTE, 0, 0);
                    break;
                default:
                    // Unhandled keys return without a repaint.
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
                // A single-line box removes line breaks from pasted text and keeps the rest.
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
                // A negative position means the end of the text; larger ones are clamped.
                return v < 0 ? text.size() : std::min(static_cast<std::size_t>(v), text.size());
            };
            // wParam sets the anchor and lParam the caret, each moved off the middle of a
            // surrogate pair. For example, EM_SETSEL(0, -1) selects everything.
            st->anchor = Snap(text, clamp(static_cast<LParam>(static_cast<std::intptr_t>(wp))));
            st->caret = Snap(text, clamp(lp));
            ws->InvalidateRect(hwnd, nullptr, false);
            return 0;
        }
        case EM_GETSEL:
            // The selection's start goes in the low word and its end in the high word.
            return MakeLParam(static_cast<int>(lo), static_cast<int>(hi));
        case EM_LIMITTEXT:
            // Zero sets the largest limit.
            st->limit = wp == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wp);
            return 0;
        case EM_SETREADONLY:
            ws->SetStyle(hwnd, wp ? (style | ES_READONLY) : (style & ~ES_READONLY));
            return 1;
        case WM_GETTEXTLENGTH:
            return static_cast<LResult>(text.size());
        case WM_CREATE:
            // Double clicks select words.
            ws->SetClassStyle(hwnd, ws->GetClassStyle(hwnd) | CS_DBLCLKS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE: {
            // Mouse moves matter only while a drag started by a button press is under way.
            if (m == WM_MOUSEMOVE && !st->selecting) return 0;
            Rect r;
            ws->GetClientRect(hwnd, &r);
            std::u16string shown =
                style & ES_PASSWORD ? std::u16string(text.size(), u'\u25CF') : text;
            // The hit is clamped to the real text's length.
            std::size_t at = std::min(
                HitIndex(*st, shown, multiline, r.Width(), {LoWordSigned(lp), HiWordSigned(lp)}),
                text.size());
            if (m == WM_LBUTTONDOWN) {
                ws->SetFocus(hwnd);
                st->caret = at;
                // Shift+click keeps the anchor, so it extends the selection.
                if (!(wp & MK_SHIFT)) st->anchor = at;
                st->selecting = true;
                // Capture keeps mouse moves arriving while the drag leaves the control.
                ws->SetCapture(hwnd);
            } else if (m == WM_LBUTTONDBLCLK) {
                // The double-clicked word, run of spaces or single character becomes the
                // selection, with the caret at its end.
                auto [a, b] = WordAt(text, at);
                st->anchor = a;
                st->caret = b;
            } else {
                st->caret = at;  // dragging extends the selection
            }
            ws->InvalidateRect(hwnd, nullptr, false);
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            // Losing capture also ends a drag, but capture is released only on the button-up that
            // ends one.
            if (st->selecting) {
                st->selecting = false;
                if (m == WM_LBUTTONUP && ws->GetCapture() == hwnd) ws->ReleaseCapture();
            }
            return 0;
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
                    // Keep the caret in view, and no room after the text's end while its start
                    // is hidden (a short text typed over a long one shows whole).
                    if (caret_x - st->scroll_x > r.Width() - 8)
                        st->scroll_x = caret_x - (r.Width() - 8);
                    if (caret_x - st->scroll_x < 0) st->scroll_x = caret_x;
                    int text_w = 0;
                    pango_layout_get_pixel_size(layout, &text_w, nullptr);
                    // For example, a width of 108 leaves 100 visible pixels: a 60-pixel text
                    // clamps scroll_x to 0, and a 150-pixel one to at most 50.
                    st->scroll_x = std::min(st->scroll_x, std::max(0, text_w - (r.Width() - 8)));
                }
                cairo_save(cr);
                cairo_rectangle(cr, 2, 1, r.Width() - 4, r.Height() - 2);
                cairo_clip(cr);
                // Single-line text is centred vertically, taking a line as 1.2 times the font's
                // pixel size.
                double y = multiline ? 2 : (r.Height() - st->font.pixels * 1.2) / 2;
                cairo_translate(cr, 3 - st->scroll_x, y);
                // The selection is drawn only while the control has focus.
                if (hi > lo && ws->GetFocus() == hwnd) {
                    // The selection's part of every line it touches, lines of a wrapped or
                    // multi-line text included.
                    const int from = Utf8Offset(shown, lo), to = Utf8Offset(shown, hi);
                    SetRgb(cr, 51, 153, 255);
                    PangoLayoutIter* iter = pango_layout_get_iter(layout);
                    do {
                        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
                        // Byte offsets of the selection clipped to this line.
                        const int start = std::max(from, line->start_index);
                        const int end = std::min(to, line->start_index + line->length);
                        int top = 0, bottom = 0;
                        pango_layout_iter_get_line_yrange(iter, &top, &bottom);
                        // A selected line break shows as a little room after the line.
                        const bool breaks = to > line->start_index + line->length &&
                                            from <= line->start_index + line->length;
                        // Lines the selection misses are skipped, as are empty overlaps unless
                        // they cover the line break. Inside do-while, continue still reaches the
                        // next-line call.
                        if (start > end || (start == end && !breaks)) continue;
                        int count = 0;
                        int* ranges = nullptr;
                        // Ranges come as start and end pairs in Pango units, measured from the
                        // layout's left edge.
                        pango_layout_line_get_x_ranges(line, start, end, &ranges, &count);
                        // The last range on a line whose break is selected is at least 4 pixels
                        // wide.
                        for (int i = 0; i < count; ++i)
                            cairo_rectangle(
                                cr, PANGO_PIXELS(ranges[2 * i]), PANGO_PIXELS(top),
                                std::max(PANGO_PIXELS(ranges[2 * i + 1] - ranges[2 * i]),
                                         breaks && i == count - 1 ? 4 : 0),
                                PANGO_PIXELS(bottom - top));
                        g_free(ranges);
                    } while (pango_layout_iter_next_line(iter));
                    pango_layout_iter_free(iter);
                    // All selection rectangles are filled at once, before the text is drawn over
                    // them.
                    cairo_fill(cr);
                }
                SetRgb(cr, 0, 0, 0);
                cairo_move_to(cr, 0, 0);
                pango_cairo_show_layout(cr, layout);
                if (ws->GetFocus() == hwnd) {
                    // The caret is a 1-pixel bar at least as tall as the font's pixel size.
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
    // Each call yields a procedure with its own fresh EditState.
    return WithOwnState(&EditProc);
}

}  // namespace platform
