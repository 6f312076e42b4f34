// The tooltip stand-in ("tooltips_class32").
#include <algorithm>
#include <memory>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"

namespace platform {

namespace {

// ---- Tooltip ----

struct TooltipState {
    // WM_SETFONT stores this font through HandleFontMessage, and WM_GETFONT hands back a pointer
    // to it, which ShowTooltip uses for measuring.
    ControlFont font;
};

LResult TooltipProc(const std::shared_ptr<TooltipState>& st, Hwnd hwnd, std::uint32_t m, WParam wp,
                    LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    // Font messages are answered first; anything other than WM_PAINT goes to the default
    // procedure.
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) return r;
    if (m != WM_PAINT) return ws->DefWindowProc(hwnd, m, wp, lp);
    PaintStruct ps;
    cairo_t* cr = ws->BeginPaint(hwnd, &ps);
    if (cr != nullptr) {
        SetRgb(cr, 255, 255, 225);
        cairo_paint(cr);
        SetRgb(cr, 118, 118, 118);
        // The half-pixel offset puts the 1-pixel outline on pixel centres, so the line stays one
        // pixel wide.
        cairo_rectangle(cr, 0.5, 0.5, ps.paint.Width() - 1, ps.paint.Height() - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        PangoLayout* layout = MakeLayout(cr, ws->GetWindowText(hwnd), st->font);
        // Text wraps within the window less 4 pixels on each side, at least one pixel wide; the
        // origin at 4, 2 below matches that margin.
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

}  // namespace

WndProc TooltipWindowProc() {
    return WithOwnState(&TooltipProc);
}

void ShowTooltip(WindowSystem& ws, Hwnd tooltip, const std::u16string& text, Point screen) {
    if (!ws.IsWindow(tooltip)) return;
    if (text.empty()) {
        ws.ShowWindow(tooltip, WindowSystem::SW_HIDE);
        return;
    }
    ws.SetWindowText(tooltip, text);
    const auto* font =
        reinterpret_cast<const ControlFont*>(ws.SendMessage(tooltip, WM_GETFONT, 0, 0));
    int w = 0, h = 0;
    // The wrap width grows with the font: 400 pixels for 12-pixel text, 800 for 24.
    MeasureLayout(text, font ? *font : ControlFont{},
                  400 * std::max(font ? font->pixels : 12, 1) / 12, &w, &h);
    // Below and right of the pointer, kept on the work area of the pointer's monitor: a tip
    // that would run off its right or bottom edge moves left, or above the pointer.
    const int width = w + 10, height = h + 6;
    // Example: a pointer at x 1900 and a tip 110 wide, on a work area whose right edge is 1920,
    // starts at 1912 and is pulled back to 1810.
    int x = screen.x + 12, y = screen.y + 20;
    MonitorInfo monitor;
    if (ws.GetMonitorInfo(ws.MonitorFromPoint(screen, WindowSystem::MONITOR_DEFAULTTONEAREST),
                          &monitor)) {
        const Rect& work = monitor.work;
        if (x + width > work.right) x = work.right - width;
        // Flipped above the pointer with a 4-pixel gap; the max calls below still keep the tip
        // within the work area's top and left.
        if (y + height > work.bottom) y = screen.y - 4 - height;
        x = std::max(x, work.left);
        y = std::max(y, work.top);
    }
    ws.MoveWindow(tooltip, x, y, width, height, true);
    ws.ShowWindow(tooltip, WindowSystem::SW_SHOW);
}

}  // namespace platform
