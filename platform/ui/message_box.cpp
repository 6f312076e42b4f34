/*
 * Shows a modal message box through a WindowSystem. MessageBox builds one shared Box that the
 * window procedure, the finish lambda and Paint all read and change. The text is measured with
 * Pango at the screen's DPI, and a captioned popup is made at that size. Once the popup's frame is
 * known, the text is measured again against the monitor's work area, so a text that is too tall
 * scrolls. MessageBox then centres the box, disables the owner and pumps messages until an answer
 * is chosen or the window goes. The answer is a button's id, or 0 when no box could be shown.
 */
#include "platform/ui/message_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"
#include "platform/ui/scroll_bar.h"
#include "platform/ui/standard_controls.h"

namespace platform {

namespace {

// Sizes in units of 96 dpi; a box is laid out and drawn in pixels of the screen's DPI, as
// every other window is.
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kGap = 8;
constexpr int kMargin = 16;
constexpr int kIcon = 32;
constexpr int kMaxTextWidth = 420;
constexpr int kTextSize = 12;
constexpr int kGlyphSize = 22;
constexpr int kScrollBarWidth = 14;
constexpr int kScrollBarGap = 6;
constexpr int kMinThumb = 24;
constexpr int kWheelLines = 3;
// The window manager draws the title in its own bold face beside its icon and its buttons: the
// box is at least as wide as the title in a bold face of the text's size (larger than the usual
// title fonts) with room for an icon and three buttons.
constexpr int kTitleBarRoom = 112;

// The box's sizes in device pixels: truncate(units x scale + 0.5).
struct Metrics {
    // Every size is scaled once here. At 120 dpi (scale 1.25) the button width is 80 × 1.25 + 0.5
    // = 100.5, truncated to 100. The scroll bar gap is 6 × 1.25 + 0.5 = 8.
    explicit Metrics(float scale = 1.0f)
        : scale(scale),
          button_width(Px(kButtonWidth)),
          button_height(Px(kButtonHeight)),
          gap(Px(kGap)),
          margin(Px(kMargin)),
          icon(Px(kIcon)),
          max_text_width(Px(kMaxTextWidth)),
          text_size(Px(kTextSize)),
          glyph_size(Px(kGlyphSize)),
          bar_width(Px(kScrollBarWidth)),
          bar_gap(Px(kScrollBarGap)),
          min_thumb(Px(kMinThumb)),
          title_room(Px(kTitleBarRoom)) {}
    int Px(int units) const {
        return static_cast<int>(static_cast<double>(static_cast<float>(units) * scale) + 0.5);
    }
    float scale;
    int button_width, button_height, gap, margin, icon, max_text_width, text_size, glyph_size;
    int bar_width, bar_gap, min_thumb, title_room;
};

struct Box {
    std::u16string text;
    std::u16string caption;
    unsigned flags = 0;
    std::vector<std::pair<int, std::u16string>> buttons;  // answer, caption
    int focused = 0;
    // focused is the button that Enter and Space answer with. pressed is the button a mouse press
    // began on, or -1. result holds the answer, and done is set once, by finish.
    int pressed = -1;
    int result = 0;
    bool done = false;
    Metrics m;
    int text_w = 0, text_h = 0;
    int line_h = 1;  // the height of one line of the text
    int width = 0, height = 0;
    // A text taller than the screen allows scrolls in a view of view_h pixels, with a scroll
    // bar on its right.
    int view_h = 0;
    int scroll = 0;
    int drag_from = -1;  // while the thumb is dragged: the pointer's offset into the thumb
    Hwnd owner = 0;      // the owner the box disabled, enabled again when it ends

    // The view is shorter than the text only when Measure was given a height limit that the text
    // exceeds.
    bool Scrolls() const { return view_h < text_h; }
    int MaxScroll() const { return std::max(text_h - view_h, 0); }
    void ScrollTo(int y) { scroll = std::clamp(y, 0, MaxScroll()); }
    // Any bit under 0xF0 means an icon: the text then starts after the icon and a second margin.
    // At scale 1 that is 16 + 32 + 16 = 64.
    int TextLeft() const { return m.margin + ((flags & 0xF0) != 0 ? m.icon + m.margin : 0); }
    Rect Track() const {
        // The bar lies bar_gap to the right of the text column and is exactly as tall as the view.
        const int left = TextLeft() + text_w + m.bar_gap;
        return {left, m.margin, left + m.bar_width, m.margin + view_h};
    }
    // The bar has no arrow buttons: the track is the whole bar.
    ScrollBarSpans Spans() const {
        return LayOutScrollBar(m.margin, view_h, MaxScroll(), scroll, {0, 0, m.min_thumb});
    }
    Rect Thumb() const {
        const Rect t = Track();
        const ScrollBarSpans s = Spans();
        return {t.left, s.thumb_start, t.right, s.thumb_start + s.thumb_length};
    }

