#!/usr/bin/python3
"""Draws the toolkit's images by resource id into resources/ui/images: png_<id>.png for the
"PNG" resources and bitmap_<id>.png for the bitmap resources (stored as PNG too).

Run by hand after changing a drawing (needs Debian's python3-cairo); the PNGs are committed and
embedded by toolkit/CMakeLists.txt, so the build never runs this script.

    /usr/bin/python3 tools/ui_images/draw_ui_images.py [output folder]

Glyph colours by id family: 10xxx (and 2108) are drawn light for the dark "Black" theme, 11xxx
(and 2208) dark for the light "Silver" theme, 20xxx are the grey disabled forms; images used in
both themes (10008 to 10017, 10055) are light with a dark rim so they read on either face.
"""
import math
import os
import sys

import cairo

LIGHT = (0.906, 0.906, 0.906)  # the Black theme's text grey
DARK = (0.10, 0.10, 0.10)  # the Silver theme's text (near black)
DISABLED = (0.50, 0.50, 0.50)
RIM = (0.16, 0.16, 0.16)
RED = (0.80, 0.20, 0.18)
AMBER = (0.93, 0.68, 0.16)
BLUE = (0.22, 0.47, 0.80)
WHITE = (1.0, 1.0, 1.0)
BLACK = (0.0, 0.0, 0.0)


