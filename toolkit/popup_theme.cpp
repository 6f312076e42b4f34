/*
 * Builds the pop-up palette from the stored theme preferences as a control would draw them. A
 * throwaway drawing context supplies the dialog background and text colours, and the other entries
 * are blends of those two.
 */
#include "toolkit/popup_theme.h"

#include <cairo.h>

#include "platform/ui/standard_controls.h"
#include "toolkit/draw/win_control_dc.h"
#include "toolkit/toolkit_sources.h"

void ApplyThemeToPopups(CGenericControl* context) {
    // A 1 x 1 surface is enough because nothing is drawn; the context exists only so the colour
    // queries have a drawing object.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    {
        // The inner scope destroys the drawing object before its cairo context and surface are
        // freed below.
        WinControlDC draw(context, cr);
        const sk::ThemePreferences theme = sk::ReadThemePreferenceSource();
        draw.SetTheme(theme.theme);
        draw.SetBrightness(theme.brightness);
        const COLORREF background = draw.GetDialogBackgroundColor();
        const COLORREF text = draw.GetTextColor();
        platform::PopupPalette p;
        p.background = ControlDraw::ToRgb(background);
        p.text = ControlDraw::ToRgb(text);
        p.disabled_text = ControlDraw::ToRgb(draw.GetDisabledTextColor());
        // The fraction sets how much each shade leans between text and background.
        p.border = ControlDraw::ToRgb(ControlDraw::BlendColors(text, background, 0.35f));
        p.separator = ControlDraw::ToRgb(ControlDraw::BlendColors(text, background, 0.2f));
        p.highlight = ControlDraw::ToRgb(ControlDraw::BlendColors(text, background, 0.25f));
        p.highlight_text = ControlDraw::ToRgb(text);
        p.button_face = ControlDraw::ToRgb(ControlDraw::BlendColors(text, background, 0.1f));
        p.button_pressed = ControlDraw::ToRgb(ControlDraw::BlendColors(text, background, 0.3f));
        p.focus = ControlDraw::ToRgb(text);
        platform::SetPopupPalette(p);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
