#include "platform/ui/standard_controls.h"

#include <mutex>

#include "platform/ui/control_text.h"

namespace platform {

WndProc StandardWindowProc(const std::u16string& class_name) {
    if (class_name == u"EDIT") return EditWindowProc();
    if (class_name == u"msctls_progress32") return ProgressWindowProc();
    if (class_name == u"RICHEDIT50W") return RichTextWindowProc();
    if (class_name == u"tooltips_class32") return TooltipWindowProc();
    return {};
}

namespace {
// Every set and get copies the whole palette under this mutex, so a reader on another thread never
// sees one half-written.
std::mutex g_paletteMutex;
PopupPalette g_palette;
}  // namespace

void SetPopupPalette(const PopupPalette& palette) {
    std::lock_guard lock(g_paletteMutex);
    g_palette = palette;
}

PopupPalette GetPopupPalette() {
    std::lock_guard lock(g_paletteMutex);
    return g_palette;
}

// Splits 0xRRGGBB into 0..255 channels for the three-int overload; 0x91C9F7 gives 145, 201, 247.
void SetRgb(cairo_t* cr, std::uint32_t rgb) {
    SetRgb(cr, static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
           static_cast<int>(rgb & 0xFF));
}

}  // namespace platform
