// Window classes the layer draws itself in place of the system's native controls: the edit
// box ("EDIT"), the progress bar ("msctls_progress32"), the read-only rich text view
// ("RICHEDIT50W", fed with RTF) and the tooltip ("tooltips_class32"). A window created with
// one of these class names and no procedure of its own gets the stand-in's procedure.
#pragma once

#include <string>

#include "platform/ui/window_system.h"

namespace platform {

// Edit styles, messages and notifications.
enum : std::uint32_t {
    ES_CENTER = 0x0001,
    ES_RIGHT = 0x0002,
    ES_MULTILINE = 0x0004,
    ES_PASSWORD = 0x0020,
    ES_READONLY = 0x0800,
    ES_WANTRETURN = 0x1000,
};
enum : std::uint32_t {
    WM_GETTEXTLENGTH = 0x000E,
    WM_CUT = 0x0300,
    WM_COPY = 0x0301,
    WM_PASTE = 0x0302,
    EM_GETSEL = 0x00B0,
    EM_SETSEL = 0x00B1,
    EM_LIMITTEXT = 0x00C5,
    EM_SETREADONLY = 0x00CF,
    EN_CHANGE = 0x0300,
    PBM_SETRANGE = WM_USER + 1,
    PBM_SETPOS = WM_USER + 2,
    PBM_DELTAPOS = WM_USER + 3,
    PBM_SETRANGE32 = WM_USER + 6,
    PBM_GETPOS = WM_USER + 8,
    // Our own: loads RTF into a rich text view; lParam points to a std::string. Returns 1
    // when the text was RTF.
    EM_LOADRTF = WM_USER + 0x200,
    // Our own: the rich text view's vertical scroll offset in pixels.
    EM_GETSCROLLY = WM_USER + 0x201,
    // Our own: the colours of the rich text view's scroll bar; lParam points to a
    // ScrollBarColors (copied).
    EM_SETSCROLLBARCOLORS = WM_USER + 0x202,
    // The rich text view's paragraph format (lParam points to a ParaFormat, applied to the
    // whole text) and zoom (wParam / lParam; 0 / 0 for none; EM_GETZOOM writes both into the
    // ints that wParam and lParam point to).
    EM_SETPARAFORMAT = WM_USER + 71,
    EM_GETZOOM = WM_USER + 224,
    EM_SETZOOM = WM_USER + 225,
};

enum : std::uint32_t { PFM_STARTINDENT = 0x0001, PFM_RIGHTINDENT = 0x0002 };
// Indents in twips (1/1440 inch); `mask` says which of them are set.
struct ParaFormat {
    std::uint32_t mask = 0;
    int start_indent = 0;
    int right_indent = 0;
};

// The scroll bar of the rich text view, drawn as the toolkit draws its scroll bars: 0xRRGGBB
// for what lies behind the bar, the track and the buttons' face, and the outlines and pressed
// parts.
struct ScrollBarColors {
    std::uint32_t background = 0x000000;
    std::uint32_t face = 0xB0B0B0;
    std::uint32_t pressed = 0x3F3F3F;
};

// The font a stand-in draws its text in. WM_SETFONT: wParam points to one (copied by the
// control; null: the default), lParam non-zero redraws. WM_GETFONT returns a pointer to the
// control's own copy. The size is in device pixels, so a dialog's DPI reaches its controls
// with the font.
struct ControlFont {
    std::string family = "DejaVu Sans";
    int pixels = 12;
    bool bold = false;
};
enum : std::uint32_t { WM_GETFONT = 0x0031 };

// The stand-in procedure for a class name, or an empty one.
WndProc StandardWindowProc(const std::u16string& class_name);

// Shows a tooltip window with the text just below and right of a screen point, without
// taking activation; an empty text hides it.
void ShowTooltip(WindowSystem& ws, Hwnd tooltip, const std::u16string& text, Point screen);

// The colours of the self-drawn pop-ups (message boxes and pop-up menus), 0xRRGGBB each. The
// defaults are a light look; the toolkit gives its theme's colours before it shows one.
struct PopupPalette {
    std::uint32_t background = 0xF9F9F9;
    std::uint32_t border = 0x979797;
    std::uint32_t text = 0x000000;
    std::uint32_t disabled_text = 0xA0A0A0;
    std::uint32_t highlight = 0x91C9F7;
    std::uint32_t highlight_text = 0x000000;
    std::uint32_t separator = 0xD7D7D7;
    std::uint32_t button_face = 0xFCFCFC;
    std::uint32_t button_pressed = 0xCCD9F2;
    std::uint32_t focus = 0x0078D6;
};
void SetPopupPalette(const PopupPalette& palette);
PopupPalette GetPopupPalette();
// Sets a cairo source colour from 0xRRGGBB.
void SetRgb(cairo_t* cr, std::uint32_t rgb);

}  // namespace platform