def new_image(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(surface)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    return surface, cr


def unit(cr, size):
    """Draw in a 24-unit box whatever the pixel size."""
    cr.scale(size / 24.0, size / 24.0)


def stroke(cr, colour, width, rim=False):
    """Strokes the current path; with rim, a dark outline under it first."""
    if rim:
        cr.set_source_rgb(*RIM)
        cr.set_line_width(width + 2.0)
        cr.stroke_preserve()
    cr.set_source_rgb(*colour)
    cr.set_line_width(width)
    cr.stroke()


def fill(cr, colour, rim=False):
    if rim:
        cr.set_source_rgb(*RIM)
        cr.set_line_width(2.0)
        cr.stroke_preserve()
    cr.set_source_rgb(*colour)
    cr.fill()


def polyline(cr, points):
    cr.move_to(*points[0])
    for p in points[1:]:
        cr.line_to(*p)


# ---- glyphs, in a 24 x 24 unit box ----


def glyph_check(cr, colour, rim=False):
    polyline(cr, [(5, 12.5), (10, 17.5), (19.5, 6.5)])
    stroke(cr, colour, 3.0, rim)


def glyph_arrow_turn(cr, colour, mirrored, rim=False):
    """Undo (a curved arrow turning back to the left) or, mirrored, redo."""
    cr.save()
    if mirrored:
        cr.translate(24, 0)
        cr.scale(-1, 1)
    cr.new_path()
    cr.arc_negative(13, 14, 6.5, math.radians(90), math.radians(-90))
    cr.move_to(13, 20.5)
    cr.line_to(9, 20.5)
    stroke(cr, colour, 2.4, rim)
    cr.new_path()
    polyline(cr, [(9.5, 3.5), (5.5, 7.5), (9.5, 11.5)])
    cr.new_sub_path()
    polyline(cr, [(5.5, 7.5), (13, 7.5)])
    stroke(cr, colour, 2.4, rim)
    cr.restore()


def glyph_drop_arrow(cr, colour):
    cr.move_to(6, 9)
    cr.line_to(18, 9)
    cr.line_to(12, 16)
    cr.close_path()
    fill(cr, colour)


def glyph_pipette(cr, colour, rim, plus):
    """A colour pipette pointing down-left; with plus, a small plus sign (expand)."""
    cr.save()
    cr.translate(12, 12)
    cr.rotate(math.radians(45))
    # bulb
    cr.new_path()
    cr.rectangle(-3.2, -11, 6.4, 5.5)
    fill(cr, colour, rim)
    # collar
    cr.new_path()
    cr.rectangle(-4.6, -5.5, 9.2, 2.2)
    fill(cr, colour, rim)
    # tube
    cr.new_path()
    polyline(cr, [(0, -3), (0, 9)])
    stroke(cr, colour, 2.6, rim)
    cr.restore()
    if plus:
        cr.new_path()
        polyline(cr, [(16, 16), (22, 16)])
        cr.new_sub_path()
        polyline(cr, [(19, 13), (19, 19)])
        stroke(cr, colour, 2.0, rim)


def glyph_view_full(cr, colour, rim):
    cr.rectangle(4, 5, 16, 14)
    stroke(cr, colour, 2.0, rim)


def glyph_view_split(cr, colour, rim, vertical):
    cr.rectangle(4, 5, 16, 14)
    if vertical:
        cr.move_to(12, 5)
        cr.line_to(12, 19)
    else:
        cr.move_to(4, 12)
        cr.line_to(20, 12)
    stroke(cr, colour, 2.0, rim)


def glyph_placeholder(cr, colour, rim):
    """A plain rounded square with a dot, for images no screen uses."""
    r = 3
    x0, y0, x1, y1 = 5, 5, 19, 19
    cr.new_sub_path()
    cr.arc(x1 - r, y0 + r, r, -math.pi / 2, 0)
    cr.arc(x1 - r, y1 - r, r, 0, math.pi / 2)
    cr.arc(x0 + r, y1 - r, r, math.pi / 2, math.pi)
    cr.arc(x0 + r, y0 + r, r, math.pi, 1.5 * math.pi)
    cr.close_path()
    stroke(cr, colour, 2.0, rim)
    cr.new_path()
    cr.arc(12, 12, 2.2, 0, 2 * math.pi)
    fill(cr, colour, rim)


def glyph_save(cr, colour):
    """An arrow down into a tray."""
    polyline(cr, [(12, 3.5), (12, 14)])
    cr.new_sub_path()
    polyline(cr, [(7.5, 9.5), (12, 14), (16.5, 9.5)])
    stroke(cr, colour, 2.4)
    polyline(cr, [(4.5, 14.5), (4.5, 19.5), (19.5, 19.5), (19.5, 14.5)])
    stroke(cr, colour, 2.4)


def glyph_presets(cr, colour):
    """A list: three bullets and lines."""
    for y in (6.5, 12, 17.5):
        cr.new_path()
        cr.arc(5.5, y, 1.7, 0, 2 * math.pi)
        fill(cr, colour)
        polyline(cr, [(10, y), (19.5, y)])
        stroke(cr, colour, 2.4)


def glyph_step(cr, colour, forward):
    """Previous / next: a chevron."""
    if forward:
        polyline(cr, [(9, 5), (16, 12), (9, 19)])
    else:
        polyline(cr, [(15, 5), (8, 12), (15, 19)])
    stroke(cr, colour, 3.0)


def icon_error(cr, rim):
    cr.arc(12, 12, 10, 0, 2 * math.pi)
    cr.set_source_rgb(*RED)
    cr.fill_preserve()
    stroke(cr, rim, 1.0)
    polyline(cr, [(8, 8), (16, 16)])
    cr.new_sub_path()
    polyline(cr, [(16, 8), (8, 16)])
    stroke(cr, WHITE, 2.6)


def icon_warning(cr, rim):
    polyline(cr, [(12, 2.5), (22, 20.5), (2, 20.5)])
    cr.close_path()
    cr.set_source_rgb(*AMBER)
    cr.fill_preserve()
    stroke(cr, rim, 1.0)
    polyline(cr, [(12, 8.5), (12, 14)])
    stroke(cr, BLACK, 2.4)
    cr.arc(12, 17.5, 1.3, 0, 2 * math.pi)
    cr.set_source_rgb(*BLACK)
    cr.fill()


def icon_info(cr, rim):
    cr.arc(12, 12, 10, 0, 2 * math.pi)
    cr.set_source_rgb(*BLUE)
    cr.fill_preserve()
    stroke(cr, rim, 1.0)
    polyline(cr, [(12, 10.5), (12, 17)])
    stroke(cr, WHITE, 2.6)
    cr.arc(12, 7, 1.5, 0, 2 * math.pi)
    cr.set_source_rgb(*WHITE)
    cr.fill()


# ---- images ----


def square(size, draw):
    surface, cr = new_image(size, size)
    unit(cr, size)
    draw(cr)
    return surface


def logo(width, height, colour, accent):
    """The product name as a word mark, with a thin accent line under it."""
    surface, cr = new_image(width, height)
    text = "Silkenshade 4"
    cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    size = height * 0.62
    cr.set_font_size(size)
    ext = cr.text_extents(text)
    scale = min(1.0, (width - 4) / ext.x_advance)
    cr.set_font_size(size * scale)
    ext = cr.text_extents(text)
    x = (width - ext.x_advance) / 2
    baseline = height * 0.72
    cr.move_to(x, baseline)
    cr.set_source_rgb(*colour)
    cr.show_text(text)
    line_y = min(height - 1.5, baseline + height * 0.14)
    cr.set_source_rgb(*accent)
    cr.set_line_width(max(1.0, height / 30.0))
    cr.move_to(x, line_y)
    cr.line_to(x + ext.x_advance, line_y)
    cr.stroke()
    return surface


def picture(width, height):
    """A neutral stand-in picture: a soft grey backdrop with a portrait silhouette."""
    surface, cr = new_image(width, height)
    g = cairo.LinearGradient(0, 0, 0, height)
    g.add_color_stop_rgb(0, 0.42, 0.44, 0.47)
    g.add_color_stop_rgb(1, 0.18, 0.19, 0.21)
    cr.set_source(g)
    cr.paint()
    cx = width / 2
    r = height * 0.17
    head_y = height * 0.40
    cr.arc(cx, head_y, r, 0, 2 * math.pi)
    cr.set_source_rgb(0.72, 0.66, 0.60)
    cr.fill()
    cr.move_to(cx - 2.6 * r, height)
    cr.curve_to(cx - 2.4 * r, head_y + 1.6 * r, cx - 1.2 * r, head_y + 1.3 * r, cx, head_y + 1.3 * r)
    cr.curve_to(cx + 1.2 * r, head_y + 1.3 * r, cx + 2.4 * r, head_y + 1.6 * r, cx + 2.6 * r, height)
    cr.close_path()
    cr.set_source_rgb(0.30, 0.32, 0.36)
    cr.fill()
    return surface


def images():
    """id -> cairo surface, for every PNG id the toolkit and its dialogs draw."""
    out = {}
    themed = {0: LIGHT, 1: DARK}  # Black, Silver
    for theme, colour in themed.items():
        base = 10000 + 1000 * theme
        rim = LIGHT if theme == 0 else DARK
        out[2108 + 100 * theme] = square(48, lambda cr, rim=rim: icon_error(cr, rim))
        out[base + 23] = square(48, lambda cr, rim=rim: icon_warning(cr, rim))
        out[base + 3] = square(48, lambda cr, rim=rim: icon_info(cr, rim))
        out[base + 1] = logo(175, 20, colour, DISABLED)
        out[base + 2] = logo(292, 60, colour, DISABLED)
        out[base + 4] = square(18, lambda cr, c=colour: glyph_check(cr, c))
        out[base + 5] = square(18, lambda cr, c=colour: glyph_arrow_turn(cr, c, False))
        out[base + 6] = square(18, lambda cr, c=colour: glyph_arrow_turn(cr, c, True))
        out[base + 7] = square(18, lambda cr, c=colour: glyph_drop_arrow(cr, c))
        out[base + 18] = square(24, lambda cr, c=colour: glyph_save(cr, c))
        out[base + 20] = square(18, lambda cr, c=colour: glyph_presets(cr, c))
        out[base + 24] = square(24, lambda cr, c=colour: glyph_step(cr, c, False))
        out[base + 25] = square(24, lambda cr, c=colour: glyph_step(cr, c, True))
    # Pipettes: 10008/10009 on any face (light with a dark rim), 11008/11009 on the dark face of a
    # checked button in the Silver theme.
    out[10008] = square(24, lambda cr: glyph_pipette(cr, LIGHT, True, False))
    out[10009] = square(24, lambda cr: glyph_pipette(cr, LIGHT, True, True))
    out[11008] = square(24, lambda cr: glyph_pipette(cr, LIGHT, False, False))
    out[11009] = square(24, lambda cr: glyph_pipette(cr, LIGHT, False, True))
    # Preview view modes, the same in both themes.
    out[10010] = square(24, lambda cr: glyph_view_full(cr, LIGHT, True))
    out[10011] = square(24, lambda cr: glyph_view_split(cr, LIGHT, True, True))
    out[10012] = square(24, lambda cr: glyph_view_split(cr, LIGHT, True, False))
    for image_id in (10014, 10015, 10016, 10017):
        out[image_id] = square(24, lambda cr: glyph_placeholder(cr, LIGHT, True))
    out[10055] = picture(500, 380)
    # Disabled forms and the matte check marks.
    out[20004] = square(18, lambda cr: glyph_check(cr, DISABLED))
    out[20005] = square(18, lambda cr: glyph_arrow_turn(cr, DISABLED, False))
    out[20006] = square(18, lambda cr: glyph_arrow_turn(cr, DISABLED, True))
    out[20007] = square(18, lambda cr: glyph_drop_arrow(cr, DISABLED))
    out[20008] = square(24, lambda cr: glyph_pipette(cr, DISABLED, False, False))
    out[20009] = square(24, lambda cr: glyph_pipette(cr, DISABLED, False, True))
    out[20024] = square(24, lambda cr: glyph_step(cr, DISABLED, False))
    out[20025] = square(24, lambda cr: glyph_step(cr, DISABLED, True))
    out[30004] = square(18, lambda cr: glyph_check(cr, WHITE))  # on the black matte button
    out[31004] = square(18, lambda cr: glyph_check(cr, BLACK))  # on the white matte button
    return out


def glyph_magnifier(cr, colour, plus):
    """Zoom in (plus) or out: a lens with a handle and a sign."""
    cr.scale(24 / 28.0, 24 / 28.0)  # drawn on a 28-unit grid
    cr.arc(11.5, 11.5, 7, 0, 2 * math.pi)
    stroke(cr, colour, 2.4)
    polyline(cr, [(16.7, 16.7), (23.5, 23.5)])
    stroke(cr, colour, 3.6)
    polyline(cr, [(8, 11.5), (15, 11.5)])
    if plus:
        cr.new_sub_path()
        polyline(cr, [(11.5, 8), (11.5, 15)])
    stroke(cr, colour, 2.2)


def glyph_bracketing(cr):
    """A series of three stacked preview frames."""
    cr.scale(24 / 42.0, 24 / 42.0)  # drawn on a 42-unit grid
    for i, shade in enumerate((0.45, 0.62, 0.80)):
        x = 4 + 7 * i
        y = 20 - 7 * i
        cr.rectangle(x + 0.5, y + 0.5, 20, 17)
        cr.set_source_rgb(shade, shade, shade)
        cr.fill_preserve()
        stroke(cr, RIM, 1.0)


# Bitmap ids no screen of this program shows; each gets a neutral placeholder.
PLACEHOLDER_BITMAPS = ([200, 201] + list(range(400, 430)) + [454] + list(range(456, 461)) +
                       [464] + list(range(466, 473)) + list(range(500, 507)) + [510, 511, 601, 602] +
                       list(range(611, 617)) + [2001, 2002, 2003, 2007, 2008] +
                       list(range(2011, 2019)) + list(range(2020, 2026)) +
                       [2121, 2122, 2131, 2132, 2201, 2202, 10601, 10602, 30001, 30002,
                        31001, 31002])


def bitmaps():
    """id -> cairo surface, for the bitmap resources."""
    out = {}
    for image_id in (202, 10202):  # the bracketing dialog's picture, neutral for both themes
        out[image_id] = square(42, glyph_bracketing)
    out[203] = logo(150, 30, LIGHT, DISABLED)  # the about dialog's logo, Black theme
    out[10203] = logo(150, 30, DARK, DISABLED)  # Silver theme
    # Zoom buttons: on a white face in both themes.
    for image_id, plus in ((2206, True), (2207, False)):
        out[image_id] = square(28, lambda cr, plus=plus: glyph_magnifier(cr, DARK, plus))
    for image_id in PLACEHOLDER_BITMAPS:
        out[image_id] = square(16, lambda cr: glyph_placeholder(cr, LIGHT, True))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources",
                                                                  "ui", "images")
    os.makedirs(folder, exist_ok=True)
    written = 0
    for prefix, table in (("png", images()), ("bitmap", bitmaps())):
        for image_id, surface in sorted(table.items()):
            surface.write_to_png(os.path.join(folder, "%s_%d.png" % (prefix, image_id)))
            written += 1
    print("wrote %d images to %s" % (written, os.path.normpath(folder)))


if __name__ == "__main__":
    main()
