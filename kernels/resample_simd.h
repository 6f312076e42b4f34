// Row arithmetic of the resampling kernels, vectorised for the processor the program runs on
// (chosen at run time) with the scalar arithmetic's rounding, so every target gives the same
// values.
#pragma once

#include <cstdint>

namespace sk {

// For i < n: Average9(a[i] + b[i] + c[i]), the rounded single-precision average of nine samples.
void Average9Row(const int32_t* a, const int32_t* b, const int32_t* c, int32_t n, int32_t* out);

// For x < n: the YCC16 pixel dst[4x..4x+3] of the 8-bit averages r, g, b, alpha in
// avg[4x..4x+3], as RgbToYcc24, AlphaBits8 and WriteYccBits make it.
void Ycc24Row(const int32_t* avg, int32_t n, uint16_t* dst);

}  // namespace sk
