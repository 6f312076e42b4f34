// The progress bar stand-in ("msctls_progress32").
#include <algorithm>
#include <memory>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"

namespace platform {

namespace {

// ---- Progress bar ----

struct ProgressState {
    ControlFont font;
    // The range may be given in either order; positions are clamped between the smaller and the
    // larger bound, but painting treats a reversed range as empty.
    int min = 0;
    int max = 100;
    int pos = 0;
};

LResult ProgressProc(const std::shared_ptr<ProgressState>& st, Hwnd hwnd, std::uint32_t m,
                     WParam wp, LParam lp) {
    WindowSystem* ws = WindowSystem::Current();
    if (ws == nullptr) return 0;
    // Clamps the new position into the range, repaints only when it changed, and returns the
    // previous position, which PBM_SETPOS and PBM_DELTAPOS hand back. For example, with range
    // 0..100 and pos 90, PBM_DELTAPOS with 20 gives 110, stored as 100, and returns 90.
    auto set_pos = [&](long v) {
        int old = st->pos;
        st->pos = static_cast<int>(
            std::clamp<long>(v, std::min(st->min, st->max), std::max(st->min, st->max)));
        if (old != st->pos) ws->InvalidateRect(hwnd, nullptr, false);
        return old;
    };
    // Font messages are answered here first and never reach the switch.
    if (LResult r = 0; HandleFontMessage(st->font, hwnd, m, wp, lp, &r)) return r;
    switch (m) {
        case PBM_SETRANGE: {
            LResult old = MakeLParam(st->min, st->max);
            // Both bounds come from lp's two 16-bit words, so they are unsigned 0..65535. The old
            // range is returned packed the same way, and set_pos re-clamps the current position
            // into the new range.
            st->min = lp & 0xFFFF;
            st->max = (lp >> 16) & 0xFFFF;
            set_pos(st->pos);
            return old;
        }
        case PBM_SETRANGE32: {
            LResult old = MakeLParam(st->min, st->max);
            // The 32-bit form takes min from wp and max from lp as full ints.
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
                // Example: min 0, max 100, pos 25, width 202 fills (25 * 200) / 100 = 50 pixels
                // inside the 1-pixel border.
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

}  // namespace

WndProc ProgressWindowProc() {
    return WithOwnState(&ProgressProc);
}

}  // namespace platform