    int CancelAnswer() const {
        // Cancel when there is one. A Yes/No box answers No, and a single-button box gives its
        // only answer. 0 means that Escape and the close box do nothing.
        for (const auto& b : buttons)
            if (b.first == IDCANCEL) return IDCANCEL;
        if (buttons.size() == 2 && buttons[1].first == IDNO) return IDNO;
        return buttons.size() == 1 ? buttons[0].first : 0;
    }
    Rect ButtonRect(std::size_t i) const {
        int n = static_cast<int>(buttons.size());
        // Buttons are aligned right in one row with gap spacing. At scale 1, in a box 300 wide
        // with three buttons, button 2 spans 204..284 and button 0 spans 28..108. All buttons sit
        // one margin above the bottom.
        int right = width - m.margin - (n - 1 - static_cast<int>(i)) * (m.button_width + m.gap);
        return {right - m.button_width, height - m.margin - m.button_height, right,
                height - m.margin};
    }
};

// The font size is absolute, in device pixels. A width above zero wraps at words, or inside a word
// too long for a line; width 0 does not wrap. The caller must unref the layout.
PangoLayout* TextLayout(cairo_t* cr, const std::u16string& text, int pixels, int width,
                        const char* face = "DejaVu Sans") {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(face);
    pango_font_description_set_absolute_size(desc, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    std::string utf8 = Utf16ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    if (width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    return layout;
}

// The box's size for its text; a text that would make the client area taller than
// `max_height` scrolls in a view that fits.
void Measure(Box* box, int max_height) {
    const Metrics& m = box->m;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = TextLayout(cr, box->text, m.text_size, m.max_text_width);
    pango_layout_get_pixel_size(layout, &box->text_w, &box->text_h);
    // line_h is the average line height, at least 1. For example, text 60 pixels tall on 4 lines
    // gives 15; the guard keeps an empty layout from dividing by zero.
    box->line_h = std::max(box->text_h / std::max(pango_layout_get_line_count(layout), 1), 1);
    g_object_unref(layout);
    int title_w = 0, title_h = 0;
    PangoLayout* title = TextLayout(cr, box->caption, m.text_size, 0, "DejaVu Sans Bold");
    pango_layout_get_pixel_size(title, &title_w, &title_h);
    g_object_unref(title);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    bool icon = (box->flags & 0xF0) != 0;
    // chrome is the top margin, the margin between content and buttons, the button row and the
    // bottom margin: 72 at scale 1.
    const int chrome = m.margin + m.margin + m.button_height + m.margin;
    box->view_h = box->text_h;
    // A max_height of 0 means no limit. At scale 1, text 900 tall with a limit of 700 gets a view
    // of 700 - 72 = 628. An icon keeps the view at least icon-tall.
    if (max_height > 0 && chrome + std::max(box->text_h, icon ? m.icon : 0) > max_height)
        box->view_h = std::min(box->text_h, std::max(max_height - chrome, icon ? m.icon : 1));
    // Keeps the scroll offset inside the range the new view allows.
    box->ScrollTo(box->scroll);
    int content_w = (icon ? m.icon + m.margin : 0) + box->text_w;
    if (box->Scrolls()) content_w += m.bar_gap + m.bar_width;
    // n buttons take n widths and n - 1 gaps. One button at scale 1 takes 80, so the box is at
    // least 112 wide.
    int buttons_w = static_cast<int>(box->buttons.size()) * (m.button_width + m.gap) - m.gap;
    // Room is also made for the bold title and the window manager's buttons, unless the caption is
    // empty.
    box->width = std::max({content_w + 2 * m.margin, buttons_w + 2 * m.margin,
                           box->caption.empty() ? 0 : title_w + m.title_room});
    box->height = chrome + std::max(box->view_h, icon ? m.icon : 0);
}

void Paint(WindowSystem& ws, Hwnd hwnd, const Box& box) {
    PaintStruct ps;
    cairo_t* cr = ws.BeginPaint(hwnd, &ps);
    // With no paint context, nothing is drawn.
    if (cr == nullptr) return;
    const Metrics& m = box.m;
    const PopupPalette palette = GetPopupPalette();
    SetRgb(cr, palette.background);
    cairo_paint(cr);
    int x = m.margin;
    unsigned icon = box.flags & 0xF0;
    if (icon != 0) {
        double r = 0, g = 0, b = 0;
        const char* glyph = "i";
        // Each known icon value picks a circle colour and a glyph. Information keeps the default
        // "i"; any other icon value draws a black circle with "i".
        if (icon == MB_ICONERROR) r = 0.8, glyph = "\xC3\x97";
        if (icon == MB_ICONQUESTION) b = 0.7, glyph = "?";
        if (icon == MB_ICONWARNING) r = 0.85, g = 0.6, glyph = "!";
        if (icon == MB_ICONINFORMATION) b = 0.75, g = 0.35;
        cairo_arc(cr, x + m.icon / 2.0, m.margin + m.icon / 2.0, m.icon / 2.0, 0, 6.2832);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
        // The layout is made in the regular face and then switched to the bold one.
        PangoLayout* l = TextLayout(cr, Utf8ToUtf16(glyph), m.glyph_size, 0);
        PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans Bold");
        pango_font_description_set_absolute_size(d, m.glyph_size * PANGO_SCALE);
        pango_layout_set_font_description(l, d);
        pango_font_description_free(d);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(l, &w, &h);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, x + (m.icon - w) / 2.0, m.margin + (m.icon - h) / 2.0);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
        x += m.icon + m.margin;
    }
    PangoLayout* layout = TextLayout(cr, box.text, m.text_size, m.max_text_width);
    // The clip keeps text scrolled above or below the view from drawing over the margin or the
    // buttons. The text is shifted up by the scroll offset.
    cairo_save(cr);
    cairo_rectangle(cr, x, m.margin, box.text_w, box.view_h);
    cairo_clip(cr);
    SetRgb(cr, palette.text);
    cairo_move_to(cr, x, m.margin - box.scroll);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    if (box.Scrolls()) {
        const Rect track = box.Track(), thumb = box.Thumb();
        cairo_rectangle(cr, track.left, track.top, track.Width(), track.Height());
        SetRgb(cr, palette.separator);
        cairo_fill(cr);
        cairo_rectangle(cr, thumb.left, thumb.top, thumb.Width(), thumb.Height());
        // The thumb shows the pressed colour while it is being dragged.
        SetRgb(cr, box.drag_from >= 0 ? palette.button_pressed : palette.border);
        cairo_fill(cr);
    }
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        Rect r = box.ButtonRect(i);
        bool focused = static_cast<int>(i) == box.focused;
        bool pressed = static_cast<int>(i) == box.pressed;
        // hair is one device pixel. The outline is inset by half of it so the stroke falls on
        // whole pixels, and the focused button's outline is twice as thick.
        const int hair = m.Px(1), line = m.Px(focused ? 2 : 1);
        cairo_rectangle(cr, r.left + hair / 2.0, r.top + hair / 2.0, r.Width() - hair,
                        r.Height() - hair);
        SetRgb(cr, pressed ? palette.button_pressed : palette.button_face);
        cairo_fill_preserve(cr);
        SetRgb(cr, focused ? palette.focus : palette.border);
        cairo_set_line_width(cr, line);
        cairo_stroke(cr);
        PangoLayout* l = TextLayout(cr, box.buttons[i].second, m.text_size, 0);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(l, &w, &h);
        SetRgb(cr, palette.text);
        cairo_move_to(cr, r.left + (r.Width() - w) / 2.0, r.top + (r.Height() - h) / 2.0);
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
    }
    ws.EndPaint(hwnd, &ps);
}

}  // namespace

// Returns 0 without showing anything when there is neither an owner rect nor monitor info, or when
// the window cannot be created.
int MessageBox(WindowSystem& ws, Hwnd owner, const std::u16string& text,
               const std::u16string& caption, unsigned flags) {
    auto box = std::make_shared<Box>();
    box->text = text;
    box->caption = caption;
    box->flags = flags;
    // The low four bits choose the buttons; any value not listed gives a single OK.
    switch (flags & 0xF) {
        case MB_OKCANCEL:
            box->buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
            break;
        case MB_YESNOCANCEL:
            box->buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
            break;
        case MB_YESNO:
            box->buttons = {{IDYES, u"Yes"}, {IDNO, u"No"}};
            break;
        default:
            box->buttons = {{IDOK, u"OK"}};
            break;
    }
    // DEFBUTTON3 wins over DEFBUTTON2, and the choice is clamped to the last button. For
    // MB_OKCANCEL with MB_DEFBUTTON3, the result is min(2, 1) = 1, so Cancel.
    int def = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    box->focused = std::min(def, static_cast<int>(box->buttons.size()) - 1);
    // Pixels per 96-dpi unit: 144 dpi gives 1.5.
    box->m = Metrics(static_cast<float>(ws.ScreenDpi()) / 96.0f);

    // Centred on the owner, or on the owner's monitor work area; never past that work area.
    MonitorInfo info;
    // The owner's monitor, or the one under the cursor when there is no owner.
    int monitor =
        owner ? ws.MonitorFromWindow(owner, WindowSystem::MONITOR_DEFAULTTONEAREST)
              : ws.MonitorFromPoint(ws.GetCursorPos(), WindowSystem::MONITOR_DEFAULTTONEAREST);
    Rect area;
    const bool on_monitor = ws.GetMonitorInfo(monitor, &info);
    // The box centres on the owner's window rect. With no owner, or no rect for it, it centres on
    // the monitor's work area.
    if (owner == 0 || !ws.GetWindowRect(owner, &area)) {
        if (!on_monitor) return 0;
        area = info.work;
    }
    // Without monitor info, the work area becomes a square about two million pixels wide, so the
    // clamps below do not move the box.
    if (!on_monitor) info.work = {-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};
    // No height limit yet: this size is only for creating the window.
    Measure(box.get(), 0);
    CreateParams p;
    p.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    p.parent = owner;
    p.text = caption;
    p.rect = {0, 0, box->width, box->height};
    // finish can be called repeatedly; only the first call records an answer. It enables the owner
    // again before it destroys the box.
    auto finish = [box, &ws](Hwnd h, int answer) {
        if (box->done) return;
        box->result = answer;
        box->done = true;
        // The owner takes the activation back before the box goes: the keyboard focus never
        // falls to no window in between, which would read as the program losing it.
        if (box->owner != 0 && ws.IsWindow(box->owner)) {
            ws.EnableWindow(box->owner, true);
            ws.SetActiveWindow(box->owner);
        }
        ws.DestroyWindow(h);
    };
    // The procedure holds the Box by shared pointer, so the state lives as long as the window's
    // procedure and not just for this call.
    p.proc = [box, &ws, finish](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
        // The index of the button under the point, or -1.
        auto hit = [&](LParam l) {
            Point pt{LoWordSigned(l), HiWordSigned(l)};
            for (std::size_t i = 0; i < box->buttons.size(); ++i)
                if (box->ButtonRect(i).Contains(pt)) return static_cast<int>(i);
            return -1;
        };
        switch (m) {
            case WM_PAINT:
                Paint(ws, h, *box);
                return 0;
            case WM_LBUTTONDOWN:
                // A press on the thumb starts a drag and remembers the pointer's offset into the
                // thumb. A press elsewhere on the track moves one view height toward the press.
                // Other presses fall through to the buttons.
                if (box->Scrolls()) {
                    const Point pt{LoWordSigned(lp), HiWordSigned(lp)};
                    const Rect thumb = box->Thumb();
                    if (thumb.Contains(pt)) {
                        box->drag_from = pt.y - thumb.top;
                        ws.SetCapture(h);
                        ws.InvalidateRect(h, nullptr, false);
                        return 0;
                    }
                    if (box->Track().Contains(pt)) {  // a page toward the click
                        box->ScrollTo(box->scroll + (pt.y < thumb.top ? -1 : 1) * box->view_h);
                        ws.InvalidateRect(h, nullptr, false);
                        return 0;
                    }
                }
                // A press outside every button still captures the mouse, with nothing pressed.
                box->pressed = hit(lp);
                if (box->pressed >= 0) box->focused = box->pressed;
                ws.SetCapture(h);
                ws.InvalidateRect(h, nullptr, false);
                return 0;
            case WM_MOUSEMOVE:
                if (box->drag_from >= 0) {
                    // The thumb's wanted top is the pointer's y minus the remembered offset. When
                    // no position is returned, the scroll stays as it is.
                    if (const auto pos = ScrollPosAtThumb(box->Spans(), box->MaxScroll(),
                                                          HiWordSigned(lp) - box->drag_from))
                        box->ScrollTo(*pos);
                    ws.InvalidateRect(h, nullptr, false);
                }
                return 0;
            case WM_MOUSEWHEEL: {
                // The signed high word of wParam divided by WHEEL_DELTA, with integer division.
                // 240 gives 2 notches, so the box scrolls up 6 lines; a delta under one notch does
                // nothing.
                const int steps = static_cast<std::int16_t>((wp >> 16) & 0xFFFF) / WHEEL_DELTA;
                box->ScrollTo(box->scroll - steps * kWheelLines * box->line_h);
                ws.InvalidateRect(h, nullptr, false);
                return 0;
            }
            case WM_LBUTTONUP: {
                if (box->drag_from >= 0) {
                    box->drag_from = -1;
                    ws.ReleaseCapture();
                    ws.InvalidateRect(h, nullptr, false);
                    return 0;
                }
                // A button answers only when it is released over the same button it was pressed
                // on; moving off first cancels.
                int at = hit(lp);
                int pressed = box->pressed;
                box->pressed = -1;
                ws.ReleaseCapture();
                ws.InvalidateRect(h, nullptr, false);
                if (at >= 0 && at == pressed)
                    finish(h, box->buttons[static_cast<std::size_t>(at)].first);
                return 0;
            }
            case WM_KEYDOWN: {
                int n = static_cast<int>(box->buttons.size());
                if (wp == VK_RETURN || wp == VK_SPACE) {
                    finish(h, box->buttons[static_cast<std::size_t>(box->focused)].first);
                } else if (wp == VK_ESCAPE) {
                    if (int answer = box->CancelAnswer()) finish(h, answer);
                } else if (wp == VK_TAB || wp == VK_RIGHT) {
                    // A negative key state means Shift is held, which moves backwards. With three
                    // buttons, from 0 that gives (0 + 2) % 3 = 2.
                    box->focused = (box->focused + (ws.GetKeyState(VK_SHIFT) < 0 ? n - 1 : 1)) % n;
                } else if (wp == VK_LEFT) {
                    box->focused = (box->focused + n - 1) % n;
                } else if (wp == VK_UP || wp == VK_DOWN) {
                    box->ScrollTo(box->scroll + (wp == VK_UP ? -1 : 1) * box->line_h);
                } else if (wp == VK_PRIOR || wp == VK_NEXT) {
                    box->ScrollTo(box->scroll + (wp == VK_PRIOR ? -1 : 1) * box->view_h);
                } else if (wp == VK_HOME || wp == VK_END) {
                    box->ScrollTo(wp == VK_HOME ? 0 : box->MaxScroll());
                } else if (wp == 'Y' || wp == 'N') {
                    int want = wp == 'Y' ? IDYES : IDNO;
                    for (const auto& b : box->buttons)
                        if (b.first == want) finish(h, want);
                }
                // After finish the window is destroyed, so it is not invalidated.
                if (!box->done) ws.InvalidateRect(h, nullptr, false);
                return 0;
            }
            case WM_CLOSE:
                // The close box acts as Escape.
                if (int answer = box->CancelAnswer()) finish(h, answer);
                return 0;
            default:
                return ws.DefWindowProc(h, m, wp, lp);
        }
    };
    Hwnd hwnd = ws.CreateWindowEx(p);
    // Fails before the owner is disabled, so nothing needs to be undone.
    if (hwnd == 0) return 0;
    // The frame the window got tells how tall the client area may be; a longer text scrolls.
    Rect outer, client;
    ws.GetWindowRect(hwnd, &outer);
    ws.GetClientRect(hwnd, &client);
    const int frame_w = std::max(outer.Width() - client.Width(), 0);
    const int frame_h = std::max(outer.Height() - client.Height(), 0);
    // The second measure limits the height to the work area minus the frame. It can turn on
    // scrolling, which also widens the box by the bar.
    Measure(box.get(), info.work.Height() - frame_h);
    const int outer_w = box->width + frame_w, outer_h = box->height + frame_h;
    // The box is centred on the area and clamped into the work area. For an area spanning 0..1920
    // and a box 500 wide, x = 710. A box wider than the work area keeps its left edge at
    // work.left.
    const int x = std::clamp((area.left + area.right - outer_w) / 2, info.work.left,
                             std::max(info.work.right - outer_w, info.work.left));
    const int y = std::clamp((area.top + area.bottom - outer_h) / 2, info.work.top,
                             std::max(info.work.bottom - outer_h, info.work.top));
    ws.MoveWindow(hwnd, x, y, outer_w, outer_h, false);
    // Only an owner that was enabled is disabled and remembered, so finish re-enables just that
    // one.
    if (owner != 0 && ws.IsWindowEnabled(owner)) {
        ws.EnableWindow(owner, false);
        box->owner = owner;
    }
    ws.ShowWindow(hwnd, WindowSystem::SW_SHOW);
    ws.SetFocus(hwnd);
    // The loop also ends when the window is destroyed some other way.
    while (!box->done && ws.IsWindow(hwnd)) {
        Msg msg;
        // GetMessage returns false on a quit message. Posting it again lets the enclosing loop see
        // it as well.
        if (!ws.GetMessage(&msg)) {
            ws.PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
            break;
        }
        ws.DispatchMessage(msg);
    }
    finish(hwnd, box->result);  // a quit or a destroyed box: the owner comes back all the same
    return box->result;
}

}  // namespace platform
