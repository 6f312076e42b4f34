#pragma once
// How far a text stays from the outline around it, as a screenshot shows it.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "platform/ui/types.h"

namespace toolkit_test {

// The clear pixels between the outline of a field or button and the text in it. `area` is a
// rectangle of the RGB24 capture that holds the control and little else; its rows from 35 % to
// 65 % of its height, where capitals stand, are read: on each, from the left edge (or the right)
// inwards, the pixels of the outside, then the outline, then the face, counted until the first
// pixel of text. An outline run wider than `outline` pixels has text joined to it: no clear
// pixel. The smallest count over the rows that reach text before the middle of the area; -1
// when none does. The outside's colour is read at the area's corner, the face's is the
// commonest colour of those rows.
inline int TextClearance(cairo_surface_t* shot, const Rect& area, bool from_right, int outline) {
    cairo_surface_flush(shot);
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) *
                                                                  stride +
                                                       static_cast<std::ptrdiff_t>(x) * 4) &
               0xFFFFFFu;
    };
    auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                         static_cast<int>((b >> shift) & 0xFF)) > 10)
                return false;
        return true;
    };
    const int top = area.top + area.Height() * 7 / 20, bottom = area.top + area.Height() * 13 / 20;
    std::map<std::uint32_t, int> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = area.left; x < area.right; ++x) ++counts[at(x, y)];
    std::uint32_t face = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) most = n, face = colour;
    const std::uint32_t outside = at(area.left, area.top);
    const int middle = (area.left + area.right) / 2;
    const int step = from_right ? -1 : 1;
    int least = -1;
    for (int y = top; y < bottom; ++y) {
        int x = from_right ? area.right - 1 : area.left;
        auto inside = [&] { return from_right ? x > middle : x < middle; };
        while (inside() && near(at(x, y), outside)) x += step;
        int line = 0, clear = 0;
        while (inside() && !near(at(x, y), face)) x += step, ++line;
        while (inside() && near(at(x, y), face)) x += step, ++clear;
        if (!inside()) continue;  // no text on this row
        if (line > outline) clear = 0;
        least = least < 0 ? clear : std::min(least, clear);
    }
    return least;
}

}  // namespace toolkit_test
