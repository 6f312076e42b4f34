#!/usr/bin/python3
"""Draws the program's own cursors and its application icon into resources/ui:
cursors/cursor_<id>.png (32 x 32) with their hot spots in cursors/hotspots.txt, and
icons/icon_101_<size>.png at 16, 32, 48 and 256 pixels.

Run by hand after changing a drawing (needs Debian's python3-cairo), like draw_ui_images.py;
the files are committed and embedded by toolkit/CMakeLists.txt, so the build never runs this.

    /usr/bin/python3 tools/ui_images/draw_cursors_icons.py [resources/ui folder]

The cursors are white shapes with a black outline, so that they read on light and dark
pictures alike; the pipettes are black with a white tube.
"""
import math
import os
import sys

import cairo

WHITE = (1.0, 1.0, 1.0)
BLACK = (0.0, 0.0, 0.0)
RED = (0.80, 0.0, 0.0)
FACE_RIM = (0.35, 0.20, 0.18)
OUTLINE = 1.5  # the cursors' black outline outside each white shape, in pixels

ICON_SIZES = (16, 32, 48, 256)


def new_image(width, height):
    """An empty image and a context with cairo's defaults (butt caps, mitred joins)."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return surface, cairo.Context(surface)


def outlined(cr, pieces):
    """Fills the union of the pieces (functions adding one closed path each) white with a
    black outline around the whole."""
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    for piece in pieces:
        piece(cr)
    cr.set_source_rgb(*BLACK)
    cr.set_line_width(2 * OUTLINE)
    cr.stroke()
    for piece in pieces:
        piece(cr)
    cr.set_source_rgb(*WHITE)
    cr.fill()


def pill(x, top, bottom, width):
    """A finger: a vertical bar with round ends, centred on x."""
    def add(cr):
        r = width / 2.0
        cr.new_sub_path()
        cr.arc(x, top + r, r, math.pi, 0)
        cr.arc(x, bottom - r, r, 0, math.pi)
        cr.close_path()
    return add


def palm(left, top, right, bottom, radius):
    """The palm: a box with round lower corners, narrowing towards the wrist."""
    def add(cr):
        cr.new_sub_path()
        cr.move_to(left, top)
        cr.line_to(right, top)
        cr.line_to(right, bottom - radius)
        cr.arc(right - radius, bottom - radius, radius, 0, math.pi / 2)
        cr.line_to(left + radius + 2, bottom)
        cr.arc(left + radius + 2, bottom - radius, radius, math.pi / 2, math.pi)
        cr.close_path()
    return add


def thumb(x0, y0, x1, y1, width):
    """The thumb: a bar with round ends from (x0, y0) to (x1, y1)."""
    def add(cr):
        angle = math.atan2(y1 - y0, x1 - x0)
        r = width / 2.0
        cr.new_sub_path()
        cr.arc(x1, y1, r, angle - math.pi / 2, angle + math.pi / 2)
        cr.arc(x0, y0, r, angle + math.pi / 2, angle + 3 * math.pi / 2)
        cr.close_path()
    return add


def hand(cr, finger_tops, index_top=None):
    """A right hand seen from the back: four fingers (their tops given, left to right), the
    palm, the thumb on the left; with index_top, the first finger raised to point."""
    xs = (10.5, 15.0, 19.5, 24.0)
    pieces = []
    for i, (x, top) in enumerate(zip(xs, finger_tops)):
        if i == 0 and index_top is not None:
            top = index_top
        pieces.append(pill(x, top, 20, 4.2))
    pieces.append(palm(8.4, 15, 26.1, 29, 5))
    pieces.append(thumb(4.5, 17, 9.5, 24.5, 4.2))
    outlined(cr, pieces)
    # the gaps between the fingers, down to the knuckles
    cr.set_source_rgb(*BLACK)
    cr.set_line_width(1.0)
    for i in range(1, 4):
        x = (xs[i - 1] + xs[i]) / 2
        top = max(finger_tops[i - 1] if not (i == 1 and index_top is not None) else index_top,
                  finger_tops[i]) + 2.5
        if top < 17:
            cr.move_to(x, top)
            cr.line_to(x, 17)
            cr.stroke()


def cursor_link(cr):
    hand(cr, (14, 11, 11.5, 12.5), index_top=2.5)


def cursor_open_hand(cr):
    hand(cr, (5.5, 4, 4.5, 6.5))


def cursor_grabbing_hand(cr):
    hand(cr, (11.5, 11, 11.5, 12.5))


def cursor_crosshair(cr):
    """White bars 3 pixels wide, a black line 1 pixel wide along each."""
    cr.set_source_rgb(*WHITE)
    cr.rectangle(14.5, 2, 3, 28)
    cr.rectangle(2, 14.5, 28, 3)
    cr.fill()
    cr.set_source_rgb(*BLACK)
    cr.rectangle(16, 2, 1, 28)
    cr.rectangle(2, 16, 28, 1)
    cr.fill()


def magnifier(cr, sign):
    """A white lens round the hot spot (12, 12) with a black rim and handle; sign: None, "+" or
    "-"."""
    cr.move_to(18, 18)
    cr.line_to(28, 28)
    cr.set_line_width(5)
    cr.stroke()
    cr.arc(12, 12, 9, 0, 2 * math.pi)
    cr.set_source_rgb(*WHITE)
    cr.fill_preserve()
    cr.set_source_rgb(*BLACK)
    cr.set_line_width(2)
    cr.stroke()
    if sign:
        cr.rectangle(7.5, 11, 9, 2)
        if sign == "+":
            cr.rectangle(11, 7.5, 2, 9)
        cr.fill()


def double_arrow(cr, vertical):
    """A two-headed arrow through the centre, horizontal or vertical: white, outlined black."""
    points = [(2, 16), (9, 9), (9, 13), (23, 13), (23, 9), (30, 16), (23, 23), (23, 19), (9, 19),
              (9, 23)]
    if vertical:
        points = [(y, x) for x, y in points]
    cr.move_to(*points[0])
    for point in points[1:]:
        cr.line_to(*point)
    cr.close_path()
    cr.set_source_rgb(*WHITE)
    cr.fill_preserve()
    cr.set_source_rgb(*BLACK)
    cr.set_line_width(1.5)
    cr.stroke()


def pipette(cr):
    """A pipette pointing down-left, its tip on the hot spot (2, 30)."""
    cr.save()
    cr.translate(2.5, 29.5)
    cr.rotate(math.radians(-45))
    # tube: white with a black outline, from the tip up to the collar
    cr.move_to(1, 0)
    cr.line_to(15, 0)
    cr.set_source_rgb(*BLACK)
    cr.set_line_width(5.5)
    cr.stroke()
    cr.move_to(1.5, 0)
    cr.line_to(15, 0)
    cr.set_source_rgb(*WHITE)
    cr.set_line_width(2.5)
    cr.stroke()
    # collar and bulb, black
    cr.set_source_rgb(*BLACK)
    cr.rectangle(14, -5, 3, 10)
    cr.fill()
    cr.move_to(17, -3.5)
    cr.line_to(24, -3.5)
    cr.arc(24, 0, 3.5, -math.pi / 2, math.pi / 2)
    cr.line_to(17, 3.5)
    cr.close_path()
    cr.fill()
    cr.restore()


def cursor_picker(cr):
    pipette(cr)


def cursor_picker_add(cr):
    pipette(cr)
    # a black plus on a white one a pixel larger
    for colour, width, inset in ((WHITE, 4.0, 0), (BLACK, 2.0, 1)):
        cr.set_source_rgb(*colour)
        cr.set_line_width(width)
        cr.move_to(19 + inset, 22)
        cr.line_to(30 - inset, 22)
        cr.move_to(24.5, 16.5 + inset)
        cr.line_to(24.5, 27.5 - inset)
        cr.stroke()


def cursor_picker_blocked(cr):
    pipette(cr)
    cx, cy, r = 24.5, 23.5, 5.5
    cr.arc(cx, cy, r, 0, 2 * math.pi)
    cr.set_source_rgb(*WHITE)
    cr.fill_preserve()
    cr.set_source_rgb(*RED)
    cr.set_line_width(2.0)
    cr.stroke()
    d = r * math.sqrt(0.5)
    cr.move_to(cx - d, cy + d)
    cr.line_to(cx + d, cy - d)
    cr.stroke()


# cursor id: (what it shows, hot spot x, hot spot y, drawing)
CURSORS = {
    128: ("link: a hand pointing up", 14, 3, cursor_link),
    129: ("open hand (also move)", 16, 16, cursor_open_hand),
    130: ("grabbing hand", 16, 16, cursor_grabbing_hand),
    132: ("crosshair", 16, 16, cursor_crosshair),
    133: ("zoom in", 12, 12, lambda cr: magnifier(cr, "+")),
    134: ("zoom out", 12, 12, lambda cr: magnifier(cr, "-")),
    136: ("magnifier", 12, 12, lambda cr: magnifier(cr, None)),
    137: ("horizontal resize", 16, 16, lambda cr: double_arrow(cr, False)),
    138: ("vertical resize", 16, 16, lambda cr: double_arrow(cr, True)),
    139: ("colour picker", 2, 30, cursor_picker),
    140: ("picker add", 2, 30, cursor_picker_add),
    141: ("picker blocked", 2, 30, cursor_picker_blocked),
}


def icon(size):
    """The application icon: a smiling skin-toned face with a dark rim and a highlight, drawn
    in a 24-unit box whatever the pixel size."""
    surface, cr = new_image(size, size)
    cr.scale(size / 24.0, size / 24.0)
    skin = cairo.LinearGradient(0, 0, 0, 24)
    skin.add_color_stop_rgb(0, 0.98, 0.82, 0.72)
    skin.add_color_stop_rgb(1, 0.80, 0.52, 0.42)
    cr.arc(12, 12, 10.5, 0, 2 * math.pi)
    cr.set_source(skin)
    cr.fill_preserve()
    cr.set_source_rgb(*FACE_RIM)
    cr.set_line_width(1.0)
    cr.stroke()
    cr.arc(8.5, 7.5, 3.5, 0, 2 * math.pi)
    cr.set_source_rgba(1.0, 1.0, 1.0, 0.55)
    cr.fill()
    cr.set_line_cap(cairo.LINE_CAP_BUTT)
    cr.arc(12, 12.5, 6, math.radians(30), math.radians(150))
    cr.set_source_rgb(*FACE_RIM)
    cr.set_line_width(1.1)
    cr.stroke()
    return surface


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources",
                                                                  "ui")
    cursors = os.path.join(folder, "cursors")
    icons = os.path.join(folder, "icons")
    os.makedirs(cursors, exist_ok=True)
    os.makedirs(icons, exist_ok=True)
    with open(os.path.join(cursors, "hotspots.txt"), "w") as spots:
        spots.write("# cursor id, hot spot x, hot spot y (pixels of the 32 x 32 image)\n")
        for cursor_id, (_, x, y, draw) in sorted(CURSORS.items()):
            surface, cr = new_image(32, 32)
            draw(cr)
            surface.write_to_png(os.path.join(cursors, "cursor_%d.png" % cursor_id))
            spots.write("%d %d %d\n" % (cursor_id, x, y))
    for size in ICON_SIZES:
        icon(size).write_to_png(os.path.join(icons, "icon_101_%d.png" % size))
    print("wrote %d cursors and %d icons to %s" % (len(CURSORS), len(ICON_SIZES),
                                                  os.path.normpath(folder)))


if __name__ == "__main__":
    main()
