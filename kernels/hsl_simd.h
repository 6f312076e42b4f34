// The inverse of the fixed-point hue/saturation/lightness over a run of pixels, vectorised for
// the processor the program runs on (chosen at run time) with the scalar arithmetic's order and
// rounding, so every target gives the same values.
#pragma once

#include <cstdint>

namespace sk {

// For i < n: the colour of hue h[i] (65536 steps), saturation s[i] and lightness l[i]
// (0..65535), each channel as a fraction 0..1 in double precision, times 65535 and truncated.
void HslRowToRgb(const int32_t* h, const int32_t* s, const int32_t* l, int32_t n, int32_t* r,
                 int32_t* g, int32_t* b);

}  // namespace sk
