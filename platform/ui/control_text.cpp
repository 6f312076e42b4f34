/*
 * Helpers shared by the control window procedures: setting a cairo colour from 0–255 channels,
 * building Pango layouts from a control's font and UTF-16 text, and measuring text on a throwaway
 * surface. They also convert between the UTF-16 indices the controls keep and the UTF-8 byte
 * offsets Pango uses, send WM_COMMAND notifications to the parent, and answer WM_SETFONT and
 * WM_GETFONT. A layout from MakeLayout belongs to the caller, who must unreference it.
 */
#include "platform/ui/control_text.h"

#include <algorithm>

#include "platform/text/utf.h"

namespace platform {

void SetRgb(cairo_t* cr, int r, int g, int b) {
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

PangoLayout* MakeLayout(cairo_t* cr, const std::u16string& text, const ControlFont& font) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    // A pixel size of zero or less is raised to one. Pango takes the size in PANGO_SCALE units.
    pango_font_description_set_absolute_size(desc, std::max(font.pixels, 1) * PANGO_SCALE);
    if (font.bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    std::string utf8 = Utf16ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

void MeasureLayout(const std::u16string& text, const ControlFont& font, int wrap_width, int* w,
                   int* h) {
    // A 1×1 surface gives the layout a cairo context to measure against; nothing is drawn on it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = MakeLayout(cr, text, font);
    if (wrap_width > 0) {
        pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_get_pixel_size(layout, w, h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// Byte offset in UTF-8 of a UTF-16 index, and back.
int Utf8Offset(const std::u16string& text, std::size_t index) {
    // The index is clamped to the text's length. For example, for u"éa" index 1 gives 2, because é
    // takes two bytes.
    return static_cast<int>(Utf16ToUtf8(text.substr(0, std::min(index, text.size()))).size());
}
std::size_t Utf16Index(const std::u16string& text, int utf8_offset) {
    std::string utf8 = Utf16ToUtf8(text);
    // The offset is clamped to [0, byte length] and the UTF-8 is cut there; the UTF-16 length of
    // that prefix is the index.
    utf8.resize(
        static_cast<std::size_t>(std::clamp(utf8_offset, 0, static_cast<int>(utf8.size()))));
    return Utf8ToUtf16(utf8).size();
}

void NotifyParent(WindowSystem& ws, Hwnd hwnd, std::uint32_t code) {
    Hwnd parent = ws.GetParent(hwnd);
    if (parent == 0) return;
    // The high word carries the notification code and the low word the control id. For example,
    // code 1 and id 5 give 0x00010005.
    WParam wp =
        (static_cast<WParam>(code) << 16) | static_cast<WParam>(ws.GetDlgCtrlId(hwnd) & 0xFFFF);
    ws.SendMessage(parent, WM_COMMAND, wp, static_cast<LParam>(hwnd));
}

bool HandleFontMessage(ControlFont& font, Hwnd hwnd, std::uint32_t m, WParam wp, LParam lp,
                       LResult* result) {
    // WM_GETFONT answers with the address of the control's own font, which stays valid only as
    // long as that font object.
    if (m == WM_GETFONT) {
        *result = reinterpret_cast<LResult>(&font);
        return true;
    }
    if (m != WM_SETFONT) return false;
    const auto* given = reinterpret_cast<const ControlFont*>(wp);
    // A null wParam resets to a default-constructed font; otherwise the given font is copied into
    // the control's.
    font = given != nullptr ? *given : ControlFont{};
    // A nonzero lParam repaints the whole control.
    if (lp != 0)
        if (WindowSystem* ws = WindowSystem::Current()) ws->InvalidateRect(hwnd, nullptr, true);
    *result = 0;
    return true;
}

}  // namespace platform
