// Colour conversions of the enhancement kernels over a run of pixels, vectorised for the
// processor the program runs on (chosen at run time) with the scalar arithmetic's order and
// rounding, so every target gives the same values: the fixed-point hue/saturation/lightness
// and its inverse, and the 8-bit luma round trip of the sharpen/soften step.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sk {

// For i < n: the colour of hue h[i] (65536 steps), saturation s[i] and lightness l[i]
// (0..65535), each channel as a fraction 0..1 in double precision, times 65535 and truncated.
void HslRowToRgb(const int32_t* h, const int32_t* s, const int32_t* l, int32_t n, int32_t* r,
                 int32_t* g, int32_t* b);

struct Hsl {
    int32_t h, s, l;
};

// Fixed-point HSL of 16-bit channels: hue on 65536 steps, saturation and lightness 0..65535.
inline Hsl RgbToHsl(int32_t r, int32_t g, int32_t b) {
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int32_t l = (mx + mn) >> 1, d = mx - mn;
    int32_t s = 0, h = 0;
    if (l != 0 && d != 0) s = l >= 32768 ? (d << 15) / (65535 - l) : (d << 15) / l;
    if (d != 0) {
        if (mx == r) {
            h = (g - b) * 10922 / d + (g < b ? 65535 : 0);
        } else if (mx == g) {
            h = (b - r) * 10922 / d + 21845;
        } else {
            h = (r - g) * 10922 / d + 43690;
        }
    }
    return {std::min(h, 65535), std::min(s, 65535), l};
}

// RgbToHsl of r[i], g[i], b[i] for i < n into h[i], s[i], l[i].
void RgbRowToHsl(const int32_t* r, const int32_t* g, const int32_t* b, int32_t n, int32_t* h,
                 int32_t* s, int32_t* l);

// For i < n, 8-bit colours r, g, b through YCC with the luma softened toward soft[i] (when soft
// is not null), back to RGB, mixed with the old colour through the 12-bit weight[i] (when
// weight is not null) and limited to 255.
void LumaRoundTrip24(const int32_t* r, const int32_t* g, const int32_t* b, const int32_t* soft,
                     const int32_t* weight, int32_t n, int32_t* outR, int32_t* outG, int32_t* outB);

}  // namespace sk
