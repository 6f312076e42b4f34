#include "platform/ui/message_box.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/text/utf.h"
#include "platform/ui/control_text.h"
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

// The box's sizes in device pixels: truncate(units x scale + 0.5).
struct Metrics {
    explicit Metrics(float scale = 1.0f)
        : scale(scale),
          button_width(Px(kButtonWidth)),
          button_height(Px(kButtonHeight)),
          gap(Px(kGap)),
          margin(Px(kMargin)),
          icon(Px(kIcon)),
          max_text_width(Px(kMaxTextWidth)),
          text_size(Px(kTextSize)),
          glyph_size(Px(kGlyphSize)) {}
    int Px(int units) const {
        return static_cast<int>(static_cast<double>(static_cast<float>(units) * scale) + 0.5);
    }
    float scale;
    int button_width, button_height, gap, margin, icon, max_text_width, text_size, glyph_size;
};

struct Box {
    std::u16string text;
    unsigned flags = 0;
    std::vector<std::pair<int, std::u16string>> buttons;  // answer, caption
    int focused = 0;
    int pressed = -1;
    int result = 0;
    bool done = false;
    Metrics m;
    int text_w = 0, text_h = 0;
    int width = 0, height = 0;

    int CancelAnswer() const {
        for (const auto& b : buttons)
            if (b.first == IDCANCEL) return IDCANCEL;
        if (buttons.size() == 2 && buttons[1].first == IDNO) return IDNO;
        return buttons.size() == 1 ? buttons[0].first : 0;
    }
    Rect ButtonRect(std::size_t i) const {
        int n = static_cast<int>(buttons.size());
        int right = width - m.margin - (n - 1 - static_cast<int>(i)) * (m.button_width + m.gap);
        return {right - m.button_width, height - m.margin - m.button_height, right,
                height - m.margin};
    }
};

PangoLayout* TextLayout(cairo_t* cr, const std::u16string& text, int pixels, int width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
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

void Measure(Box* box) {
    const Metrics& m = box->m;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = TextLayout(cr, box->text, m.text_size, m.max_text_width);
    pango_layout_get_pixel_size(layout, &box->text_w, &box->text_h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    bool icon = (box->flags & 0xF0) != 0;
    int content_w = (icon ? m.icon + m.margin : 0) + box->text_w;
    int buttons_w = static_cast<int>(box->buttons.size()) * (m.button_width + m.gap) - m.gap;
    box->width = std::max(content_w, buttons_w) + 2 * m.margin;
    box->height =
        m.margin + std::max(box->text_h, icon ? m.icon : 0) + m.margin + m.button_height + m.margin;
}

void Paint(WindowSystem& ws, Hwnd hwnd, const Box& box) {
    PaintStruct ps;
    cairo_t* cr = ws.BeginPaint(hwnd, &ps);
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
        if (icon == MB_ICONERROR) r = 0.8, glyph = "\xC3\x97";
        if (icon == MB_ICONQUESTION) b = 0.7, glyph = "?";
        if (icon == MB_ICONWARNING) r = 0.85, g = 0.6, glyph = "!";
        if (icon == MB_ICONINFORMATION) b = 0.75, g = 0.35;
        cairo_arc(cr, x + m.icon / 2.0, m.margin + m.icon / 2.0, m.icon / 2.0, 0, 6.2832);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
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
    SetRgb(cr, palette.text);
    cairo_move_to(cr, x, m.margin);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        Rect r = box.ButtonRect(i);
        bool focused = static_cast<int>(i) == box.focused;
        bool pressed = static_cast<int>(i) == box.pressed;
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

int MessageBox(WindowSystem& ws, Hwnd owner, const std::u16string& text,
               const std::u16string& caption, unsigned flags) {
    auto box = std::make_shared<Box>();
    box->text = text;
    box->flags = flags;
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
    int def = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    box->focused = std::min(def, static_cast<int>(box->buttons.size()) - 1);
    box->m = Metrics(static_cast<float>(ws.ScreenDpi()) / 96.0f);
    Measure(box.get());

    // Centred on the owner, or on the owner's monitor work area.
    Rect area;
    MonitorInfo info;
    int monitor =
        owner ? ws.MonitorFromWindow(owner, WindowSystem::MONITOR_DEFAULTTONEAREST)
              : ws.MonitorFromPoint(ws.GetCursorPos(), WindowSystem::MONITOR_DEFAULTTONEAREST);
    if (owner == 0 || !ws.GetWindowRect(owner, &area)) {
        if (!ws.GetMonitorInfo(monitor, &info)) return 0;
        area = info.work;
    }
    CreateParams p;
    p.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    p.parent = owner;
    p.text = caption;
    p.rect = {(area.left + area.right - box->width) / 2, (area.top + area.bottom - box->height) / 2,
              0, 0};
    p.rect.right = p.rect.left + box->width;
    p.rect.bottom = p.rect.top + box->height;
    auto finish = [box, &ws](Hwnd h, int answer) {
        if (box->done) return;
        box->result = answer;
        box->done = true;
        ws.DestroyWindow(h);
    };
    p.proc = [box, &ws, finish](Hwnd h, std::uint32_t m, WParam wp, LParam lp) -> LResult {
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
                box->pressed = hit(lp);
                if (box->pressed >= 0) box->focused = box->pressed;
                ws.SetCapture(h);
                ws.InvalidateRect(h, nullptr, false);
                return 0;
            case WM_LBUTTONUP: {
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
                    box->focused = (box->focused + (ws.GetKeyState(VK_SHIFT) < 0 ? n - 1 : 1)) % n;
                } else if (wp == VK_LEFT) {
                    box->focused = (box->focused + n - 1) % n;
                } else if (wp == 'Y' || wp == 'N') {
                    int want = wp == 'Y' ? IDYES : IDNO;
                    for (const auto& b : box->buttons)
                        if (b.first == want) finish(h, want);
                }
                if (!box->done) ws.InvalidateRect(h, nullptr, false);
                return 0;
            }
            case WM_CLOSE:
                if (int answer = box->CancelAnswer()) finish(h, answer);
                return 0;
            default:
                return ws.DefWindowProc(h, m, wp, lp);
        }
    };
    Hwnd hwnd = ws.CreateWindowEx(p);
    if (hwnd == 0) return 0;
    bool owner_was_enabled = owner != 0 && ws.IsWindowEnabled(owner);
    if (owner_was_enabled) ws.EnableWindow(owner, false);
    ws.ShowWindow(hwnd, WindowSystem::SW_SHOW);
    ws.SetFocus(hwnd);
    while (!box->done && ws.IsWindow(hwnd)) {
        Msg msg;
        if (!ws.GetMessage(&msg)) {
            ws.PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
            break;
        }
        ws.DispatchMessage(msg);
    }
    if (ws.IsWindow(hwnd)) ws.DestroyWindow(hwnd);
    if (owner_was_enabled && ws.IsWindow(owner)) {
        ws.EnableWindow(owner, true);
        ws.SetActiveWindow(owner);
    }
    return box->result;
}

}  // namespace platform
